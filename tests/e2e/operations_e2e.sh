#!/usr/bin/env bash
# What an operator sees of a running velgrade-server: the health answer and
# the metrics on their own loopback listener after protected requests, and
# SIGHUP reading the settings and the revocation list again without
# dropping the contexts already established.
# Two users, each with their own velgrade.
# usage: operations_e2e.sh VELGRADE VELGRADE_SERVER VELGRADE_ADMIN
set -uo pipefail
velgrade=$1
server=$2
admin=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_common.sh
. "$here/e2e_common.sh"
make_organisation "$admin"
"$admin" issue --ca "$work/ca" --name "cn=Bob Jones,o=Example" --password-file "$work/user.password" \
  --out "$work/bob.epf" >/dev/null || { echo "second user profile failed"; exit 1; }

start_origin secure_origin.py
metrics_port=$(free_port)
settings="metricsPort = $metrics_port
revocationList = $work/ca/crl.pem"
write_server_ini "$settings"
start_server
site="http://127.0.0.1:$server_port"
marker="MARKER-7c1e-CLEAR-PAGE"

# start_user NAME PROFILE: velgrade signed on as PROFILE on a free port;
# sets user_proxy to its address.
start_user() {
  local name=$1 profile=$2 port
  port=$(free_port)
  mkdir -p "$work/$name"
  printf '[Velgrade]\nport=%s\n' "$port" >"$work/$name/corvask.ini"
  mkfifo "$work/$name.login"
  VELGRADE_DEBUG=1 "$velgrade" -c "$work/$name" <"$work/$name.login" 2>"$work/$name.log" &
  pids+=($!)
  # The sign-on reads the profile and password when the site asks for them;
  # the pipe stays open (its descriptor is kept) while velgrade runs.
  local fd
  exec {fd}>"$work/$name.login"
  printf '%s\nUser-secret-12\n' "$profile" >&"$fd"
  wait_for_port "$port" || { echo "velgrade did not start:"; cat "$work/$name.log"; exit 1; }
  user_proxy=http://127.0.0.1:$port
}
start_user alice "$work/alice.epf"
proxy_alice=$user_proxy
start_user bob "$work/bob.epf"
proxy_bob=$user_proxy

health=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$metrics_port/health")
check "the health answer is 200 ok" test "$health" = 200
check "the clients' port does not serve metrics" \
  bash -c '! curl -s "$1/metrics" | grep -q velgrade_' _ "$site"

ok=0
for i in $(seq 1 20); do
  curl -sf -x "$proxy_alice" "$site/page$i" | grep -q "$marker /page$i" && ok=$((ok + 1))
done
curl -sf -x "$proxy_bob" "$site/bob" | grep -q "$marker /bob" && ok=$((ok + 1))
check "21 protected requests arrive" test "$ok" = 21
curl -sf "http://127.0.0.1:$metrics_port/metrics" >"$work/metrics.txt"
sample() { awk -v s="$1" '$1 == s { print $2 }' "$work/metrics.txt"; }
check "the metrics are Prometheus text with a TYPE for every family" python3 - "$work/metrics.txt" <<'PY'
import re, sys
typed = set()
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    if line.startswith("# TYPE "):
        typed.add(line.split()[2]); continue
    if line.startswith("# HELP "): continue
    m = re.fullmatch(r'([a-z_]+)(\{[a-z]+="[^"]*"\})? ([0-9.e+-]+)', line)
    if not m or not any(m.group(1) == t or m.group(1).startswith(t + "_") for t in typed):
        sys.exit("bad line: " + line)
PY
check "two contexts are established, none half-open" \
  test "$(sample velgrade_contexts_established)" = 2 -a "$(sample velgrade_contexts_half_open)" = 0
check "two handshakes were timed" test "$(sample velgrade_handshake_duration_seconds_count)" = 2
check "21 requests were relayed and timed" \
  test "$(sample velgrade_requests_relayed_total)" = 21 -a "$(sample velgrade_relay_duration_seconds_count)" = 21
