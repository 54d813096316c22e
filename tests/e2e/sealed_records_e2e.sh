#!/usr/bin/env bash
# End to end, answers and uploads in sealed records: curl -> velgrade -> (a
# relay that tampers with the records) -> velgrade-server -> a python origin.
# Every record altered, dropped, repeated, swapped, and an answer cut short at
# several points or without its final record, must end the browser's request
# with the security error: the page while nothing was delivered, otherwise a
# reset after only authenticated bytes. The same faults in an upload end with
# the server's security error, and the origin never gets the body whole nor
# any byte the browser did not send. A client or a server that does not use
# the records still gets and gives whole answers and uploads.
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

# upload MODE: a small page first (in the clear mode of the relay), so the
# context has seen sealed records, then a 10 MiB upload through the relay in
# MODE; prints the HTTP code, the answer in $work/upload.out.
uploads() { count "^$1" "$work/origin.port.uploads"; }
upload() {
  echo pass >"$work/tamper.mode"
  curl -sf -x "$proxy" "$site/page" -o /dev/null
  echo "$1" >"$work/tamper.mode"
  curl -s -x "$proxy" -H 'Content-Type: application/octet-stream' --data-binary @"$work/big.expected" \
    "$site/upload" -o "$work/upload.out" -w '%{http_code}'
}
streamed() { count 'in sealed records to' "$work/$1.log"; }
intact_upload() { [ "$(upload "$1")" = 200 ] && grep -q 'received 10485760 bytes, intact' "$work/upload.out"; }
check "a 10 MiB upload in sealed records arrives intact" intact_upload "up pass"
check "the upload went in sealed records" test "$(streamed client)" -eq 1
# refused_upload MODE: no answer for the browser, the server's security
# error shown by velgrade, and nothing complete at the origin.
refused_upload() {
  local complete errors
  complete=$(uploads complete)
  errors=$(count 'detected a security problem' "$work/client.log")
  [ "$(upload "up $1")" != 200 ] &&
    wait_for_count 'detected a security problem' "$work/client.log" $((errors + 1)) &&
    [ "$(uploads complete)" -eq "$complete" ]
}
for mode in "alter 0" "alter 7" "drop 4" "repeat 3" "swap 6" "cut 60" "cut 300000" "last"; do
  check "an upload with '$mode' ends in the security error, never whole at the origin" refused_upload "$mode"
done
check "the origin never got a byte the browser did not send" test "$(count altered "$work/origin.port.uploads")" -eq 0
check "after the refusals an upload arrives again" intact_upload "up pass"

# A client that does not ask for records gets one token.
start_client single "sealedRecords=0"
curl -sf -x "$proxy" "$site/big" -o "$work/single.out"
check "a client without sealed records gets the whole answer" cmp -s "$work/single.out" "$work/big.expected"
check "that answer came as one token" test "$(sealed single)" -eq 0
echo pass >"$work/tamper.mode"
curl -s -x "$proxy" -H 'Content-Type: application/octet-stream' --data-binary @"$work/big.expected" \
  "$site/upload" -o "$work/single-upload.out"
check "a client without sealed records uploads as one token" \
  grep -q 'received 10485760 bytes, intact' "$work/single-upload.out"
check "that upload went as one token" test "$(streamed single)" -eq 0
# The largest upload sent as one token is a setting, refused with a page.
start_client limited "sealedRecords=0
maxProtectedRequest=1"
curl -sf -x "$proxy" "$site/page" -o /dev/null
curl -s -x "$proxy" --data-binary @"$work/big.expected" "$site/upload" -o "$work/limited.out"
check "an upload over maxProtectedRequest gets the page that names the setting" \
  grep -q 'maxProtectedRequest' "$work/limited.out"
# A server that does not send records answers the client that asks with one token.
write_server_ini "sealedRecords = no"
start_server
before=$(sealed client)
proxy="http://127.0.0.1:$(sed -n 's/^port=//p' "$work/client/corvask.ini")"
curl -sf -x "$proxy" "http://127.0.0.1:$server_port/big" -o "$work/old-server.out"
check "a server without sealed records still answers a client that asks for them" \
  cmp -s "$work/old-server.out" "$work/big.expected"
check "that answer came as one token" test "$(sealed client)" -eq "$before"
before=$(streamed client)
curl -s -x "$proxy" --data-binary @"$work/big.expected" "http://127.0.0.1:$server_port/upload" \
  -o "$work/old-server-upload.out"
check "a server without sealed records still takes an upload from a client that knows them" \
  grep -q 'received 10485760 bytes, intact' "$work/old-server-upload.out"
check "that upload went as one token" test "$(streamed client)" -eq "$before"
check "velgrade-server did not fail" bash -c '! grep -q "AddressSanitizer\|runtime error" "$1"' _ "$work/server.log"
check "velgrade did not fail" bash -c '! grep -q "AddressSanitizer\|runtime error" "$1"/*.log' _ "$work"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
