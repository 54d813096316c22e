#!/usr/bin/env bash
# The latency the desktop front end's message loop adds to a plain request,
# side by side in one run: one velgrade with --console and one with --gui
# (on Qt's offscreen platform, so no display is needed), each in front of the
# same local web server, asked in turn for a 1 KiB file at concurrency 1.
# Prints p50, p99 and the slowest request of each and the differences; the
# desktop loop should add under 1 ms at p50 and never wait a whole 50 ms
# timer tick.
# usage: bench/desktop_loop_bench.sh [VELGRADE_PROGRAM]   (default: the
# release install tree, built with scripts/build.sh release)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
velgrade=${1:-$top/install/velgrade/velgrade}
requests=${BENCH_REQUESTS:-2000}
command -v python3 >/dev/null 2>&1 || { echo "missing: python3" >&2; exit 2; }
[ -x "$velgrade" ] || { echo "missing: $velgrade" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 1 200); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),timeout=1)" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

mkdir -p "$work/site"
head -c 1024 /dev/zero | tr '\0' 'v' >"$work/site/1k.txt"
origin_port=$(free_port)
python3 -m http.server "$origin_port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$origin_port"

# start NAME FRONT_END: a velgrade with its own corvask.ini; prints its port.
# The desktop starts without splash, log-in prompt or first-run dialog
# (a last profile is set and -nospawn given), so nothing waits for a person.
start() {
  local name=$1 front_end=$2 port
  port=$(free_port)
  mkdir -p "$work/$name"
  printf '[Velgrade]\nport=%s\nnoDelaySockets=1\nnoSplashScreen=1\n[Corvask Settings]\nLastProfile=none.epf\n' \
    "$port" >"$work/$name/corvask.ini"
  QT_QPA_PLATFORM=offscreen "$velgrade" "$front_end" -nospawn -c "$work/$name" </dev/null >"$work/$name/log" 2>&1 &
  pids+=($!)
  wait_for_port "$port" || { cat "$work/$name/log" >&2; exit 1; }
  echo "$port"
}
console_port=$(start console --console)
desktop_port=$(start desktop --gui)

python3 - "$origin_port" "$console_port" "$desktop_port" "$requests" <<'PY'
import socket, sys, time
origin, console, desktop, count = (int(a) for a in sys.argv[1:])
request = f"GET http://127.0.0.1:{origin}/1k.txt HTTP/1.0\r\nHost: 127.0.0.1:{origin}\r\n\r\n".encode()

def fetch(port):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    elapsed = time.perf_counter() - start
    if not data.startswith(b"HTTP/1.0 200") or not data.endswith(b"v" * 1024):
        sys.exit(f"bad answer through port {port}: {data[:80]!r}")
    return elapsed * 1000

times = {"console": [], "desktop": []}
for _ in range(20):
    fetch(console), fetch(desktop)  # warm up both
for _ in range(count):
    times["console"].append(fetch(console))
    times["desktop"].append(fetch(desktop))

def pct(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]

print(f"{count} plain 1 KiB requests each, concurrency 1, alternating (milliseconds)")
print(f"{'front end':<10} {'p50':>8} {'p99':>8} {'max':>8} {'>= 50 ms':>9}")
for name, values in times.items():
    slow = sum(1 for v in values if v >= 50)
    print(f"{name:<10} {pct(values, 50):8.3f} {pct(values, 99):8.3f} {max(values):8.3f} {slow:9d}")
print(f"added by the desktop loop: p50 {pct(times['desktop'], 50) - pct(times['console'], 50):+.3f} ms, "
      f"p99 {pct(times['desktop'], 99) - pct(times['console'], 99):+.3f} ms; "
      f"ratio desktop/console p50 {pct(times['desktop'], 50) / pct(times['console'], 50):.2f}")
PY
