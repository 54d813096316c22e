#!/usr/bin/env bash
# Installs the Debian packages of the given lists that are missing; without
# arguments, those of scripts/debian-packages.txt (the build and the main job).
# usage: scripts/install-deps.sh [LIST...]
#
# A list names one package a line; "#" starts a comment. A word
# "service=NAME" after a package names a system service it sets up: an init
# script and a systemd unit (NAME.service, or NAME when it has a unit's
# suffix). The tests and the benchmark start such programs themselves, on
# ports of their own, so the service is neither started while the package is
# set up nor left enabled afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "$here/debian-packages.txt"
missing=()
services=()
for list in "$@"; do
  while read -r pkg options; do
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && continue
    missing+=("$pkg")
    for option in $options; do
      case $option in
        service=*) services+=("${option#service=}") ;;
        *) echo "$list: unknown word '$option' after $pkg" >&2; exit 2 ;;
      esac
    done
  done < <(sed 's/#.*//' "$list")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# While the packages are set up, no service starts (invoke-rc.d and
# deb-systemd-invoke ask policy-rc.d first); a policy already in place is
# left as it is.
policy=/usr/sbin/policy-rc.d
if [ ${#services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  trap '$sudo rm -f "$policy"' EXIT
  $sudo sh -c "printf '#!/bin/sh\nexit 101\n' >'$policy' && chmod 755 '$policy'"
fi
echo "installing: ${missing[*]}"
# sudo does not pass the environment on.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
for service in "${services[@]}"; do
  unit=$service
  [[ $unit == *.* ]] || unit=$unit.service
  if [ -e "/etc/init.d/$service" ]; then
    $sudo update-rc.d "$service" disable >/dev/null 2>&1
  fi
  if [ -e "/lib/systemd/system/$unit" ] && command -v systemctl >/dev/null 2>&1; then
    $sudo systemctl disable --quiet "$unit"
  fi
  echo "service $service: not started, not enabled"
done
