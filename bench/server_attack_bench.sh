#!/usr/bin/env bash
# Attacks without a certificate on velgrade-server and on velgrade-admin
# serve-enrollment, on loopback, against two builds side by side in one run.
# For each attack (bench/server_attacks.py, from 127.0.0.2, ATTACK_SECONDS
# long) a signed-on user browses through velgrade every 0.25 s; the table
# shows the requests served within 1 s, the slowest, whether a second user
# could start a session mid-attack, and the server's resident memory idle,
# at its peak and 3 s after the attack. The server runs under a descriptor
# limit of 1,024 (a usual service default). Then the time SIGTERM takes with
# a request waiting on a silent web site, and the enrollment service's
# answer time while one client trickles a byte every 1.5 s.
# usage: bench/server_attack_bench.sh BEFORE_BIN AFTER_BIN [CLIENT_BIN]
#   *_BIN: folders holding velgrade-server and velgrade-admin (the build's
#   server/proxy and server folders may differ: give the build folder and
#   both are found); CLIENT_BIN: the build folder whose app/velgrade is used
#   (default AFTER_BIN).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here=$top/tests/e2e
before=$1
after=$2
client_build=${3:-$after}
seconds=${ATTACK_SECONDS:-20}
# ATTACK_MODES may name a subset of the attacks.
velgrade=$client_build/app/velgrade
for tool in curl python3 "$velgrade" "$before/server/proxy/velgrade-server" "$after/server/proxy/velgrade-server"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
# shellcheck source=../tests/e2e/e2e_common.sh
source "$here/e2e_common.sh"
make_organisation "$after/server/velgrade-admin"
start_origin secure_origin.py
marker="MARKER-7c1e-CLEAR-PAGE"

rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$1/status" 2>/dev/null || echo 0; }

# start_user NAME: a velgrade signed on as Alice; sets user_port.
start_user() {
  mkdir -p "$work/$1"
  user_port=$(free_port)
  printf '[Velgrade]\nport=%s\nnoDelaySockets=1\n' "$user_port" >"$work/$1/corvask.ini"
  printf '%s\n%s\n' "$work/alice.epf" "$(cat "$work/user.password")" >"$work/$1.in"
  "$velgrade" -c "$work/$1" <"$work/$1.in" 2>"$work/$1.log" &
  pids+=($!)
  wait_for_port "$user_port"
}

# run_attack BUILD MODE: one row of the table.
run_attack() {
  local build=$1 mode=$2
  write_server_ini "contextIdleTimeout = 1800"
  : >"$work/server.log"
  (ulimit -Sn 1024; exec "$build/server/proxy/velgrade-server" --config "$work/server.ini" >>"$work/server.log" 2>&1) &
  server_pid=$!
  pids+=($server_pid)
  wait_for_port "$server_port" || { echo "server did not start"; cat "$work/server.log"; exit 1; }
  start_user "user-$mode"
  local proxy=http://127.0.0.1:$user_port site=http://127.0.0.1:$server_port
  curl -sf --max-time 20 -x "$proxy" "$site/page" | grep -q "$marker" || echo "warm-up failed" >&2
  sleep 1
  local idle peak=0 tries=0 served=0 slowest=0 second=no
  idle=$(rss "$server_pid")
  python3 "$top/bench/server_attacks.py" "$mode" "$server_port" "$seconds" >"$work/attack.out" 2>&1 &
  local attack=$!
  local started=$SECONDS
  while kill -0 "$attack" 2>/dev/null; do
    local took
    took=$(curl -s --max-time 5 -x "$proxy" "$site/page" -o "$work/page.out" -w '%{time_total}')
    tries=$((tries + 1))
    if grep -q "$marker" "$work/page.out" 2>/dev/null && awk "BEGIN {exit !($took < 1)}"; then
      served=$((served + 1))
    fi
    slowest=$(awk "BEGIN {print ($took > $slowest) ? $took : $slowest}")
    local now
    now=$(rss "$server_pid")
    [ "$now" -gt "$peak" ] && peak=$now
    if [ "$second" = no ] && [ $((SECONDS - started)) -ge $((seconds / 2)) ]; then
      start_user "second-$mode"
      curl -s --max-time 5 -x "http://127.0.0.1:$user_port" "$site/page" | grep -q "$marker" && second=yes
      second=${second/no/refused}
    fi
    sleep 0.25
  done
  sleep 3
  local later
  later=$(rss "$server_pid")
  printf '%-7s %-11s %5s/%-5s %7.2f s  %-8s %6s %6s %6s MiB  (%s)\n' "$3" "$mode" "$served" "$tries" "$slowest" \
    "$second" "$idle" "$peak" "$later" "$(cat "$work/attack.out")"
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
}

