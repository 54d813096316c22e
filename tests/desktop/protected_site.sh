#!/usr/bin/env bash
# A protected site for the desktop tests: a throwaway organisation, the
# python origin of the end-to-end tests and velgrade-server in front of it,
# all on loopback, kept running until this script gets SIGTERM or the test
# program that started it is gone (the servers then stop with it). Once the server listens, INFO_FILE holds one
# line: the work folder (alice.epf, user.password) and the server's port.
# Exits 77 (or 1 where every check must run) when curl or python3 is missing.
# usage: protected_site.sh VELGRADE_ADMIN VELGRADE_SERVER INFO_FILE
set -uo pipefail
admin=$1
server=$2
info=$3
here=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
make_organisation "$admin"
start_origin secure_origin.py
write_server_ini ""
start_server
printf '%s %s\n' "$work" "$server_port" >"$info.tmp" && mv "$info.tmp" "$info"
trap 'exit 0' TERM
test_program=$PPID
while kill -0 "$test_program" 2>/dev/null; do sleep 0.2; done
