#!/usr/bin/env bash
# Side-by-side throughput in one run on loopback, each through ab against the
# same nginx: no proxy at all, tinyproxy, the velgrade proxy on the plain
# path, the protected path (velgrade -> velgrade-server -> nginx, one security
# context reused by every request), and a stunnel mutual-TLS tunnel (client
# and server certificates, a full handshake for every connection). Requests
# per second for a 1 KiB file at concurrency 1 and 16, and MB/s for a 10 MiB
# file; then the CPU time the proxy programs spent per request (both programs
# of the protected path and of the tunnel), the steadier figure of what a
# request costs, as throughput on loopback swings with the scheduler. Prints
# the tables and the ratios the goals are stated in.
# usage: bench/proxy_bench.sh [VELGRADE_PROGRAM]   (default: the release
# install tree, built with scripts/build.sh release; velgrade-server and
# velgrade-admin are taken from beside it). Installs the servers it compares
# against (scripts/debian-bench-packages.txt) when they are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" "$top/scripts/debian-bench-packages.txt"
# nginx lives in the system folders, which a user's PATH may lack.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
# velgrade runs its console front end here even where a display is set.
unset DISPLAY WAYLAND_DISPLAY
velgrade=${1:-$top/install/velgrade/velgrade}
small_requests=${BENCH_SMALL_REQUESTS:-20000}
large_requests=${BENCH_LARGE_REQUESTS:-200}
for tool in tinyproxy ab stunnel4; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done

. "$top/bench/loopback_sites.sh"
sites_start "$velgrade"
head -c 1024 /dev/urandom >"$work/www/1k"
head -c 10485760 /dev/urandom >"$work/www/10m"
velgrade_port=$plain_port velgrade_pid=$plain_pid
tiny_port=$(free_port)
printf 'Port %s\nListen 127.0.0.1\nMaxClients 100\nLogLevel Error\nLogFile "%s/tinyproxy.log"\n' \
  "$tiny_port" "$work" >"$work/tinyproxy.conf"
tinyproxy -d -c "$work/tinyproxy.conf" &
pids+=($!)
tiny_pid=$!
wait_for_port "$tiny_port"

tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Bench CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
for who in server client; do
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$who" \
    -keyout "$tls/$who.key" -out "$tls/$who.csr" 2>/dev/null
  openssl x509 -req -in "$tls/$who.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
    -out "$tls/$who.pem" 2>/dev/null
done
tunnel_server_port=$(free_port)
tunnel_client_port=$(free_port)
cat >"$tls/server.conf" <<CONF
foreground = yes
debug = 3
pid =
[bench]
accept = 127.0.0.1:$tunnel_server_port
connect = 127.0.0.1:$nginx_port
cert = $tls/server.pem
key = $tls/server.key
CAfile = $tls/ca.pem
verifyChain = yes
requireCert = yes
sessionCacheSize = 1
sessionCacheTimeout = 1
options = NO_TICKET
CONF
cat >"$tls/client.conf" <<CONF
foreground = yes
debug = 3
pid =
[bench]
client = yes
accept = 127.0.0.1:$tunnel_client_port
connect = 127.0.0.1:$tunnel_server_port
cert = $tls/client.pem
key = $tls/client.key
CAfile = $tls/ca.pem
verifyChain = yes
sessionResume = no
options = NO_TICKET
CONF
stunnel4 "$tls/server.conf" 2>"$tls/server.log" &
pids+=($!)
tunnel_pids="$!"
stunnel4 "$tls/client.conf" 2>"$tls/client.log" &
pids+=($!)
tunnel_pids="$tunnel_pids $!"
wait_for_port "$tunnel_server_port"
wait_for_port "$tunnel_client_port"

# measure PROXY_PORT|- CONCURRENCY REQUESTS FILE FIELD [SITE_PORT]: one ab
# figure for http://127.0.0.1:SITE_PORT/FILE (default: nginx itself).
# cpu_ticks PID...: the CPU time (user and system, every thread that ever
# ran) of the processes together, in clock ticks.
cpu_ticks() {
  local pid total=0
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}

