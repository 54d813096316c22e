#!/usr/bin/env bash
# Large answers and uploads side by side in one run on loopback, each a single
# curl request against the same nginx: the velgrade proxy on the plain path,
# the protected path (velgrade -> velgrade-server -> nginx, one security
# context reused by every request) and a stunnel mutual-TLS tunnel. Figures:
# throughput of a 10 MiB and a 200 MiB download and of a 100 MiB upload, the
# peak resident memory of each program during that one transfer (the
# kernel's peak counter is reset before each) and the CPU time each program
# spent on it (all its threads, user and system). Throughput on loopback
# swings with the scheduler; the CPU time is the steadier figure of what a
# transfer costs. Prints a table and the ratios the goals are stated in.
# The upload goes in sealed records: the first request's answer came in them
# under the same context.
# usage: bench/large_answer_bench.sh [VELGRADE_PROGRAM]   (default: the release
# install tree, which the script builds first with scripts/build.sh release;
# velgrade-server and velgrade-admin are taken from beside the program)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  "$top/scripts/build.sh" release >/dev/null
fi
velgrade=${1:-$top/install/velgrade/velgrade}
runs=${BENCH_RUNS:-3}

if ! command -v stunnel4 >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y stunnel4 >/dev/null
fi
command -v stunnel4 >/dev/null 2>&1 || { echo "missing: stunnel4" >&2; exit 2; }
. "$top/bench/loopback_sites.sh"
sites_start "$velgrade"
head -c 10485760 /dev/urandom >"$work/www/10m"
head -c 209715200 /dev/urandom >"$work/www/200m"
head -c 104857600 /dev/urandom >"$work/upload"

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
printf 'foreground = yes\npid =\n[bench]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\nkey = %s\nCAfile = %s\nverifyChain = yes\nrequireCert = yes\n' \
  "$tunnel_server_port" "$nginx_port" "$tls/server.pem" "$tls/server.key" "$tls/ca.pem" >"$tls/server.conf"
printf 'foreground = yes\npid =\n[bench]\nclient = yes\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\nkey = %s\nCAfile = %s\nverifyChain = yes\n' \
  "$tunnel_client_port" "$tunnel_server_port" "$tls/client.pem" "$tls/client.key" "$tls/ca.pem" >"$tls/client.conf"
stunnel4 "$tls/server.conf" 2>"$tls/server.log" &
tunnel_server_pid=$!
pids+=($tunnel_server_pid)
stunnel4 "$tls/client.conf" 2>"$tls/client.log" &
tunnel_client_pid=$!
pids+=($tunnel_client_pid)
for port in "$tunnel_server_port" "$tunnel_client_port"; do
  wait_for_port "$port"
done

