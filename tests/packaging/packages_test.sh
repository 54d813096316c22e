#!/usr/bin/env bash
# The Debian packages of a build: made with CPack, then inspected with
# dpkg-deb (names, dependencies, files, conffiles, maintainer scripts),
# unpacked into a throwaway folder where the programs must run from their
# /usr/bin links, and the systemd unit checked with systemd-analyze verify.
# In CI (CI=true, as root), or wherever VELGRADE_PACKAGE_INSTALL=1 is set (as
# root, with neither package nor the user velgrade present), both are then
# installed with dpkg, the server signs on as its own user from /etc/velgrade
# (under systemd where it runs: the service is started, reloaded and
# stopped), and a purge must leave nothing behind. Elsewhere nothing is
# installed. CI's machine is the project's own: what a run cut short left
# installed there is purged before the next installation.
# usage: packages_test.sh CPACK BUILD_DIR
set -uo pipefail
cpack=$1
build=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
require dpkg-deb systemd-analyze

(cd "$build" && "$cpack" --config CPackConfig.cmake -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
client=$(ls "$work"/out/velgrade_*_*.deb 2>/dev/null)
server=$(ls "$work"/out/velgrade-server_*_*.deb 2>/dev/null)
check "cpack makes the two packages" test -f "$client" -a -f "$server"
[ -f "$client" ] && [ -f "$server" ] || exit 1

field() { dpkg-deb -f "$1" "$2"; }
check "package names" test "$(field "$client" Package)/$(field "$server" Package)" = velgrade/velgrade-server
check "the server package needs adduser for its user" bash -c 'dpkg-deb -f "$1" Depends | grep -q adduser' _ "$server"
check "the client package needs Qt and OpenSSL" \
  bash -c 'dpkg-deb -f "$1" Depends | grep -q libqt6widgets6 && dpkg-deb -f "$1" Depends | grep -q libssl3' _ "$client"

dpkg-deb -c "$client" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' >"$work/client.files"
dpkg-deb -c "$server" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' >"$work/server.files"
has() {  # has LIST ENTRY...
  local list=$1 entry
  shift
  for entry in "$@"; do grep -qxF "$entry" "$list" || { echo "missing: $entry"; return 1; }; done
}
check "the client package holds the programs, libraries, desktop entry and icon" has "$work/client.files" \
  ./usr/lib/velgrade/velgrade ./usr/lib/velgrade/velgrestore ./usr/lib/velgrade/libvelgres.so \
  ./usr/lib/velgrade/libcvsesn32.so ./usr/lib/velgrade/libcvapi32.so \
  "./usr/bin/velgrade -> ../lib/velgrade/velgrade" "./usr/bin/velgrestore -> ../lib/velgrade/velgrestore" \
  ./usr/share/applications/velgrade.desktop ./usr/share/icons/hicolor/scalable/apps/velgrade.svg
check "the server package holds the programs, the settings and the unit" has "$work/server.files" \
  ./usr/lib/velgrade-server/velgrade-server ./usr/lib/velgrade-server/velgrade-admin \
  ./usr/lib/velgrade-server/libvelgres.so \
  "./usr/bin/velgrade-server -> ../lib/velgrade-server/velgrade-server" \
  "./usr/bin/velgrade-admin -> ../lib/velgrade-server/velgrade-admin" \
  ./etc/velgrade/velgrade-server.ini ./lib/systemd/system/velgrade-server.service
check "the two packages share no file, so both install side by side" \
  bash -c 'sort "$1" "$2" | grep -v "/$" | uniq -d | grep -q . && exit 1 || exit 0' _ "$work/client.files" "$work/server.files"
check "the settings file is not readable by everyone" \
  bash -c 'dpkg-deb -c "$1" | grep "^-rw-r----- .*etc/velgrade/velgrade-server.ini" >/dev/null' _ "$server"

mkdir "$work/control"
dpkg-deb -e "$server" "$work/control"
check "the settings file is a conffile" grep -qx /etc/velgrade/velgrade-server.ini "$work/control/conffiles"
scripts_ok=1
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] && sh -n "$work/control/$script" || scripts_ok=0
done
check "the maintainer scripts are executable shell scripts" test "$scripts_ok" = 1
check "postinst makes a system user and its state folder" \
  bash -c 'grep -q "adduser --quiet --system --group" "$1" && grep -q "install -d -o velgrade -g velgrade -m 0750 /var/lib/velgrade" "$1"' \
  _ "$work/control/postinst"
check "prerm stops the service on removal" grep -q "systemctl stop velgrade-server.service" "$work/control/prerm"
check "postrm takes the user away on purge" grep -q "deluser --quiet --system velgrade" "$work/control/postrm"
check "the client package has no maintainer scripts" \
  bash -c '! dpkg-deb -I "$1" | grep -qE "(postinst|prerm|postrm|preinst)"' _ "$client"