# measure PROXY_PORT CONCURRENCY REQUESTS FILE rps|mbs SITE PID...: one ab
# run; prints its throughput, then the CPU microseconds per request the
# processes PID... spent on it ("-" when none is given).
measure() {
  local via=() out start cpu=- port=$1 concurrency=$2 requests=$3 file=$4 unit=$5 site=$6
  shift 6
  [ "$port" != - ] && via=(-X "127.0.0.1:$port")
  start=$(cpu_ticks "$@")
  out=$(ab -q -n "$requests" -c "$concurrency" "${via[@]}" "http://127.0.0.1:$site/$file" 2>&1)
  [ $# -gt 0 ] && cpu=$(awk -v t="$(($(cpu_ticks "$@") - start))" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%.0f", t * 1e6 / hz / n }')
  if ! grep -q "^Failed requests: *0" <<<"$out"; then
    echo "failed requests through ${port}: $(grep -E '^(Failed|Non-2xx)' <<<"$out" | tr '\n' ' ')" >&2
  fi
  case $unit in
    rps) awk -v cpu="$cpu" '/^Requests per second/ {printf "%.0f %s\n", $4, cpu}' <<<"$out" ;;
    mbs) awk -v cpu="$cpu" '/^Transfer rate/ {printf "%.0f %s\n", $3 / 1024, cpu}' <<<"$out" ;;
  esac
}

declare -A result cpu
targets=(direct tinyproxy velgrade protected stunnel)
for target in "${targets[@]}"; do
  site=$nginx_port
  case $target in
    direct) port=- programs="" ;;
    tinyproxy) port=$tiny_port programs=$tiny_pid ;;
    velgrade) port=$velgrade_port programs=$velgrade_pid ;;
    protected) port=$secure_port site=$vserver_port programs="$secure_pid $server_pid" ;;
    stunnel) port=- site=$tunnel_client_port programs=$tunnel_pids ;;
  esac
  # shellcheck disable=SC2086  # one argument per process
  measure "$port" 1 200 1k rps "$site" $programs >/dev/null  # warm up (and, protected, sign on and build the context)
  # shellcheck disable=SC2086
  read -r "result[$target,c1]" "cpu[$target,c1]" < <(measure "$port" 1 "$small_requests" 1k rps "$site" $programs)
  # shellcheck disable=SC2086
  read -r "result[$target,c16]" "cpu[$target,c16]" < <(measure "$port" 16 "$small_requests" 1k rps "$site" $programs)
  # shellcheck disable=SC2086
  read -r "result[$target,big]" "cpu[$target,big]" < <(measure "$port" 1 "$large_requests" 10m mbs "$site" $programs)
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.0f%%", 100 * a / b; else print "-" }'; }
printf '\n%-22s %14s %14s %14s\n' "" "1 KiB c=1" "1 KiB c=16" "10 MiB"
printf '%-22s %14s %14s %14s\n' "" "requests/s" "requests/s" "MB/s"
for target in "${targets[@]}"; do
  printf '%-22s %14s %14s %14s\n' "$target" "${result[$target,c1]}" "${result[$target,c16]}" "${result[$target,big]}"
done
printf '%-22s %14s %14s %14s\n' "velgrade / tinyproxy" \
  "$(ratio "${result[velgrade,c1]}" "${result[tinyproxy,c1]}")" \
  "$(ratio "${result[velgrade,c16]}" "${result[tinyproxy,c16]}")" \
  "$(ratio "${result[velgrade,big]}" "${result[tinyproxy,big]}")"
printf '%-22s %14s %14s %14s\n' "protected / stunnel" \
  "$(ratio "${result[protected,c1]}" "${result[stunnel,c1]}")" \
  "$(ratio "${result[protected,c16]}" "${result[stunnel,c16]}")" \
  "$(ratio "${result[protected,big]}" "${result[stunnel,big]}")"
echo "(goals: plain small requests at least 100%, 10 MiB at least 80% of tinyproxy;"
echo " protected small requests at least 200%, 10 MiB at least 70% of stunnel)"
printf '\n%-22s %14s %14s %14s\n' "CPU per request" "1 KiB c=1" "1 KiB c=16" "10 MiB"
printf '%-22s %14s %14s %14s\n' "" "microseconds" "microseconds" "microseconds"
for target in "${targets[@]}"; do
  [ "$target" = direct ] && continue
  printf '%-22s %14s %14s %14s\n' "$target CPU" "${cpu[$target,c1]}" "${cpu[$target,c16]}" "${cpu[$target,big]}"
done
echo "(the proxy programs only: protected = velgrade and velgrade-server, stunnel = its client and server)"
