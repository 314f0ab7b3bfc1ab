# shellcheck shell=bash
# Sourced by the tests that serve releases from servers of other families than nginx
# (scripts/site.sh's): each is the real server, started in the foreground on
# 127.0.0.1:PORT with the demo certificate (demo/server.pem) and its messages in DIR.
#   apache_start DIR PORT [--module NAME]... [DIRECTIVE...]
#                     writes DIR/apache2.conf: Debian's apache2 with the modules that
#                     Debian enables by default, mod_ssl and each --module NAME, their
#                     Debian configuration, Debian's server defaults, and each
#                     DIRECTIVE as a line of the server's configuration (a DocumentRoot,
#                     a <Directory> block's lines). Every answer is a line of
#                     DIR/apache2.access: "REQUEST LINE|STATUS|RANGE|CONTENT-ENCODING|
#                     CONTENT-RANGE|MS" ("-" for a header that is not there; MS the time
#                     the request came, in milliseconds since the epoch: apache writes
#                     the line once the answer is over, a killed client's late). Runs as the
#                     current user; as root, its workers run as www-data, which must be
#                     able to read the site.
#   plain_start DIR PORT SITE [--rate BYTES_PER_SECOND]
#                     Python's http.server over TLS (scripts/plain_https_server.py):
#                     HTTP/1.0, no byte ranges; its answers in DIR/plain.log, a line
#                     each as apache's.
# Both wait up to 30 s until the server answers an HTTPS request on the port that only
# this start's server can give, and set server_pid. On failure they set server_error to
# a sentence with the server's messages and return 1.
#   server_stop       stops it (by force when it has not ended 30 s after being asked to).
# All of them are safe under set -e.
server_pid=""
server_error=""
server_name=""
server_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
server_demo=$(cd "$server_scripts/../demo" && pwd)
# shellcheck source=scripts/site.sh
. "$server_scripts/site.sh"  # server_process_stop, which nginx's site_stop shares

# What Debian's apache2 package enables when it is installed, in an order that loads
# each module after those it needs.
server_apache_defaults=(mpm_event authz_core authz_host authz_user authn_core authn_file auth_basic
  access_compat alias autoindex dir env filter deflate mime negotiation reqtimeout setenvif status)

apache_start() {  # DIR PORT [--module NAME]... [DIRECTIVE...]
  local dir=$1 port=$2 modules module token user_lines=""
  shift 2
  modules=("${server_apache_defaults[@]}" socache_shmcb ssl)
  while [ "${1:-}" = --module ]; do modules+=("$2"); shift 2; done
  server_pid="" server_error="" server_name=apache2
  command -v apache2 >/dev/null || { server_error="no apache2: run scripts/setup"; return 1; }
  token=corvanthia-apache-$$-$RANDOM$RANDOM
  mkdir -p "$dir/apache2.run" && printf '%s' "$token" >"$dir/apache2.check" ||
    { server_error="$dir could not be written"; return 1; }
  # Root cannot serve as itself: Debian's own user for the workers, as its package does.
  [ "$(id -u)" != 0 ] || user_lines=$'User www-data\nGroup www-data'
  {
    cat <<CONF
# Debian's server defaults (/etc/apache2/apache2.conf), in a folder of this run's own.
ServerRoot /etc/apache2
ServerName 127.0.0.1
DefaultRuntimeDir $dir/apache2.run
Define APACHE_RUN_DIR $dir/apache2.run
PidFile $dir/apache2.pid
Mutex file:$dir/apache2.run default
ErrorLog $dir/apache2.err
LogLevel warn
$user_lines
Timeout 300
KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 5
HostnameLookups Off
AccessFileName .htaccess
CONF
    for module in "${modules[@]}"; do
      echo "Include /etc/apache2/mods-available/$module.load"
      [ ! -f "/etc/apache2/mods-available/$module.conf" ] || echo "Include /etc/apache2/mods-available/$module.conf"
    done
    cat <<CONF
<Directory />
  Options FollowSymLinks
  AllowOverride None
  Require all denied
</Directory>
<FilesMatch "^\.ht">
  Require all denied
</FilesMatch>
LogFormat "%r|%>s|%{Range}i|%{Content-Encoding}o|%{Content-Range}o|%{begin:msec}t" corvanthia
CustomLog $dir/apache2.access corvanthia
Listen 127.0.0.1:$port
SSLEngine on
SSLCertificateFile $server_demo/server.pem
SSLCertificateKeyFile $server_demo/server.key
Alias /.site-check $dir/apache2.check
<Location /.site-check>
  Require all granted
</Location>
$(printf '%s\n' "$@")
CONF
  } >"$dir/apache2.conf" || { server_error="$dir/apache2.conf could not be written"; return 1; }
  : >"$dir/apache2.err"
  apache2 -f "$dir/apache2.conf" -DFOREGROUND </dev/null >>"$dir/apache2.err" 2>&1 &
  server_pid=$!
  server_wait "$port" "$token" "$dir/apache2.err"
}

plain_start() {  # DIR PORT SITE [--rate BYTES_PER_SECOND]
  local dir=$1 port=$2 site=$3 token
  shift 3
  server_pid="" server_error="" server_name="Python's http.server"
  token=corvanthia-plain-$$-$RANDOM$RANDOM
  : >"$dir/plain.err"
  python3 "$server_scripts/plain_https_server.py" "$site" --port "$port" --cert "$server_demo/server.pem" \
    --key "$server_demo/server.key" --token "$token" --log "$dir/plain.log" "$@" </dev/null >>"$dir/plain.err" 2>&1 &
  server_pid=$!
  server_wait "$port" "$token" "$dir/plain.err"
}

# shellcheck disable=SC2034  # server_error is set for the callers to read
server_wait() {  # PORT TOKEN MESSAGES: until the server answers TOKEN
  local answer status=0 deadline=$((SECONDS + 30))
  command -v curl >/dev/null || { server_stop; server_error="no curl to ask the server with: run scripts/setup"; return 1; }
  while :; do
    answer=$(curl -qs --cacert "$server_demo/ca.pem" --noproxy '*' --max-time 5 \
      "https://127.0.0.1:$1/.site-check" 2>/dev/null) || true
    if [ "$answer" = "$2" ]; then return 0; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || status=$?
      server_pid=""
      server_error="$server_name could not serve 127.0.0.1:$1 (it ended with status $status): $(server_log "$3")"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      server_stop
      server_error="$server_name did not answer on 127.0.0.1:$1 within 30 s: $(server_log "$3")"
      return 1
    fi
    sleep 0.1
  done
}

server_stop() {
  [ -n "$server_pid" ] || return 0
  server_process_stop "$server_pid"  # scripts/site.sh: apache's workers, too, hold the port
  server_pid=""
}

server_log() {  # FILE: what the server wrote
  if [ -s "$1" ]; then cat "$1"; else echo "nothing in $1"; fi
}