# stop_time BUILD: seconds SIGTERM takes while a request waits on a web site
# that accepts and never answers.
stop_time() {
  local build=$1
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(300)' "$work/silent.port" >/dev/null &
  local silent=$!
  wait_for_file "$work/silent.port"
  local saved=$origin_port
  origin_port=$(cat "$work/silent.port")
  write_server_ini ""
  origin_port=$saved
  rm -f "$work/silent.port"
  "$build/server/proxy/velgrade-server" --config "$work/server.ini" >>"$work/server.log" 2>&1 &
  server_pid=$!
  wait_for_port "$server_port"
  start_user "stop-$RANDOM" >/dev/null
  local user=$!
  curl -s --max-time 120 -x "http://127.0.0.1:$user_port" "http://127.0.0.1:$server_port/page" >/dev/null &
  local waiting=$!
  sleep 2
  local start
  start=$(date +%s.%N)
  kill -TERM "$server_pid"
  wait "$server_pid" 2>/dev/null
  awk "BEGIN {printf \"%.1f\", $(date +%s.%N) - $start}"
  kill "$silent" "$user" "$waiting" 2>/dev/null
}

# enrollment_wait BUILD: seconds the service takes to answer one request
# while another client trickles.
enrollment_wait() {
  local build=$1
  "$build/server/velgrade-admin" serve-enrollment --ca "$work/ca" --listen 127.0.0.1:0 >"$work/service.out" 2>/dev/null &
  local service=$!
  wait_for_file "$work/service.out"
  local port
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/service.out")
  python3 "$top/bench/server_attacks.py" enroll-slow "$port" 30 127.0.0.1 >/dev/null &
  local slow=$!
  sleep 0.5
  python3 -c '
import socket, sys, time
start = time.time()
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=120)
s.sendall(b"not an enrollment request"); s.shutdown(socket.SHUT_WR)
answer = s.recv(4096)
print("%.1f s (%s)" % (time.time() - start, "answered" if answer else "closed"))' "$port"
  kill "$slow" "$service" 2>/dev/null
  wait "$slow" "$service" 2>/dev/null
  rm -f "$work/service.out"
}

echo "attack: ${seconds} s each; a user requests a page every 0.25 s through velgrade"
printf '%-7s %-11s %-11s %9s  %-8s %6s %6s %6s\n' build attack "<1s/tries" slowest "new user" idle peak after
for mode in ${ATTACK_MODES-handshakes trickle bodies idle}; do
  run_attack "$before" "$mode" before
  run_attack "$after" "$mode" after
done
# Run in this shell (not in a command substitution) so that their own
# background processes are theirs to stop.
for build in before after; do
  folder=$before
  [ "$build" = after ] && folder=$after
  stop_time "$folder" >"$work/stop.$build"
  enrollment_wait "$folder" >"$work/enroll.$build"
done
echo "SIGTERM with a request waiting on a silent web site: before $(cat "$work/stop.before") s, after $(cat "$work/stop.after") s"
echo "enrollment answer while one client trickles: before $(cat "$work/enroll.before"), after $(cat "$work/enroll.after")"
