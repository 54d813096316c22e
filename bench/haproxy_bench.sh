#!/usr/bin/env bash
# Requests per second through HAProxy in front of one velgrade-server
# instance and in front of two (affinity on the context), side by side in one
# run on loopback: USERS users, each with their own velgrade signed on, each
# driven by ab at concurrency 4 for a 1 KiB page from nginx. Prints a table
# and the ratio two/one. Every process shares this machine's cores: the
# figure says what a second instance adds here, not on a second machine.
# usage: bench/haproxy_bench.sh [BUILD_DIR]   (default build/release, made by
# scripts/build.sh release). BENCH_USERS (8) and BENCH_REQUESTS (requests
# per user, 2000) change the load.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" "$top/scripts/debian-bench-packages.txt" || exit 2
build=${1:-$top/build/release}
users=${BENCH_USERS:-8}
requests=${BENCH_REQUESTS:-2000}
velgrade=$build/app/velgrade
server=$build/server/proxy/velgrade-server
admin=$build/server/velgrade-admin
here=$top/tests/e2e
# shellcheck source=../tests/e2e/e2e_common.sh
source "$here/e2e_common.sh"
# shellcheck source=../tests/e2e/haproxy_config.sh
source "$here/haproxy_config.sh"
for tool in nginx haproxy ab "$velgrade" "$server" "$admin"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
make_organisation "$admin"

chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx"
head -c 1024 /dev/urandom >"$work/www/1k"
origin_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$origin_port; root $work/www; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_for_port "$origin_port" || { echo "nginx did not start"; exit 1; }

instances=()
for n in 1 2; do
  write_server_ini "metricsPort = $(free_port)"
  metrics=$(awk -F' = ' '$1 == "metricsPort" { print $2 }' "$work/server.ini")
  mv "$work/server.ini" "$work/server$n.ini"
  "$server" --config "$work/server$n.ini" >>"$work/server$n.log" 2>&1 &
  pids+=($!)
  wait_for_port "$server_port" || { echo "instance $n did not start"; cat "$work/server$n.log"; exit 1; }
  instances+=("$server_port:$metrics")
done
one_port=$(free_port)
write_haproxy_config "$work/one.cfg" affinity "$one_port" "${instances[0]}"
two_port=$(free_port)
write_haproxy_config "$work/two.cfg" affinity "$two_port" "${instances[@]}"
for setup in one two; do
  haproxy -db -f "$work/$setup.cfg" >>"$work/haproxy-$setup.log" 2>&1 &
  pids+=($!)
done
wait_for_port "$one_port" && wait_for_port "$two_port" || { echo "HAProxy did not start"; exit 1; }

proxies=()
for n in $(seq 1 "$users"); do
  "$admin" issue --ca "$work/ca" --name "cn=User $n,o=Example" --password-file "$work/user.password" \
    --out "$work/user$n.epf" >/dev/null || exit 1
  port=$(free_port)
  mkdir -p "$work/user$n"
  printf '[Velgrade]\nport=%s\nnoDelaySockets=1\n' "$port" >"$work/user$n/corvask.ini"
  mkfifo "$work/user$n.login"
  "$velgrade" -c "$work/user$n" <"$work/user$n.login" 2>"$work/user$n.log" &
  pids+=($!)
  exec {fd}>"$work/user$n.login"
  printf '%s\nUser-secret-12\n' "$work/user$n.epf" >&"$fd"
  wait_for_port "$port" || { echo "velgrade did not start"; exit 1; }
  proxies+=("$port")
done

# measure SETUP PORT: every user's ab at once; prints requests/s.
measure() {
  local port=$1 started ended total=0 failed=0 n=0 proxy
  for proxy in "${proxies[@]}"; do  # sign-on and handshake before timing
    curl -sf -x "http://127.0.0.1:$proxy" "http://127.0.0.1:$port/1k" -o /dev/null || echo "warm-up failed" >&2
  done
  local runs=()
  started=$(date +%s.%N)
  for proxy in "${proxies[@]}"; do
    n=$((n + 1))
    ab -q -n "$requests" -c 4 -X "127.0.0.1:$proxy" "http://127.0.0.1:$port/1k" >"$work/ab-$port-$n.out" 2>&1 &
    runs+=($!)
  done
  wait "${runs[@]}"
  ended=$(date +%s.%N)
  for n in $(seq 1 "$users"); do
    total=$((total + $(awk '/^Complete requests:/ { print $3 }' "$work/ab-$port-$n.out")))
    failed=$((failed + $(awk '/^Failed requests:/ { print $3 }' "$work/ab-$port-$n.out")))
    failed=$((failed + $(awk '/^Non-2xx responses:/ { n = $3 } END { print n + 0 }' "$work/ab-$port-$n.out")))
  done
  awk -v t="$total" -v f="$failed" -v a="$started" -v b="$ended" \
    'BEGIN { printf "%d %d %.2f %.0f\n", t, f, b - a, t / (b - a) }'
}
echo "HAProxy in front of velgrade-server: $users users, $requests requests each at concurrency 4, 1 KiB page"
printf '%-12s %10s %8s %9s %10s\n' instances requests failed seconds "requests/s"
read -r one_total one_failed one_seconds one_rate < <(measure "$one_port")
printf '%-12s %10s %8s %9s %10s\n' one "$one_total" "$one_failed" "$one_seconds" "$one_rate"
read -r two_total two_failed two_seconds two_rate < <(measure "$two_port")
printf '%-12s %10s %8s %9s %10s\n' two "$two_total" "$two_failed" "$two_seconds" "$two_rate"
awk -v a="$one_rate" -v b="$two_rate" -v c="$(nproc)" \
  'BEGIN { printf "two instances / one: %.2f (on %d cores shared by every process)\n", b / a, c }'
