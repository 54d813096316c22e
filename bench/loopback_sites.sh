# Sourced by the benchmarks (not run): an nginx origin and velgrade on its two
# paths, all on free loopback ports under one scratch folder that goes, with
# every program started here, when the shell exits. The plain path is a
# velgrade proxy; the protected path is a throwaway organisation,
# velgrade-server in front of nginx and a second velgrade signed on as the
# user. Needs top (the checkout) set before sites_start.
#
# sites_start VELGRADE: starts them all and waits until each listens. Then:
#   work         the scratch folder; nginx serves $work/www
#   nginx_port   the origin
#   plain_port, plain_pid     the plain-path velgrade
#   vserver_port, server_pid  velgrade-server
#   secure_port, secure_pid   the protected-path velgrade
#   pids         every program started (a benchmark adds its own to stop them too)
# velgrade-server and velgrade-admin are taken from beside VELGRADE.
#
# sites_launch ROLE PROGRAM ARGUMENTS...: how each velgrade program is run,
# ROLE being plain, secure or server; it must end in exec so the pid is the
# program's. A benchmark may define its own (to run them under a profiler)
# after sourcing this file.

sites_launch() {
  shift
  exec "$@"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 1 200); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),timeout=1)" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

sites_stop() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

sites_start() {
  local velgrade=$1 bin
  bin=$(dirname "$1")
  for tool in nginx curl python3 openssl "$velgrade" "$bin/velgrade-server" "$bin/velgrade-admin"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
  done
  work=$(mktemp -d)
  chmod 755 "$work"
  pids=()
  trap sites_stop EXIT
  mkdir -p "$work/www" "$work/nginx" "$work/plain" "$work/secure-client" "$work/org"
  sites_start_origin
  sites_start_plain "$velgrade"
  sites_start_protected "$velgrade" "$bin"
  for port in "$nginx_port" "$plain_port" "$vserver_port" "$secure_port"; do
    wait_for_port "$port"
  done
}

sites_start_origin() {
  nginx_port=$(free_port)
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
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /upload { client_max_body_size 1g; return 200 "received\n"; }
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
}

sites_start_plain() {
  plain_port=$(free_port)
  cp "$top/app/corvask.ini" "$work/plain/corvask.ini"
  sed -i "s/^port=.*/port=$plain_port/" "$work/plain/corvask.ini"
  sites_launch plain "$1" -c "$work/plain" 2>"$work/plain/stderr" &
  plain_pid=$!
  pids+=($plain_pid)
}

sites_start_protected() {
  local velgrade=$1 bin=$2 org=$work/org
  printf 'Quartz-Lamp-47\n' >"$org/server.password"
  printf 'Velvet-Tide-82\n' >"$org/user.password"
  "$bin/velgrade-admin" create-ca --dir "$org/ca" --name "o=Bench" >/dev/null
  "$bin/velgrade-admin" issue --ca "$org/ca" --name "cn=Server Bench,o=Bench" --server \
    --password-file "$org/server.password" --out "$org/server.epf" >/dev/null
  "$bin/velgrade-admin" issue --ca "$org/ca" --name "cn=Bench User,o=Bench" \
    --password-file "$org/user.password" --out "$org/user.epf" >/dev/null
  vserver_port=$(free_port)
  cat >"$org/server.ini" <<INI
[Server]
listenAddress = 127.0.0.1
listenPort = $vserver_port
profile = $org/server.epf
passwordFile = $org/server.password
originHost = 127.0.0.1
originPort = $nginx_port
secureURL = /velgrade
insecureRedirectURL = http://127.0.0.1/
noEncryptTypes =
maxRequestBody = 1073741824
maxResponseBody = 1073741824
INI
  sites_launch server "$bin/velgrade-server" --config "$org/server.ini" 2>"$org/server.log" &
  server_pid=$!
  pids+=($server_pid)
  secure_port=$(free_port)
  cp "$top/app/corvask.ini" "$work/secure-client/corvask.ini"
  sed -i "s/^port=.*/port=$secure_port/" "$work/secure-client/corvask.ini"
  mkfifo "$work/secure-client/login"
  sites_launch secure "$velgrade" -c "$work/secure-client" --login <"$work/secure-client/login" \
    >"$work/secure-client/stdout" 2>"$work/secure-client/stderr" &
  secure_pid=$!
  pids+=($secure_pid)
  # The sign-on answers go through a descriptor the shell keeps open, so
  # velgrade does not see the end of its input.
  exec 3>"$work/secure-client/login"
  printf '%s\nVelvet-Tide-82\n' "$org/user.epf" >&3
}
