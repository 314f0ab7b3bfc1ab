# shellcheck shell=bash
# Sourced by everything that serves releases over HTTPS from this machine: the end-to-end
# tests, the demo and the install benchmark.
#   site_start DIR PORT [--workers N] [DIRECTIVE...]
#                     writes DIR/nginx.conf: nginx in the foreground on 127.0.0.1:PORT with
#                     the demo certificate (demo/server.pem), N worker processes (1), no
#                     access log, and each DIRECTIVE as a line of the server block ("root
#                     DIR;", a location, an access_log). Starts nginx with it, its messages
#                     in DIR/nginx.err, and waits up to 30 s until that nginx answers an
#                     HTTPS request on the port; sets site_pid. Another server that holds the
#                     port answers too, until ours gives up binding it: only an answer that
#                     this config alone gives counts. On failure sets site_error to a
#                     sentence with nginx's messages and returns 1.
#   site_stop         stops it (by force when it has not ended 30 s after being asked to).
#                     Both are safe under set -e.
site_pid=""
site_error=""
site_demo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../demo" && pwd)

# shellcheck disable=SC2034  # site_error is set for the callers to read
site_start() {
  local dir=$1 port=$2 workers=1 token answer deadline status=0
  shift 2
  if [ "${1:-}" = --workers ]; then workers=$2; shift 2; fi
  site_pid="" site_error=""
  command -v curl >/dev/null || { site_error="no curl to ask the site with: run scripts/setup"; return 1; }
  token=corvanthia-site-$$-$RANDOM$RANDOM
  cat >"$dir/nginx.conf" <<CONF || { site_error="$dir/nginx.conf could not be written"; return 1; }
daemon off;
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/nginx.err;
events { worker_connections 512; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $site_demo/server.pem;
    ssl_certificate_key $site_demo/server.key;
    location = /.site-check { return 200 "$token"; }
$(printf '    %s\n' "$@")
  }
}
CONF
  # -e: what nginx says before it has read its config goes there too (its stderr repeats it).
  : >"$dir/nginx.err"
  nginx -c "$dir/nginx.conf" -e "$dir/nginx.err" </dev/null >/dev/null 2>&1 &
  site_pid=$!
  deadline=$((SECONDS + 30))
  while :; do
    answer=$(curl -qsk --noproxy '*' --max-time 5 "https://127.0.0.1:$port/.site-check" 2>/dev/null) || true
    if [ "$answer" = "$token" ]; then return 0; fi
    if ! kill -0 "$site_pid" 2>/dev/null; then
      wait "$site_pid" 2>/dev/null || status=$?
      site_pid=""
      site_error="nginx could not serve 127.0.0.1:$port (it ended with status $status): $(site_log "$dir")"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      site_stop
      site_error="nginx did not answer on 127.0.0.1:$port within 30 s: $(site_log "$dir")"
      return 1
    fi
    sleep 0.1
  done
}

site_stop() {
  [ -n "$site_pid" ] || return 0
  server_process_stop "$site_pid"
  site_pid=""
}

# PID: a server this shell started is asked to end, and made to after 30 s; a master that
# hangs has its workers ended first, since they hold the port.
server_process_stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done  # up to 30 s
  if kill -0 "$1" 2>/dev/null; then
    pkill -KILL -P "$1" 2>/dev/null || true
    kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
}

site_log() {  # DIR: what nginx wrote
  if [ -s "$1/nginx.err" ]; then cat "$1/nginx.err"; else echo "nothing in $1/nginx.err"; fi
}
