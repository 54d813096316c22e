#!/usr/bin/env bash
# velgrade owning the browser: a stand-in browser registered as Internet
# Explorer in the registry store is redirected, started on the initial page
# after the log-in, watched, and its settings put back when it ends; the
# -nospawn cases; and a velgrade killed while the browser runs, after which
# velgrestore or the next start puts the settings back.
# usage: browser_launch_e2e.sh VELGRADE VELGRADE-ADMIN VELGRESTORE
set -uo pipefail
velgrade=$1
admin=$2
velgrestore=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"

make_organisation "$admin"
# The browser's old proxy is the origin itself (it answers absolute URLs),
# so a page fetched through velgrade shows that velgrade took it as its
# upstream proxy.
python3 "$here/pac_origin.py" "$work/origin.port" >"$work/origin.log" &
pids+=($!)
wait_for_file "$work/origin.port" || { echo "origin did not start"; exit 1; }
origin_port=$(cat "$work/origin.port")

export VELGRADE_WINDIR=$work/windows
export STANDIN_OUT=$work/standin
mkdir -p "$VELGRADE_WINDIR" "$work/run" "$work/client"
browser=$work/bin/iexplore
mkdir -p "$work/bin"
cp "$here/iexplore_standin.py" "$browser"
chmod +x "$browser"
register_browser() {  # register_browser PATH: the command of http and htmlfile
  cat >"$VELGRADE_WINDIR/HKEY_CLASSES_ROOT.reg" <<REG
REGEDIT4

[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]
@="\\"$1\\" -nohome"

[HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command]
@="\\"$1\\" -nohome"
REG
}
register_browser "$browser"
# The browser's settings, written as the registry store writes them, so
# that a restore gives the same bytes.
cat >"$work/settings.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]
"ProxyEnable"=hex:01,00,00,00
"ProxyServer"="127.0.0.1:$origin_port"
"AutoConfigUrl"=""
"WarnOnPost"=dword:00000001
"ProxyHttp1.1"=dword:00000001

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3]
"1601"=dword:00000001
REG
hive=$VELGRADE_WINDIR/HKEY_CURRENT_USER.reg
reset_settings() { cp "$work/settings.reg" "$hive"; rm -f "$STANDIN_OUT".* "$work/run/velgrade.tmp"; }
port=$(free_port)
printf '[Velgrade]\nport=%s\n' "$port" >"$work/client/corvask.ini"
printf '%s\nUser-secret-12\n' "$work/alice.epf" >"$work/login"
page_url="http://plain.velgrade.test/page.html"

# start_velgrade LOG ARGS...: velgrade in $work/run (where its backup file
# goes) with the log-in lines as input; sets velgrade_pid.
start_velgrade() {
  local log=$1
  shift
  (cd "$work/run" && exec "$velgrade" --console -c "$work/client" "$@" <"$work/login" >"$log.out" 2>"$log") &
  velgrade_pid=$!
  pids+=("$velgrade_pid")
  wait_for_port "$port" || { echo "velgrade did not start:"; cat "$log"; exit 1; }
}
# wait_for_end PID: until the process has ended (at most 20 s); its status.
wait_for_end() {
  for _ in $(seq 1 400); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.05
  done
  return 255
}
redirected() { grep -q "^\"ProxyServer\"=\"http=127.0.0.1:$port;" "$hive"; }

# 1. The whole run: log-in, redirect, start, fetch, end, restore.
reset_settings
start_velgrade "$work/run1.log" --login --start-browser -initialbrowserurl=$page_url -d
wait_for_end "$velgrade_pid"
status=$?
check "the browser was started on a redirected configuration" \
  grep -q "^http=127.0.0.1:$port;ftp=127.0.0.1:$origin_port" "$STANDIN_OUT.proxy"
check "the browser's page arrived" grep -q "PLAIN-PAGE-MARK" "$STANDIN_OUT.page"
check "the request went through velgrade" grep -q "GET $page_url" "$work/run1.log"
check "velgrade used the browser's old proxy upstream" grep -q "^GET $page_url HTTP/1.0" "$work/origin.log"
check "velgrade ended with the browser, status 0" test "$status" -eq 0
check "the settings are restored byte for byte" cmp -s "$work/settings.reg" "$hive"
check "the backup file is gone" test ! -e "$work/run/velgrade.tmp"

# 2. Single-login mode (no corvask.ini beside the program): the browser
# starts without a log-in.
mkdir -p "$work/single"
cp "$velgrade" "$(dirname "$velgrade")/libvelgres.so" "$work/single/"
session_library=$(ldd "$velgrade" | awk '/libcvsesn32/ { print $3 }')
[ -f "$session_library" ] && cp "$session_library" "$work/single/"
reset_settings
(cd "$work/run" && exec "$work/single/velgrade" --console -c "$work/client" --start-browser \
  -initialbrowserurl=$page_url </dev/null >"$work/single.out" 2>"$work/single.log") &
single_pid=$!
pids+=("$single_pid")
wait_for_end "$single_pid"
status=$?
check "single-login mode starts the browser without a log-in" grep -q "PLAIN-PAGE-MARK" "$STANDIN_OUT.page"
check "single-login mode: ended with the browser, settings restored" \
  bash -c 'test "$1" -eq 0 && cmp -s "$2" "$3"' _ "$status" "$work/settings.reg" "$hive"

