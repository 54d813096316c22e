#!/usr/bin/env bash
# Every program answers --version and --help on standard output with exit 0,
# and refuses an unknown option with its usage on standard error and exit 2.
# usage: program_options_e2e.sh VELGRADE VELGRESTORE VELGRADE_SERVER VELGRADE_ADMIN
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"

answers() {  # answers PROGRAM OPTION PATTERN...: stdout matches each, stderr empty, exit 0
  local program=$1 option=$2 out status pattern
  shift 2
  out=$("$program" "$option" 2>"$work/err")
  status=$?
  [ "$status" -eq 0 ] && [ ! -s "$work/err" ] || return 1
  for pattern in "$@"; do printf '%s\n' "$out" | grep -q -- "$pattern" || return 1; done
}
refuses() {  # refuses PROGRAM: usage on stderr, stdout empty, exit 2
  local out status
  out=$("$1" --no-such-option 2>"$work/err")
  status=$?
  [ "$status" -eq 2 ] && [ -z "$out" ] && grep -q '^usage:' "$work/err" && grep -q 'no-such-option' "$work/err"
}

for program in "$@"; do
  name=$(basename "$program")
  check "$name --version" answers "$program" --version "^$name [0-9][0-9.]*\$"
  check "$name --help" answers "$program" --help "^usage:" "$name"
  check "$name refuses an unknown option" refuses "$program"
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
