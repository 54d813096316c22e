#!/usr/bin/env bash
# Two velgrade-server instances behind HAProxy on loopback: several users
# (each with their own velgrade) send thousands of protected requests with
# round-robin and with affinity on the context, and no request may fail; the
# handshakes each took are reported. Enrollment requests go to the one
# instance that serves enrollment. Then one instance stops in the middle
# of the load and the users go on.
# usage: haproxy_e2e.sh VELGRADE VELGRADE_SERVER VELGRADE_ADMIN [REQUESTS_PER_USER]
set -uo pipefail
velgrade=$1
server=$2
admin=$3
per_user=${4:-250}
users=4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
# shellcheck source=tests/e2e/haproxy_config.sh
. "$here/haproxy_config.sh"
require haproxy
make_organisation "$admin"
for name in Bob Carol Dave; do
  "$admin" issue --ca "$work/ca" --name "cn=$name Example,o=Example" --password-file "$work/user.password" \
    --out "$work/$name.epf" >/dev/null || { echo "profile for $name failed"; exit 1; }
done
start_origin secure_origin.py

# Two instances with the same profile, each with its metrics listener.
instances=()
server_pids=()
for n in 1 2; do
  metrics=$(free_port)
  enrollment=""
  # The first instance alone serves enrollment.
  [ "$n" = 1 ] && enrollment="enrollmentAuthority = $work/ca
sepURL = /sep
registerURL = /register"
  write_server_ini "metricsPort = $metrics
workerThreads = 8
$enrollment"
  mv "$work/server.ini" "$work/server$n.ini"
  "$server" --config "$work/server$n.ini" >>"$work/server$n.log" 2>&1 &
  pids+=($!)
  server_pids+=($!)
  wait_for_port "$server_port" || { echo "instance $n did not start"; cat "$work/server$n.log"; exit 1; }
  instances+=("$server_port:$metrics")
done

# One HAProxy per way of balancing, each in front of both instances.
start_haproxy() {  # start_haproxy MODE: sets haproxy_port
  haproxy_port=$(free_port)
  write_haproxy_config "$work/haproxy-$1.cfg" "$1" "$haproxy_port" "${instances[@]}"
  haproxy -c -q -f "$work/haproxy-$1.cfg" || { echo "HAProxy refuses its configuration"; exit 1; }
  haproxy -db -f "$work/haproxy-$1.cfg" >>"$work/haproxy-$1.log" 2>&1 &
  pids+=($!)
  wait_for_port "$haproxy_port" || { echo "HAProxy did not start"; cat "$work/haproxy-$1.log"; exit 1; }
}
start_haproxy roundrobin
roundrobin_port=$haproxy_port
start_haproxy affinity
affinity_port=$haproxy_port

proxies=()
for profile in alice Bob Carol Dave; do
  port=$(free_port)
  mkdir -p "$work/$profile"
  printf '[Velgrade]\nport=%s\n' "$port" >"$work/$profile/corvask.ini"
  mkfifo "$work/$profile.login"
  "$velgrade" -c "$work/$profile" <"$work/$profile.login" 2>"$work/$profile.log" &
  pids+=($!)
  exec {fd}>"$work/$profile.login"
  printf '%s\nUser-secret-12\n' "$work/$profile.epf" >&"$fd"
  wait_for_port "$port" || { echo "velgrade did not start:"; cat "$work/$profile.log"; exit 1; }
  proxies+=("$port")
done

# handshakes: contexts established by both instances so far.
handshakes() {
  local total=0 pair value
  for pair in "${instances[@]}"; do
    value=$(curl -sf "http://127.0.0.1:${pair##*:}/metrics" | awk '$1 == "velgrade_handshakes_total" { print $2 }')
    total=$((total + ${value:-0}))
  done
  echo "$total"
}
# run_load NAME SITE: the users' requests; checks that none failed, and
# keeps the handshakes they took in handshakes_taken[NAME].
declare -A handshakes_taken
run_load() {
  local before after
  before=$(handshakes)
  python3 "$here/load_users.py" "$2" "$per_user" "${proxies[@]}" "${@:3}" >"$work/load-$1.out"
  after=$(handshakes)
  echo "$1: $(head -1 "$work/load-$1.out"), $((after - before)) handshakes for $((users * per_user)) requests"
  check "$1: every request of every user arrives" grep -q "^ok $((users * per_user)) failed 0 " "$work/load-$1.out"
  grep -v "^ok " "$work/load-$1.out"
  handshakes_taken[$1]=$((after - before))
}

run_load roundrobin "http://127.0.0.1:$roundrobin_port"
run_load affinity "http://127.0.0.1:$affinity_port"
check "with affinity each user makes one handshake" test "${handshakes_taken[affinity]}" = "$users"
check "round-robin needs more handshakes than affinity" \
  test "${handshakes_taken[roundrobin]}" -gt "${handshakes_taken[affinity]}"
check "both instances served requests" \
  bash -c 'grep -q "Security context established" "$1" && grep -q "Security context established" "$2"' \
  _ "$work/server1.log" "$work/server2.log"

# Enrollment requests all reach the instance that holds the authority,
# which refuses a GET; the other would answer with its announcement.
enrolled=0
for _ in 1 2 3 4 5 6; do
  curl -s "http://127.0.0.1:$roundrobin_port/sep" | grep -q "Enrollment takes POST requests only" && enrolled=$((enrolled + 1))
done
check "enrollment requests go to the designated instance only" test "$enrolled" = 6

# One instance stops a third of the way through; the users go on.
rm -f "$work/progress"
python3 "$here/load_users.py" "http://127.0.0.1:$affinity_port" "$per_user" "${proxies[@]}" \
  --progress "$work/progress" >"$work/load-stop.out" &
load_pid=$!
for _ in $(seq 1 600); do
  [ "$(cat "$work/progress" 2>/dev/null || echo 0)" -ge $((users * per_user / 3)) ] && break
  sleep 0.05
done
kill "${server_pids[1]}"
wait "$load_pid"
echo "instance stopped: $(head -1 "$work/load-stop.out")"
check "with an instance stopped half-way every request still arrives" \
  grep -q "^ok $((users * per_user)) failed 0 " "$work/load-stop.out"
grep -v "^ok " "$work/load-stop.out"
wait "${server_pids[1]}" 2>/dev/null
check "the stopped instance ended cleanly" bash -c '! grep -q "Sanitizer\|runtime error" "$1"' _ "$work/server2.log"
check "the instance left serves on" kill -0 "${server_pids[0]}"

echo "$passes passed, $failures failed"
if [ "$failures" -ne 0 ]; then
  for log in server1 server2 alice; do echo "--- $log (tail)"; tail -15 "$work/$log.log"; done
fi
[ "$failures" -eq 0 ]
