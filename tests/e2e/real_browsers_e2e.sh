#!/usr/bin/env bash
# velgrade with the real browsers of the distribution, headless: Firefox ESR
# through its profile's preferences (a profile without a proxy, one with a
# manual proxy, one with an automatic configuration URL, and the profiles
# that must be left alone), and Chromium through its command line, started
# by a launcher that hands over to the browser and ends at once. Each run
# checks that the page came through velgrade, that the browser's
# preferences are back as they were when it ends, and that velgrade ends
# with it.
# usage: real_browsers_e2e.sh VELGRADE VELGRADE-SERVER VELGRADE-ADMIN VELGRESTORE
set -uo pipefail
velgrade=$1
server=$2
admin=$3
velgrestore=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
require firefox-esr chromium
firefox=$(command -v firefox-esr)
chromium=$(command -v chromium)

make_organisation "$admin"
start_origin secure_origin.py
write_server_ini "verbose = yes"
start_server
protected_url="http://127.0.0.1:$server_port/page"
python3 "$here/pac_origin.py" "$work/plain.port" >"$work/plain.log" &
pids+=($!)
wait_for_file "$work/plain.port" || { echo "plain origin did not start"; exit 1; }
plain_port=$(cat "$work/plain.port")
plain_url="http://127.0.0.1:$plain_port/page.html"

# A home of its own: the browsers' profiles, the desktop's entries and an
# empty registry store.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CONFIG_DIRS=$work/etc XDG_DATA_DIRS=$work/share VELGRADE_WINDIR=$work/windows
export MOZ_HEADLESS=1 MOZ_CRASHREPORTER_DISABLE=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$VELGRADE_WINDIR" "$work/run" \
  "$work/client" "$work/bin"
port=$(free_port)
printf '[Velgrade]\nport=%s\nAllowAutoProxy=0\n' "$port" >"$work/client/corvask.ini"
printf '%s\nUser-secret-12\n' "$work/alice.epf" >"$work/login"