# 3. A browser that cannot be started: message 136, velgrade goes on
# (logged in) and puts the settings back at its end.
reset_settings
register_browser "$work/bin/missing/iexplore"
start_velgrade "$work/run1a.log" --login --start-browser -initialbrowserurl=$page_url
wait_for_count "Unable to start your Web browser" "$work/run1a.log" 1
check "a browser that cannot be started gives message 136" \
  grep -q "error: Unable to start your Web browser" "$work/run1a.log"
check "velgrade goes on without the browser" kill -0 "$velgrade_pid"
kill -TERM "$velgrade_pid"
wait_for_end "$velgrade_pid"
check "the settings are as before the start" cmp -s "$work/settings.reg" "$hive"
check "no backup file is left" test ! -e "$work/run/velgrade.tmp"
register_browser "$browser"

# 4. Settings that cannot be written: messages 142 and 148, nothing
# started, nothing changed.
reset_settings
sed -i 's/^\(\[HKEY_CURRENT_USER.*Internet Settings\]\)$/\1\n;read-only/' "$hive"
cp "$hive" "$work/read-only.reg"
start_velgrade "$work/run1b.log" --login --start-browser -initialbrowserurl=$page_url
wait_for_count "unable to update your browser's configuration" "$work/run1b.log" 1
check "a settings write that fails gives messages 142 and 148" \
  grep -q "error: Velgrade was unable to update your browser's configuration automatically.*Please consult" \
  <(tr '\n' ' ' <"$work/run1b.log")
check "no browser is started when the settings cannot be written" test ! -e "$STANDIN_OUT.proxy"
kill -TERM "$velgrade_pid"
wait_for_end "$velgrade_pid"
check "the unwritable settings are unchanged" cmp -s "$work/read-only.reg" "$hive"
check "no backup file is written" test ! -e "$work/run/velgrade.tmp"

# 5. -nospawn without -browser=: redirected, nothing started, no backup.
reset_settings
start_velgrade "$work/run2.log" -nospawn
check "-nospawn redirects the browser at start-up" redirected
check "-nospawn writes no backup file" test ! -e "$work/run/velgrade.tmp"
kill -TERM "$velgrade_pid"
wait_for_end "$velgrade_pid"
check "-nospawn starts no browser" test ! -e "$STANDIN_OUT.proxy"
check "-nospawn: the settings are restored at the end" cmp -s "$work/settings.reg" "$hive"

# 6. -nospawn with -browser=: the backup file is written, nothing started.
reset_settings
start_velgrade "$work/run3.log" -nospawn "-browser=\"$browser\""
check "-nospawn -browser= redirects the browser" redirected
check "-nospawn -browser= writes the backup file" test -e "$work/run/velgrade.tmp"
kill -TERM "$velgrade_pid"
wait_for_end "$velgrade_pid"
check "-nospawn -browser= starts no browser" test ! -e "$STANDIN_OUT.proxy"
check "-nospawn -browser=: restored and the backup file gone at the end" \
  bash -c 'cmp -s "$1" "$2" && test ! -e "$3"' _ "$work/settings.reg" "$hive" "$work/run/velgrade.tmp"

# 7. velgrade killed while the browser runs: velgrestore, then the next
# start, put the settings back.
killed_run() {  # killed_run LOG: velgrade started the browser and was killed
  reset_settings
  export STANDIN_HOLD=$work/hold
  touch "$STANDIN_HOLD"
  start_velgrade "$1" --login --start-browser -initialbrowserurl=$page_url
  wait_for_file "$STANDIN_OUT.page" || echo "the browser did not fetch its page"
  kill -INT "$velgrade_pid"
  wait_for_count "Web browser started by Velgrade is still running" "$1" 1
  kill -KILL "$velgrade_pid"
  wait_for_end "$velgrade_pid" 2>/dev/null
  rm -f "$STANDIN_HOLD"
  unset STANDIN_HOLD
}
killed_run "$work/run4.log"
check "Ctrl-C is refused while the browser runs" grep -q "Web browser started by Velgrade is still running" "$work/run4.log"
check "a killed velgrade leaves the settings redirected" redirected
check "a killed velgrade leaves the backup file" test -e "$work/run/velgrade.tmp"
cp "$velgrestore" "$work/run/velgrestore"
"$work/run/velgrestore" 2>"$work/restore.log"
check "velgrestore restores the settings" cmp -s "$work/settings.reg" "$hive"
check "velgrestore removes the backup file" test ! -e "$work/run/velgrade.tmp"

killed_run "$work/run5.log"
rm -f "$STANDIN_OUT".*
start_velgrade "$work/run6.log" --start-browser
check "the next start restores the settings" cmp -s "$work/settings.reg" "$hive"
check "the next start removes the backup file" test ! -e "$work/run/velgrade.tmp"
kill -TERM "$velgrade_pid"
wait_for_end "$velgrade_pid"
check "without a log-in no browser was started" test ! -e "$STANDIN_OUT.proxy"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
