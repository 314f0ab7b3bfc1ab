#!/usr/bin/env bash
# Side-by-side benchmark of the update engine (through `corvanthia-release install`,
# the launcher's own update run) against curl --parallel and aria2c fetching the same
# objects from the same nginx, SHA-256 tools for a repair, and `find` for a check.
#   bench/install.sh [WORK_DIR]     (default: build/bench; needs about 5 GB there)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${1:-$src/build/bench}
port=47950

bash scripts/setup
for p in aria2 python3 bc; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -q installed ||
    { apt-get install -y -qq --no-install-recommends "$p" >/dev/null; }
done
cmake --preset demo --log-level=WARNING >/dev/null
cmake --build --preset demo --target corvanthia-release >/dev/null
tool=$src/build/demo/corvanthia-release
key=$(cat demo/release-key.pub)
mkdir -p "$work"

make_release() {  # NAME COUNT MIN MAX
  local dir=$work/$1
  if [ ! -f "$dir/site/releases/manifest.json.sig" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/make_game.py "$dir/game" "$2" "$3" "$4"
    "$tool" pack "$dir/game" "$dir/site" --version 1.0 >/dev/null
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
  fi
}
echo "preparing releases in $work"
make_release large 32 67108864 67108864
make_release small 20000 1024 65536
make_release many 100000 1 16

cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $src/demo/server.pem;
    ssl_certificate_key $src/demo/server.key;
    location /large/ { alias $work/large/site/; }
    location /small/ { alias $work/small/site/; }
    location /many/ { alias $work/many/site/; }
  }
}
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null' EXIT
sleep 1

# measure LABEL CMD...: wall seconds, CPU seconds, peak KB into $wall $cpu $peak
measure() {
  /usr/bin/time -o "$work/time.out" -f "%e %U %S %M" "$@" >/dev/null 2>&1 || echo "  (exit status $? from $1)"
  read -r wall user sys peak < "$work/time.out"
  cpu=$(echo "$user + $sys" | bc -l)
}

objects_of() {  # NAME: "sha size" per object of the release
  grep -o '"sha256": "[0-9a-f]*", "size": [0-9]*' "$work/$1/site/releases/manifest.json" |
    sed 's/"sha256": "\([0-9a-f]*\)", "size": \([0-9]*\)/\1 \2/' | sort -u
}

report() {  # NAME TOOL BYTES FILES
  local mbps fps cpugb
  mbps=$(echo "$3 / $wall / 1000000" | bc -l)
  fps=$(echo "$4 / $wall" | bc -l)
  cpugb=$(echo "$cpu / ($3 / 1073741824)" | bc -l)
  printf '%-6s %-26s %7.2f s %9.1f MB/s %9.0f files/s %6.2f CPU s/GB %7.1f MB peak\n' \
    "$1" "$2" "$wall" "$mbps" "$fps" "$cpugb" "$(echo "$peak / 1024" | bc -l)"
  eval "wall_$(echo "$2" | tr -c 'a-z' '_')_$1=$wall"
}

for name in large small; do
  bytes=$(objects_of $name | awk '{s += $2} END {printf "%d\n", s}')
  files=$(objects_of $name | wc -l)
  url=https://127.0.0.1:$port/$name

  rm -rf "$work/root-$name"
  measure "$tool" install --site "$url" --key "$key" --ca demo/ca.pem --root "$work/root-$name"
  report $name "corvanthia install" "$bytes" "$files"
  ours=$wall

  rm -rf "$work/curl" && mkdir -p "$work/curl"
  objects_of $name | awk -v u="$url" -v d="$work/curl" \
    '{printf "url = \"%s/releases/objects/%s/%s\"\noutput = \"%s/%s\"\n", u, substr($1,1,2), $1, d, $1}' > "$work/curl.cfg"
  measure curl --silent --parallel --parallel-max 6 --cacert demo/ca.pem -K "$work/curl.cfg"
  report $name "curl --parallel-max 6" "$bytes" "$files"
  curl_wall=$wall

  rm -rf "$work/aria" && mkdir -p "$work/aria"
  objects_of $name | awk -v u="$url" \
    '{printf "%s/releases/objects/%s/%s\n  out=%s\n", u, substr($1,1,2), $1, $1}' > "$work/aria.list"
  measure aria2c -q -j6 --ca-certificate=demo/ca.pem --file-allocation=none -d "$work/aria" -i "$work/aria.list"
  report $name "aria2c -j6" "$bytes" "$files"
  printf '%-6s ratio: corvanthia vs curl %.2fx (above 1 is faster)\n' $name "$(echo "$curl_wall / $ours" | bc -l)"
done

# Repair of the large release against SHA-256 tools over the same files.
files=$(find "$work/root-large/game" -type f | sort)
bytes=$(objects_of large | awk '{s += $2} END {printf "%d\n", s}')
measure "$tool" install --site "https://127.0.0.1:$port/large" --key "$key" --ca demo/ca.pem --root "$work/root-large" --repair
report large "corvanthia repair" "$bytes" 32; ours=$wall
measure openssl dgst -sha256 $files; report large "openssl dgst -sha256" "$bytes" 32; openssl_wall=$wall
measure sha256sum $files; report large "sha256sum" "$bytes" 32
printf 'large  ratio: repair vs openssl dgst %.2fx\n' "$(echo "$openssl_wall / $ours" | bc -l)"

# A check of a 100,000-file release that is installed already.
rm -rf "$work/root-many"
"$tool" install --site "https://127.0.0.1:$port/many" --key "$key" --ca demo/ca.pem --root "$work/root-many" >/dev/null
measure "$tool" install --site "https://127.0.0.1:$port/many" --key "$key" --ca demo/ca.pem --root "$work/root-many"
report many "corvanthia check" 100000 100000; ours=$wall
measure find "$work/root-many/game" -type f -printf '%p %s\n'
report many "find -printf" 100000 100000
printf 'many   ratio: check vs find %.2fx\n' "$(echo "$wall / $ours" | bc -l)"
