#!/usr/bin/env bash
# An organisation that enrolls through its server proxy, for the desktop
# tests: velgrade-server with the enrollment routes in front of the python
# origin, one pending enrollment (reference 10000002, code SERVER-CODE-02)
# and one card holder (card 4000123412341234, temporary password 87654321),
# all on loopback, kept running until this script gets SIGTERM or the test
# program that started it is gone. Once the server listens, INFO_FILE holds
# one line: the work folder and the server's port.
# Exits 77 (or 1 where every check must run) when curl or python3 is missing.
# usage: enrollment_site.sh VELGRADE_ADMIN VELGRADE_SERVER INFO_FILE
set -uo pipefail
admin=$1
server=$2
info=$3
here=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
make_organisation "$admin"
printf 'auth=SERVER-CODE-02\n' |
  "$admin" register-enrollment --ca "$work/ca" --ref 10000002 --name "cn=Sam Server,o=Example" --secrets-stdin \
    >/dev/null || { echo "register-enrollment failed"; exit 1; }
printf 'auth=CARDHD-CODE-06\ntemp-password=87654321\n' |
  "$admin" register-card --ca "$work/ca" --card 4000123412341234 --ref 10000006 --name "cn=Carl Card,o=Example" \
    --secrets-stdin >/dev/null || { echo "register-card failed"; exit 1; }
start_origin secure_origin.py
write_server_ini "enrollmentAuthority = $work/ca
sepURL = /sep
registerURL = /register"
start_server
printf '%s %s\n' "$work" "$server_port" >"$info.tmp" && mv "$info.tmp" "$info"
trap 'exit 0' TERM
test_program=$PPID
while kill -0 "$test_program" 2>/dev/null; do sleep 0.2; done
