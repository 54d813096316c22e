#!/usr/bin/env bash
# A real browser (headless Chromium) configured only with velgrade's
# automatic proxy configuration file: a plain page goes through velgrade, an
# HTTPS page does not. Every name resolves to nothing but 127.0.0.1, and
# velgrade's upstream proxy is the local site, so nothing leaves loopback.
# usage: pac_browser_e2e.sh VELGRADE
# Exits 77 (skipped) when chromium or openssl is missing, unless CI is set.
set -uo pipefail
velgrade=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
for tool in chromium openssl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

python3 "$here/pac_origin.py" "$work/plain.port" >"$work/plain.log" &
pids+=($!)
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=secure.velgrade.test" \
  -keyout "$work/tls.key" -out "$work/tls.crt" >/dev/null 2>&1 || { echo "no certificate"; exit 1; }
python3 "$here/pac_origin.py" "$work/tls.port" "$work/tls.crt" "$work/tls.key" >"$work/tls.log" &
pids+=($!)
wait_for_file "$work/plain.port" && wait_for_file "$work/tls.port" || { echo "sites did not start"; exit 1; }

port=$(free_port)
mkdir -p "$work/client"
printf '[Velgrade]\nport=%s\nchainProxy=127.0.0.1 %s\n' "$port" "$(cat "$work/plain.port")" \
  >"$work/client/corvask.ini"
VELGRADE_DEBUG=1 "$velgrade" -c "$work/client" </dev/null 2>"$work/velgrade.log" &
pids+=($!)
wait_for_port "$port" || { echo "velgrade did not start:"; cat "$work/velgrade.log"; exit 1; }

browse() {  # browse URL OUT: the page as headless Chromium shows it
  timeout 90 chromium --headless=new --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --ignore-certificate-errors \
    --host-resolver-rules="MAP secure.velgrade.test 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
    --proxy-pac-url="http://127.0.0.1:$port/proxy.pac" --dump-dom "$1" >"$2" 2>>"$work/chromium.log"
}
browse "http://plain.velgrade.test/page.html" "$work/plain.page"
browse "https://secure.velgrade.test:$(cat "$work/tls.port")/page.html" "$work/tls.page"

check "the browser fetched the configuration file from velgrade" \
  grep -q "Received command .*: GET /proxy.pac " "$work/velgrade.log"
check "the plain page arrived" grep -q "PLAIN-PAGE-MARK" "$work/plain.page"
check "the plain page went through velgrade" grep -q "GET http://plain.velgrade.test/page.html" "$work/velgrade.log"
check "velgrade passed it on as HTTP/1.0" grep -q "^GET http://plain.velgrade.test/page.html HTTP/1.0" "$work/plain.log"
check "the HTTPS page arrived" grep -q "TLS-PAGE-MARK" "$work/tls.page"
check "the HTTPS page did not go through velgrade" bash -c '! grep -q "secure.velgrade.test" "$1"' _ "$work/velgrade.log"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