# peak_reset PID... / peak_mib PID: the kernel's peak resident set of a
# process, reset before a transfer and read after it.
peak_reset() { for pid in "$@"; do echo 5 >"/proc/$pid/clear_refs"; done; }
peak_mib() { awk '/^VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$1/status"; }
# cpu_ticks PID: the CPU time (user and system) of a process, every thread
# that ever ran in it included, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# cpu_ms BEFORE AFTER: milliseconds between two cpu_ticks readings.
cpu_ms() { awk -v a="$1" -v b="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", (b - a) * 1000 / hz }'; }

# transfer TARGET KIND: one download (10m, 200m) or the upload through TARGET;
# prints MB/s, the peak MiB of the client-side and the server-side program,
# then the CPU milliseconds of each.
transfer() {
  local target=$1 kind=$2 via=() site=$nginx_port client=- server=- out speed
  local client_cpu=- server_cpu=- client_start=0 server_start=0
  case $target in
    plain) via=(-x "127.0.0.1:$plain_port") client=$plain_pid ;;
    protected) via=(-x "127.0.0.1:$secure_port") site=$vserver_port client=$secure_pid server=$server_pid ;;
    stunnel) site=$tunnel_client_port client=$tunnel_client_pid server=$tunnel_server_pid ;;
  esac
  [ "$client" != - ] && { peak_reset "$client"; client_start=$(cpu_ticks "$client"); }
  [ "$server" != - ] && { peak_reset "$server"; server_start=$(cpu_ticks "$server"); }
  if [ "$kind" = upload ]; then
    # No "Expect: 100-continue": an HTTP/1.0 proxy never answers it, and curl
    # would wait a second before sending the body.
    out=$(curl -sS -o /dev/null -w '%{http_code} %{speed_upload}' "${via[@]}" --data-binary "@$work/upload" \
      -H 'Expect:' -H 'Content-Type: application/octet-stream' "http://127.0.0.1:$site/upload") || true
  else
    out=$(curl -sS -o /dev/null -w '%{http_code} %{speed_download}' "${via[@]}" "http://127.0.0.1:$site/$kind") || true
  fi
  [ "$client" != - ] && client_cpu=$(cpu_ms "$client_start" "$(cpu_ticks "$client")")
  [ "$server" != - ] && server_cpu=$(cpu_ms "$server_start" "$(cpu_ticks "$server")")
  [ "${out%% *}" = 200 ] || echo "$target $kind failed: $out" >&2
  speed=$(awk -v s="${out#* }" 'BEGIN { printf "%.0f", s / 1e6 }')
  printf '%s %s %s %s %s\n' "$speed" "$([ "$client" != - ] && peak_mib "$client" || echo -)" \
    "$([ "$server" != - ] && peak_mib "$server" || echo -)" "$client_cpu" "$server_cpu"
}

curl -sS -o /dev/null -x "127.0.0.1:$secure_port" "http://127.0.0.1:$vserver_port/10m"  # sign on, build the context
declare -A result
targets=(plain protected stunnel)
kinds=(10m 200m upload)
for kind in "${kinds[@]}"; do
  for target in "${targets[@]}"; do
    best=0 client=- server=- client_cpu=- server_cpu=-
    for _ in $(seq 1 "$runs"); do
      read -r speed c s cc sc < <(transfer "$target" "$kind")
      [ "$speed" -gt "$best" ] && best=$speed
      [ "$c" != - ] && { [ "$client" = - ] || [ "$c" -gt "$client" ]; } && client=$c
      [ "$s" != - ] && { [ "$server" = - ] || [ "$s" -gt "$server" ]; } && server=$s
      [ "$cc" != - ] && { [ "$client_cpu" = - ] || [ "$cc" -lt "$client_cpu" ]; } && client_cpu=$cc
      [ "$sc" != - ] && { [ "$server_cpu" = - ] || [ "$sc" -lt "$server_cpu" ]; } && server_cpu=$sc
    done
    result[$target,$kind]="$best $client $server $client_cpu $server_cpu"
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.0f%%", 100 * a / b; else print "-" }'; }
printf '\n%-10s %-8s %10s %18s %18s %16s %16s\n' "" "" "MB/s" "client peak MiB" "server peak MiB" \
  "client CPU ms" "server CPU ms"
for kind in "${kinds[@]}"; do
  for target in "${targets[@]}"; do
    read -r speed client server client_cpu server_cpu <<<"${result[$target,$kind]}"
    printf '%-10s %-8s %10s %18s %18s %16s %16s\n' "$target" "$kind" "$speed" "$client" "$server" "$client_cpu" \
      "$server_cpu"
  done
done
echo
for kind in "${kinds[@]}"; do
  read -r plain _ <<<"${result[plain,$kind]}"
  read -r protected _ <<<"${result[protected,$kind]}"
  read -r tunnel _ <<<"${result[stunnel,$kind]}"
  printf '%-8s protected / plain %6s   protected / stunnel %6s\n' "$kind" "$(ratio "$protected" "$plain")" \
    "$(ratio "$protected" "$tunnel")"
done
echo "(best of $runs runs, peak memory the largest and CPU time the least of them; client = velgrade"
echo " or the stunnel client, server = velgrade-server or the stunnel server; goals: protected at least 70% of plain,"
echo " peak memory of each program under 64 MiB; CPU time is counted in clock ticks of $((1000 / $(getconf CLK_TCK))) ms)"
