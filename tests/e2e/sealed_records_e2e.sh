#!/usr/bin/env bash
# End to end, answers in sealed records: curl -> velgrade -> (a relay that
# tampers with the records) -> velgrade-server -> a python origin. Every
# record altered, dropped, repeated, swapped, and an answer cut short at
# several points or without its final record, must end the browser's request
# with the security error: the page while nothing was delivered, otherwise a
# reset after only authenticated bytes. A client or a server that does not use
# the records still gets and gives whole answers.
# usage: sealed_records_e2e.sh VELGRADE VELGRADE_SERVER VELGRADE_ADMIN
set -uo pipefail
velgrade=$1
server=$2
admin=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
make_organisation "$admin"

start_origin secure_origin.py
write_server_ini "verbose = yes"
start_server
records_server_port=$server_port
python3 "$here/record_tamper.py" "$work/tamper.port" "$records_server_port" "$work/tamper.mode" &
pids+=($!)
wait_for_file "$work/tamper.port" || { echo "relay did not start"; exit 1; }
site="http://127.0.0.1:$(cat "$work/tamper.port")"

# start_client NAME SETTINGS: a velgrade signed on as the user, with its
# log in $work/NAME.log; sets proxy.
start_client() {
  local name=$1 port
  port=$(free_port)
  mkdir -p "$work/$name"
  printf '[Velgrade]\nport=%s\n%s\n' "$port" "$2" >"$work/$name/corvask.ini"
  mkfifo "$work/$name/login"
  VELGRADE_DEBUG=1 "$velgrade" -c "$work/$name" <"$work/$name/login" 2>"$work/$name.log" &
  pids+=($!)
  exec {login}>"$work/$name/login"
  printf '%s\n%s\n' "$work/alice.epf" "$(cat "$work/user.password")" >&"$login"
  wait_for_port "$port" || { echo "velgrade did not start:"; cat "$work/$name.log"; exit 1; }
  proxy="http://127.0.0.1:$port"
}
start_client client ""
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 4096) & 0xFF for i in range(10 * 1024 * 1024)))' \
  >"$work/big.expected"
sealed() { count 'in sealed records' "$work/$1.log"; }

echo pass >"$work/tamper.mode"
curl -sf -x "$proxy" "$site/big" -o "$work/pass.out"
check "a 10 MiB answer in sealed records arrives intact" cmp -s "$work/pass.out" "$work/big.expected"
check "the answer came in sealed records" test "$(sealed client)" -eq 1

# refused MODE: the browser's request through the tampering relay ends in
# the security error page, or in a failed transfer of a true prefix.
refused() {
  local code size
  echo "$1" >"$work/tamper.mode"
  code=$(curl -s -x "$proxy" "$site/big" -o "$work/tampered.out" -w '%{http_code}')
  local rc=$?
  size=$(stat -c %s "$work/tampered.out" 2>/dev/null || echo 0)
  if [ "$code" = 500 ] && grep -q "Security Error" "$work/tampered.out"; then return 0; fi
  [ "$rc" -ne 0 ] && [ "$size" -lt 10485760 ] && cmp -s -n "$size" "$work/tampered.out" "$work/big.expected"
}
for mode in "alter 0" "alter 7" "drop 4" "repeat 3" "swap 6" "cut 60" "cut 300000" "last"; do
  check "a record stream with '$mode' ends in the security error" refused "$mode"
done
echo pass >"$work/tamper.mode"
curl -sf -x "$proxy" "$site/big" -o "$work/again.out"
check "after the refusals a new context brings the answer" cmp -s "$work/again.out" "$work/big.expected"

# A client that does not ask for records gets one token.
start_client single "sealedRecords=0"
curl -sf -x "$proxy" "$site/big" -o "$work/single.out"
check "a client without sealed records gets the whole answer" cmp -s "$work/single.out" "$work/big.expected"
check "that answer came as one token" test "$(sealed single)" -eq 0
# A server that does not send records answers the client that asks with one token.
write_server_ini "sealedRecords = no"
start_server
before=$(sealed client)
proxy="http://127.0.0.1:$(sed -n 's/^port=//p' "$work/client/corvask.ini")"
curl -sf -x "$proxy" "http://127.0.0.1:$server_port/big" -o "$work/old-server.out"
check "a server without sealed records still answers a client that asks for them" \
  cmp -s "$work/old-server.out" "$work/big.expected"
check "that answer came as one token" test "$(sealed client)" -eq "$before"
check "velgrade-server did not fail" bash -c '! grep -q "AddressSanitizer\|runtime error" "$1"' _ "$work/server.log"
check "velgrade did not fail" bash -c '! grep -q "AddressSanitizer\|runtime error" "$1"/*.log' _ "$work"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