# start_velgrade LOG ARGS...: velgrade logged in, in $work/run; sets
# velgrade_pid.
start_velgrade() {
  local log=$1
  shift
  (cd "$work/run" && exec "$velgrade" --console -c "$work/client" --login -d "$@" <"$work/login" \
    >"$log.out" 2>"$log") &
  velgrade_pid=$!
  pids+=("$velgrade_pid")
  wait_for_port "$port" || { echo "velgrade did not start:"; cat "$log"; exit 1; }
}
wait_for_end() {  # wait_for_end PID [SECONDS]: until PID has ended; its status
  local rounds=$((${2:-30} * 20))
  for _ in $(seq 1 "$rounds"); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.05
  done
  return 255
}
wait_for_grep() {  # wait_for_grep PATTERN FILE SECONDS
  for _ in $(seq 1 $(($3 * 20))); do grep -q -- "$1" "$2" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
lock_pid() {  # lock_pid LINK: the process id a browser's lock link names
  readlink "$1" 2>/dev/null | sed 's/.*[^0-9]\([0-9][0-9]*\)$/\1/'
}
# close_browser LINK: ends the browser holding the lock (as closing its last
# window does) and waits until the lock is gone.
close_browser() {
  local pid
  wait_for_lock "$1" || return 1
  pid=$(lock_pid "$1")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null
}
wait_for_lock() {
  for _ in $(seq 1 600); do [ -L "$1" ] && return 0; sleep 0.05; done
  return 1
}

# ---- Firefox ----
mozilla=$HOME/.mozilla/firefox
profile=$mozilla/p1.default-esr
ours='user_pref\("(network\.proxy\.(type|http|http_port|share_proxy_settings|autoconfig_url|no_proxies_on|allow_hijacking_localhost)|security\.warn_submit_insecure)"'
write_profiles_ini() {  # write_profiles_ini FOLDER-NAME
  mkdir -p "$mozilla"
  printf '[Profile0]\nName=default-esr\nIsRelative=1\nPath=%s\nDefault=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n' \
    "$1" >"$mozilla/profiles.ini"
}
# new_profile PREFS...: a fresh profile whose prefs.js keeps Firefox off the
# network, plus the given preference lines.
new_profile() {
  rm -rf "$profile"
  mkdir -p "$profile"
  write_profiles_ini p1.default-esr
  {
    echo '// Mozilla User Preferences'
    for pref in app.update.auto browser.shell.checkDefaultBrowser datareporting.policy.dataSubmissionEnabled \
      toolkit.telemetry.enabled browser.safebrowsing.malware.enabled browser.safebrowsing.phishing.enabled \
      network.captive-portal-service.enabled network.connectivity-service.enabled extensions.update.enabled \
      app.normandy.enabled browser.aboutwelcome.enabled network.dns.disablePrefetch; do
      echo "user_pref(\"$pref\", false);"
    done
    echo 'user_pref("browser.startup.homepage_override.mstone", "ignore");'
    printf '%s\n' "$@"
  } >"$profile/prefs.js"
  grep -E "$ours" "$profile/prefs.js" | sort >"$work/ours.before"
}
ours_after() { grep -E "$ours" "$profile/prefs.js" | sort >"$work/ours.after"; cmp -s "$work/ours.before" "$work/ours.after"; }
# The files velgrade itself writes there: prefs.js through a temporary
# ".prefs.js.*.tmp" beside it.
leftovers() { find "$profile" -maxdepth 1 -name '.prefs.js.*' | grep -q .; }

# firefox_run NAME URL PREFS...: velgrade starts Firefox on URL with a
# profile holding PREFS; the browser is closed once the page has come.
firefox_run() {
  local name=$1 url=$2
  shift 2
  new_profile "$@"
  start_velgrade "$work/$name.log" --start-browser "-initialbrowserurl=$url" "-browser=$firefox"
  wait_for_lock "$profile/lock"
  check "$name: Firefox runs with the profile" test -L "$profile/lock"
  check "$name: Firefox was pointed at velgrade" grep -q "user_pref(\"network.proxy.http_port\", $port);" \
    "$profile/prefs.js"
  check "$name: the backup file names Firefox" grep -q '^\[Firefox\]' "$work/run/velgrade.tmp"
  wait_for_grep "GET $url" "$work/$name.log" 30
  check "$name: the page was asked of velgrade" grep -q "GET $url" "$work/$name.log"
  sleep 1
  close_browser "$profile/lock"
  wait_for_end "$velgrade_pid" 20
  firefox_status=$?
  check "$name: velgrade ended with the browser" test "$firefox_status" -eq 0
  check "$name: every changed preference is back as it was" ours_after
  check "$name: nothing else of velgrade is left in the profile" bash -c '! leftovers' 
  check "$name: the backup file is gone" test ! -e "$work/run/velgrade.tmp"
}
# Whether a process runs with the profile on its command line.
profile_in_use() {
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -q -- "--profile $profile" && return 0
  done
  return 1
}
export -f leftovers profile_in_use
export profile

# 1. A profile without a proxy, on a protected page: the preferences were
# absent and are absent again.
firefox_run firefox-plain "$protected_url"
check "firefox-plain: the protected page went through velgrade-server" grep -q "Announcing" "$work/server.log"
check "firefox-plain: velgrade's preferences are absent again" test ! -s "$work/ours.after"

# 2. A manual proxy (the plain origin, which answers absolute URLs): velgrade
# takes it as its upstream proxy, and the user's HTTPS proxy stays.
firefox_run firefox-manual "$plain_url" \
  'user_pref("network.proxy.type", 1);' \
  "user_pref(\"network.proxy.http\", \"127.0.0.1\");" \
  "user_pref(\"network.proxy.http_port\", $plain_port);" \
  'user_pref("network.proxy.share_proxy_settings", true);' \
  'user_pref("network.proxy.ssl", "127.0.0.1");' \
  "user_pref(\"network.proxy.ssl_port\", $plain_port);" \
  'user_pref("network.proxy.no_proxies_on", "localhost, 127.0.0.1");' \
  'user_pref("security.warn_submit_insecure", true);'
check "firefox-manual: the origin got the page from velgrade through the old proxy" \
  grep -q "^GET $plain_url HTTP/1.0" "$work/plain.log"
check "firefox-manual: the HTTPS proxy was left alone" grep -q "user_pref(\"network.proxy.ssl_port\", $plain_port);" \
  "$profile/prefs.js"

# 3. An automatic configuration URL (velgrade told not to keep it).
firefox_run firefox-pac "$plain_url?pac" \
  'user_pref("network.proxy.type", 2);' \
  "user_pref(\"network.proxy.autoconfig_url\", \"http://127.0.0.1:$plain_port/proxy.pac\");"
check "firefox-pac: the origin got the page from velgrade" grep -q "^GET /page.html?pac HTTP/1.0" "$work/plain.log"

# 4. Profiles that must be left alone: a clear message, no change, no
# backup file, no browser.
refused_run() {  # refused_run NAME MESSAGE-PATTERN
  start_velgrade "$work/$1.log" --start-browser "-initialbrowserurl=$plain_url" "-browser=$firefox"
  wait_for_grep "$2" "$work/$1.log" 10
  check "$1: told why" grep -q "error: .*$2" "$work/$1.log"
  check "$1: nothing changed, no backup file, no browser" \
    bash -c 'cmp -s "$1" "$profile/prefs.js" && test ! -e "$2" && ! profile_in_use' _ "$work/prefs.before" \
    "$work/run/velgrade.tmp"
  kill -TERM "$velgrade_pid"
  wait_for_end "$velgrade_pid" 10
}
new_profile 'user_pref("network.proxy.type", 4);'
cp "$profile/prefs.js" "$work/prefs.before"
sleep 600 &
holder=$!
pids+=($holder)
ln -s "127.0.0.1:+$holder" "$profile/lock"
refused_run firefox-locked "Firefox is running with the profile"
rm "$profile/lock"
kill "$holder"
chmod 555 "$profile"
refused_run firefox-read-only "its folder or its preferences file is read-only"
chmod 755 "$profile"
write_profiles_ini p2.missing
refused_run firefox-missing "cannot find your Firefox profile folder"
printf '\0\0[Profile0\nPath\0=\n' >"$mozilla/profiles.ini"
refused_run firefox-damaged "profiles.ini.*damaged"
write_profiles_ini p1.default-esr

# 5. velgrade killed while Firefox runs: the preferences stay redirected
# beside the backup file; velgrestore leaves them while Firefox would
# overwrite them, and puts them back once it has ended.
new_profile 'user_pref("network.proxy.type", 0);' 'user_pref("network.proxy.no_proxies_on", "localhost");'
start_velgrade "$work/firefox-killed.log" --start-browser "-initialbrowserurl=$plain_url?killed" "-browser=$firefox"
wait_for_lock "$profile/lock"
wait_for_grep "GET /page.html?killed HTTP/1.0" "$work/plain.log" 30
kill -KILL "$velgrade_pid"
wait_for_end "$velgrade_pid" 10
check "firefox-killed: the backup file stays" test -e "$work/run/velgrade.tmp"
cp "$velgrestore" "$work/run/velgrestore"
"$work/run/velgrestore" >"$work/restore-early.log" 2>&1
check "firefox-killed: velgrestore keeps the backup file while Firefox runs" test -e "$work/run/velgrade.tmp"
close_browser "$profile/lock"
"$work/run/velgrestore" >"$work/restore.log" 2>&1
check "firefox-killed: velgrestore puts the preferences back" ours_after
check "firefox-killed: velgrestore removes the backup file" test ! -e "$work/run/velgrade.tmp"

# ---- Chromium ----
# A launcher that hands over to the browser and ends at once; CHROMIUM_EXTRA
# adds options, CHROMIUM_OUT takes the browser's output.
cat >"$work/bin/chromium" <<SH
#!/bin/sh
echo "\$@" >>"\$CHROMIUM_OUT.args"
"$chromium" --headless=new --no-sandbox --disable-gpu --no-first-run \$CHROMIUM_EXTRA "\$@" >>"\$CHROMIUM_OUT" 2>&1 &
exit 0
SH
chmod +x "$work/bin/chromium"
export CHROMIUM_OUT=$work/chromium.out
user_data=$XDG_CONFIG_HOME/chromium

# 5. Named by path, on a protected page whose content the browser prints.
CHROMIUM_EXTRA=--dump-dom start_velgrade "$work/chromium-dump.log" --start-browser \
  "-initialbrowserurl=$protected_url" "-browser=$work/bin/chromium"
wait_for_end "$velgrade_pid" 60
status=$?
check "chromium-dump: the protected page was shown" grep -q "MARKER-7c1e-CLEAR-PAGE /page" "$CHROMIUM_OUT"
check "chromium-dump: started with velgrade as its HTTP proxy" \
  grep -q -- "--proxy-server=http=127.0.0.1:$port --proxy-bypass-list=<-loopback>" "$CHROMIUM_OUT.args"
check "chromium-dump: velgrade ended with the browser behind its launcher" test "$status" -eq 0
check "chromium-dump: the backup file is gone" test ! -e "$work/run/velgrade.tmp"

# 6. The desktop's default browser, closed by the user.
cat >"$XDG_DATA_HOME/applications/test-chromium.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Chromium
Exec=$work/bin/chromium %U
DESKTOP
printf '[Default Applications]\nx-scheme-handler/http=test-chromium.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
start_velgrade "$work/chromium-default.log" --start-browser "-initialbrowserurl=$plain_url?chromium"
wait_for_grep "GET /page.html?chromium HTTP/1.0" "$work/plain.log" 30
check "chromium-default: the desktop's default browser got its page through velgrade" \
  grep -q "^GET /page.html?chromium HTTP/1.0" "$work/plain.log"
check "chromium-default: the backup file names Chromium" grep -q '^\[Chromium\]' "$work/run/velgrade.tmp"
close_browser "$user_data/SingletonLock"
wait_for_end "$velgrade_pid" 20
status=$?
check "chromium-default: velgrade ended when the browser was closed" test "$status" -eq 0
check "chromium-default: the backup file is gone" test ! -e "$work/run/velgrade.tmp"

# 7. A Chromium already running with the user-data folder is not started
# again: it would ignore the proxy.
"$chromium" --headless=new --no-sandbox --disable-gpu --no-first-run "--user-data-dir=$user_data" about:blank \
  >/dev/null 2>&1 &
pids+=($!)
wait_for_lock "$user_data/SingletonLock"
start_velgrade "$work/chromium-running.log" --start-browser "-initialbrowserurl=$plain_url"
wait_for_grep "already running with the user data folder" "$work/chromium-running.log" 10
check "chromium-running: told that the browser already runs" \
  grep -q "error: Your browser is already running" "$work/chromium-running.log"
check "chromium-running: no backup file" test ! -e "$work/run/velgrade.tmp"
kill -TERM "$velgrade_pid"
wait_for_end "$velgrade_pid" 10
close_browser "$user_data/SingletonLock"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