# Unpacked (never installed): the programs run from their links and find
# their libraries beside themselves.
root=$work/root
mkdir "$root"
dpkg-deb -x "$client" "$root" && dpkg-deb -x "$server" "$root"
for program in velgrade velgrestore velgrade-server velgrade-admin; do
  check "$program runs from /usr/bin of the unpacked packages" \
    bash -c '"$1" --version | grep -q "^$2 "' _ "$root/usr/bin/$program" "$program"
done
check "the desktop entry starts velgrade with the packaged icon" \
  bash -c 'grep -qx "Exec=velgrade --gui" "$1" && grep -qx "Icon=velgrade" "$1"' _ "$root/usr/share/applications/velgrade.desktop"
check "the icon is an SVG drawing" grep -q "<svg " "$root/usr/share/icons/hicolor/scalable/apps/velgrade.svg"

unit=$root/lib/systemd/system/velgrade-server.service
check "the unit runs as its own user, sandboxed, and reloads on SIGHUP" has "$unit" \
  User=velgrade Group=velgrade NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
  "ReadWritePaths=/var/lib/velgrade /etc/velgrade" "ExecReload=/bin/kill -HUP \$MAINPID" \
  StandardError=journal "ExecStart=/usr/bin/velgrade-server --config /etc/velgrade/velgrade-server.ini"
# systemd-analyze verify checks the unit against this machine: its program
# paths are pointed at the unpacked tree.
mkdir "$work/unit"
sed "s#/usr/bin/velgrade-server#$root/usr/bin/velgrade-server#g" "$unit" >"$work/unit/velgrade-server.service"
systemd-analyze verify "$work/unit/velgrade-server.service" >"$work/verify.log" 2>&1
verified=$?
check "systemd-analyze verify accepts the unit without a warning" test "$verified" = 0 -a ! -s "$work/verify.log"
[ -s "$work/verify.log" ] && cat "$work/verify.log"

# purge_leftovers: takes away the packages and the user that an earlier
# installation in CI left when it was cut short.
purge_leftovers() {
  dpkg-query -W velgrade velgrade-server >/dev/null 2>&1 && dpkg --purge velgrade-server velgrade >/dev/null 2>&1
  getent passwd velgrade >/dev/null && deluser --quiet --system velgrade >/dev/null 2>&1
  getent group velgrade >/dev/null && delgroup --quiet --system velgrade >/dev/null 2>&1
  rm -rf /etc/velgrade /var/lib/velgrade
}

# install_and_purge: the installation on this machine (see above).
install_and_purge() {
  [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ] && purge_leftovers
  if [ "$(id -u)" != 0 ] || getent passwd velgrade >/dev/null ||
    dpkg-query -W velgrade velgrade-server >/dev/null 2>&1; then
    echo "FAILED: VELGRADE_PACKAGE_INSTALL needs root and a machine without the packages or the user velgrade"
    failures=$((failures + 1))
    return
  fi
  dpkg -i "$client" "$server" >"$work/dpkg.log" 2>&1
  check "both packages install" test $? = 0
  check "the service's user and state folder exist" \
    bash -c 'getent passwd velgrade >/dev/null && [ "$(stat -c %U:%a /var/lib/velgrade)" = velgrade:750 ]'
  check "the settings are readable by the service's group only" \
    test "$(stat -c %U:%G:%a /etc/velgrade/velgrade-server.ini)" = root:velgrade:640
  # A throwaway organisation in /etc/velgrade, as an operator would set up.
  make_organisation "$root/usr/bin/velgrade-admin"
  install -o root -g velgrade -m 640 "$work/server.epf" "$work/server.password" /etc/velgrade/
  start_origin secure_origin.py
  local port metrics
  port=$(free_port)
  metrics=$(free_port)
  sed -i -e "s/^listenPort = .*/listenPort = $port/" -e "s/^originPort = .*/originPort = $origin_port/" \
    -e "s/^metricsPort = .*/metricsPort = $metrics/" /etc/velgrade/velgrade-server.ini
  check "the installed server checks its settings as its own user" \
    runuser -u velgrade -- /usr/bin/velgrade-server --config /etc/velgrade/velgrade-server.ini --check
  if [ -d /run/systemd/system ]; then
    systemctl start velgrade-server.service && wait_for_port "$metrics"
    check "the service starts" systemctl is-active --quiet velgrade-server.service
    check "the service answers its health check" curl -sf "http://127.0.0.1:$metrics/health"
    check "the service reloads" systemctl reload velgrade-server.service
    check "the service stops" systemctl stop velgrade-server.service
  fi
  rm -f /etc/velgrade/server.epf /etc/velgrade/server.password
  dpkg --purge velgrade-server velgrade >"$work/purge.log" 2>&1
  check "both packages purge" test $? = 0
  check "a purge leaves no file, folder or user behind" bash -c \
    '! getent passwd velgrade && ! getent group velgrade && ! ls -d /etc/velgrade /var/lib/velgrade \
     /usr/lib/velgrade /usr/lib/velgrade-server /usr/bin/velgrade /usr/bin/velgrade-server 2>/dev/null | grep -q .'
}
if [ "${VELGRADE_PACKAGE_INSTALL:-}" = 1 ] || { [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; }; then
  install_and_purge
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
