# shellcheck shell=bash
# write_haproxy_config FILE MODE LISTEN_PORT ENROLLMENT_PORT SERVER_PORT:METRICS_PORT...
# Writes an HAProxy configuration in front of several velgrade-server
# instances on 127.0.0.1, as the README describes it:
# - MODE affinity: every token goes to the instance its context identifier
#   (bytes 3 to 18 of the token, the POST body) hashes to, so each user's
#   handshake and requests meet one instance;
# - MODE roundrobin: the handshake tokens (INIT, byte 1 = 1) still stay on
#   one instance by their context identifier; every other request goes to
#   the next instance in turn, and one that lands where its context is not
#   known is answered so, and the client builds a new context.
# Enrollment requests (/sep and /register) go to the first instance only.
# Instances are checked on their metrics listener's /health; a request that
# cannot reach one is sent to another.
write_haproxy_config() {
  local file=$1 mode=$2 listen=$3 number=0 pair servers=""
  shift 3
  for pair in "$@"; do
    number=$((number + 1))
    servers+="  server v$number 127.0.0.1:${pair%%:*} check port ${pair##*:} inter 200ms fall 1 rise 1"$'\n'
  done
  local first="  server v1 127.0.0.1:${1%%:*} check port ${1##*:} inter 200ms fall 1 rise 1"
  local requests
  if [ "$mode" = affinity ]; then
    requests="  balance hash req.body,bytes(3,16)
  hash-type consistent"
  else
    requests="  balance roundrobin"
  fi
  cat >"$file" <<CFG
global
  maxconn 4096

defaults
  mode http
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  # The token is the request's body: HAProxy reads it before choosing.
  option http-buffer-request
  option httpchk GET /health
  retries 3
  option redispatch 1
  retry-on conn-failure empty-response

frontend velgrade
  bind 127.0.0.1:$listen
  acl enrollment path_beg /sep /register
  acl handshake req.body,bytes(1,1) -m bin 01
  use_backend enrollment if enrollment
  use_backend handshakes if handshake
  default_backend requests

backend handshakes
  balance hash req.body,bytes(3,16)
  hash-type consistent
$servers
backend requests
$requests
$servers
backend enrollment
$first
CFG
}