check "bytes in and out are counted" \
  test "$(sample velgrade_received_bytes_total)" -gt 0 -a "$(sample velgrade_sent_bytes_total)" -gt 0
check "no failure of any kind" \
  bash -c '! grep "^velgrade_failures_total" "$1" | grep -qv " 0$"' _ "$work/metrics.txt"

# SIGHUP with new settings: a log-off path, and a port that needs a restart.
sed -i "s/^listenPort = .*/listenPort = $(free_port)/" "$work/server.ini"
printf 'logoffPaths = /bye\n' >>"$work/server.ini"
kill -HUP "$server_pid"
wait_for_count "Settings reloaded; 2 security context(s) kept" "$work/server.log" 1
check "SIGHUP reloads the settings and keeps both contexts" grep -q "Settings reloaded; 2 security" "$work/server.log"
check "a setting that needs a restart is named and left alone" \
  grep -q "The setting listenPort changes only at a restart" "$work/server.log"
inits=$(count 'Sending INIT token' "$work/alice.log")
curl -sf -x "$proxy_alice" "$site/after-reload" | grep -q "$marker /after-reload"
check "the context made before SIGHUP carries the next request" test $? = 0
check "no new handshake after SIGHUP" test "$(count 'Sending INIT token' "$work/alice.log")" = "$inits"
curl -sf -x "$proxy_alice" "$site/bye" >/dev/null
check "the reloaded log-off path takes effect" wait_for_count "Logging off <cn=Alice Smith" "$work/server.log" 1

# A settings file that cannot be used leaves the running settings alone.
cp "$work/server.ini" "$work/server.ini.good"
printf 'maxContexts = many\n' >>"$work/server.ini"
kill -HUP "$server_pid"
wait_for_count "settings not reloaded" "$work/server.log" 1
check "a bad settings file is reported on SIGHUP, with its line" \
  grep -q "settings not reloaded: .*server.ini line .*maxContexts" "$work/server.log"
curl -sf -x "$proxy_bob" "$site/bob-still" | grep -q "$marker /bob-still"
check "the server serves on with the settings it had" test $? = 0
mv "$work/server.ini.good" "$work/server.ini"

# Revocation: the list is written, then SIGHUP reads it.
"$admin" revoke --ca "$work/ca" --profile "$work/bob.epf" >/dev/null 2>&1
kill -HUP "$server_pid"
wait_for_count "Settings reloaded" "$work/server.log" 2
curl -s -x "$proxy_bob" "$site/bob-after" >"$work/bob-after.out"
# The refusal reaches the user as the server's error (a page, or the
# message velgrade shows), never the site's page.
check "the revoked user is refused after the reload" bash -c \
  '! grep -q "$1" "$2" && cat "$2" "$3" | grep -q "revoked by its authority"' _ "$marker" "$work/bob-after.out" "$work/bob.log"
check "the revoked user's context is dropped" grep -q "Security context of <cn=Bob Jones,o=Example> dropped\|Wrapped request from <cn=Bob Jones" "$work/server.log"
curl -sf "http://127.0.0.1:$metrics_port/metrics" >"$work/metrics.txt"
check "the refusal is counted as revoked" test "$(sample 'velgrade_failures_total{kind="revoked"}')" -ge 1
check "velgrade-server is still running" kill -0 "$server_pid"
kill "$server_pid"
wait "$server_pid" 2>/dev/null
check "velgrade-server ended cleanly (no sanitizer report)" bash -c '! grep -q "Sanitizer\|runtime error" "$1"' _ "$work/server.log"

echo "$passes passed, $failures failed"
if [ "$failures" -ne 0 ]; then
  echo "--- server log (tail)"; tail -30 "$work/server.log"
  echo "--- alice log (tail)"; tail -20 "$work/alice.log"
fi
[ "$failures" -eq 0 ]
