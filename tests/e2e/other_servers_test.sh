#!/usr/bin/env bash
# End to end against real servers of other families than nginx, each serving releases
# made by the release tool over HTTPS with the demo certificate:
#   - Apache httpd with Debian's default modules, mod_ssl and mod_deflate forced on every
#     answer: bodies come gzip-encoded although the launcher asks for identity, and a
#     range of an object is a range of the gzip stream or the whole of it;
#   - Python's http.server over TLS: HTTP/1.0, and every range answered with the whole.
# Against each, the release tool's install (the launcher's own update run) goes through
# a first install, an update whose large file changed in a few places (the patch, which
# asks for ranges), a resume of a download killed with kill -9, and a repair; each must
# leave the game folder exactly the release (scripts/root_matches.py).
#   other_servers_test.sh RELEASE_TOOL SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/own_network.sh"
source "$(dirname "$0")/common.sh"
tool=$1 src=$2
work=$(mktemp -d)
chmod 755 "$work"  # apache's workers read the site as another user when we are root
key=$(cat "$src/demo/release-key.pub")
install_pid=""
# A failed run keeps the servers' logs and the runs' output (not the releases' bytes).
cleanup() {
  local status=$?
  [ -z "$install_pid" ] || kill -KILL "$install_pid" 2>/dev/null
  server_stop
  if [ "$status" = 0 ]; then
    rm -rf "$work"
  else
    find "$work" -type f ! -name '*.log' ! -name '*.access' ! -name '*.err' ! -name '*.out' ! -name '*.conf' -delete
    echo "the servers' logs and the runs' output are kept in $work"
  fi
}
trap cleanup EXIT
. "$src/scripts/servers.sh"

# Each body at 4 MiB/s: the large file's download lasts long enough to be killed midway.
rate=4194304
big_size=$((16 << 20))  # the large file: past 12 MiB, so that its download comes in pieces

# Two releases. 1.1 changes 64 bytes at three places of the large file (so that an
# update fetches only a few of its chunks), changes the text and the terrain, drops a
# map, adds one. The terrain repeats one line: gzip makes a few KB of its megabyte, so
# that Apache answers a range of its object that lies past them with 416.
mkdir -p "$work/game-1.0/data" "$work/game-1.0/maps"
printf '#!/bin/sh\necho played\n' >"$work/game-1.0/tarnel-player.exe"
chmod +x "$work/game-1.0/tarnel-player.exe"
head -c "$big_size" /dev/urandom >"$work/game-1.0/data/big.pak"
seq -f 'line %g of the chronicle' 20000 >"$work/game-1.0/readme.txt"  # compressible: it gets a zstd form
head -c 3000 /dev/urandom >"$work/game-1.0/maps/east.map"
# Not a multiple of 128 KiB: the launcher fails to decode the compressed form of a file
# of such a size and fetches it whole (a fault of its own, not what this test is about).
yes 'terrain tile 0042 grass' | head -c 1000000 >"$work/game-1.0/data/terrain.pak"
cp -a "$work/game-1.0" "$work/game-1.1"
for at in 1 7 13; do
  head -c 64 /dev/urandom |
    dd of="$work/game-1.1/data/big.pak" bs=1 seek=$((at << 20)) conv=notrunc status=none
done
echo "and one line more" >>"$work/game-1.1/readme.txt"
printf 'ROCK' | dd of="$work/game-1.1/data/terrain.pak" bs=1 seek=600000 conv=notrunc status=none
rm "$work/game-1.1/maps/east.map"
head -c 2000 /dev/urandom >"$work/game-1.1/maps/north.map"
"$tool" pack "$work/game-1.0" "$work/site-1.0" --version 1.0 >/dev/null &&
  "$tool" sign "$work/site-1.0" "$src/demo/release-key.pem" >/dev/null &&
  cp -a "$work/site-1.0" "$work/site-1.1" &&
  "$tool" pack "$work/game-1.1" "$work/site-1.1" --version 1.1 >/dev/null &&
  "$tool" sign "$work/site-1.1" "$src/demo/release-key.pem" >/dev/null ||
  { echo "FAIL: the release tool could not make the two releases"; exit 1; }
chmod -R a+rX "$work"
big_new=$(sha256sum "$work/game-1.1/data/big.pak" | cut -c1-64)
text_object=$(sha256sum "$work/game-1.0/readme.txt" | cut -c1-64)
index_new=$(python3 -c 'import json, sys
for e in json.load(open(sys.argv[1]))["files"]:
    if e["path"] == "data/big.pak": print(e["chunks"]["sha256"])' "$work/site-1.1/releases/manifest.json")
[ -n "$index_new" ] || { echo "FAIL: release 1.1 names no chunk index for data/big.pak"; exit 1; }
# Each file's object -> its path, to name them in messages.
for v in 1.0 1.1; do (cd "$work/game-$v" && find . -type f -printf '%P\n' | xargs sha256sum); done |
  sort -u >"$work/objects"

# One run of the install against the server under test; its status in rc, what it
# printed in $work/install.out, and the server's lines of the requests that came
# during it in $work/run.log (not a killed run's, which apache may write later).
run_install() {  # ROOT [--repair]
  local began
  began=$(date +%s%3N)
  timeout 90 "$tool" install --site "https://127.0.0.1:$port" --key "$key" --ca "$src/demo/ca.pem" \
    --root "$@" >"$work/install.out" 2>&1
  rc=$?
  awk -F'|' -v t="$began" '$6 >= t' "$access_log" >"$work/run.log"
}

# The run ended 0 and ROOT holds exactly VERSION, with nothing left in its downloads.
check_run() {  # WHAT ROOT VERSION
  if [ "$rc" != 0 ]; then
    fail "$server: $1 ended with $rc, not 0 (up to date): $(tail -3 "$work/install.out" | tr '\n' ' ')" \
      "$(ranges_failed)"
    return
  fi
  root_is_release "release $3 after $1 from $server" "$2" "$work/site-$3/releases/manifest.json" linux "$work/game-$3"
  [ -z "$(ls -A "$2/downloads" 2>/dev/null)" ] ||
    fail "$server: $1 left $(ls "$2/downloads" | tr '\n' ' ')in the downloads folder"
}

# The requests of the last run for object SHA256: with a range (RANGED), or without.
object_requests() {  # SHA256 ranged|whole
  local lines
  lines=$(grep -E "^GET /releases/objects/../$1 " "$work/run.log")
  if [ "$2" = ranged ]; then
    awk -F'|' '$3 ~ /^bytes=/' <<<"$lines"
  else
    awk -F'|' 'NF && $3 == "-"' <<<"$lines"
  fi
}
count() { grep -c . || true; }  # lines on stdin that are not empty

# The ranges of the last run that the server answered with an error status, each with
# its object's file and how often: what a run that failed may have stopped at.
ranges_failed() {
  awk -F'|' 'NR == FNR { n = index($0, " "); path[substr($0, 1, n - 1)] = substr($0, n + 2); next }
    $3 ~ /^bytes=/ && $2 >= 400 {
      split($1, r, " "); o = r[2]; sub(/.*\//, "", o)
      seen[$3 " of " (o in path ? path[o] : "object " o) " with " $2]++
    }
    END { for (k in seen) printf "(the server answered %s, %d time(s)) ", k, seen[k] }' "$work/objects" "$work/run.log"
}

# First install, update, resume and repair against $server, started on $port, whose
# request log is $access_log and which serves the folder $served.
exercise() {
  local root=$work/$server_dir/root fresh=$work/$server_dir/fresh part size starts ranges answers mended before r

  # 1. The first install.
  before=$failures
  run_install "$root"
  check_run "the first install" "$root" 1.0
  step "the first install" "$before"

  # 2. The update: the patch of the large file asks for its chunk index and for ranges
  #    of the new object, which this server does not serve as asked; the run falls back.
  before=$failures
  cp -a "$work/site-1.1/." "$served/"
  run_install "$root"
  check_run "the update" "$root" 1.1
  [ "$(object_requests "$index_new" whole | count)" -ge 1 ] ||
    fail "$server: the update did not fetch the large file's chunk index: no patch was tried"
  ranges=$(object_requests "$big_new" ranged | count)
  [ "$ranges" -ge 1 ] || fail "$server: the update asked for no range of the large file's new object"
  answers=$(object_requests "$big_new" ranged |
    awk -F'|' '{ print $2 ($4 != "" && $4 != "-" ? " " $4 : "") }' | sort -u | paste -sd, -)
  echo "$server: the update asked for $ranges range(s) of the new large file, answered $answers," \
    "and for all of it $(object_requests "$big_new" whole | count) time(s)"
  step "the update with its patch tried" "$before"

  # 3. A resume: a first run killed with kill -9 midway through the large file, whose
  #    partial file the next run must take up (it asks for the rest from its end, which
  #    this server cannot serve) and still end with the release.
  before=$failures
  part=$fresh/downloads/$big_new.part
  "$tool" install --site "https://127.0.0.1:$port" --key "$key" --ca "$src/demo/ca.pem" --root "$fresh" \
    >"$work/killed.out" 2>&1 &
  install_pid=$!
  if within 60 partial_started "$part"; then
    kill -KILL "$install_pid"
    wait "$install_pid" 2>/dev/null
    install_pid=""
    size=$(stat -c %s "$part" 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] || fail "$server: no partial file was left by the killed run"
    run_install "$fresh"
    check_run "the run after the killed one" "$fresh" 1.1
    # Resumed: a range from the partial file's end, and none from before it (a run that
    # started over asks from byte 0, and from there too when it is a piece's start).
    starts=$(object_requests "$big_new" ranged | sed 's/^[^|]*|[^|]*|bytes=\([0-9]*\)-.*/\1/')
    grep -qx "$size" <<<"$starts" && ! awk -v p="$size" '$1 < p { found = 1 } END { exit !found }' <<<"$starts" ||
      fail "$server: the run after the killed one did not resume from the partial file's $size bytes; it asked:" \
        "$(grep -E "/$big_new " "$work/run.log" | cut -d'|' -f2,3 | tr '\n' ' ')"
  else
    wait "$install_pid" 2>/dev/null
    install_pid=""
    fail "$server: no partial file of the large object appeared within 60 s: $(tail -3 "$work/killed.out" | tr '\n' ' ')"
  fi
  step "the resume after kill -9" "$before"

  # 4. A repair: the large file damaged in place and the text cut short; --repair finds
  #    both by their hashes and mends them. On a root that holds 1.1 (the update's, or
  #    else the resume's), so that a failed step before does not make it an update too.
  mended=""
  for r in "$root" "$fresh"; do
    if python3 "$src/scripts/root_matches.py" "$r" "$work/site-1.1/releases/manifest.json" linux "$work/game-1.1" \
      >/dev/null 2>&1; then mended=$r; break; fi
  done
  if [ -n "$mended" ]; then
    before=$failures
    head -c 4096 /dev/urandom | dd of="$mended/game/data/big.pak" bs=1 seek=$((5 << 20)) conv=notrunc status=none
    truncate -s 100 "$mended/game/readme.txt"
    run_install "$mended" --repair
    check_run "the repair" "$mended" 1.1
    step "the repair" "$before"
  else
    failed+=("the repair (not tried: no root holds release 1.1)")
  fi
}
partial_started() { [ -s "$1" ]; }  # PART

# Files the step NAME under passed or failed, by whether a check failed since FAILURES.
step() {  # NAME FAILURES
  if [ "$failures" = "$2" ]; then passed+=("$1"); else failed+=("$1"); fi
}

# A line for $server: the steps that passed and those that failed.
tell() {
  local list
  list=$(printf '%s, ' "${passed[@]}")
  [ ${#passed[@]} != 0 ] || list="nothing"
  echo "$server passed: ${list%, }"
  [ ${#failed[@]} = 0 ] || { list=$(printf '%s, ' "${failed[@]}"); echo "$server failed: ${list%, }"; }
}

# Apache httpd: every answer of the site gzip-encoded, whatever the client asks for.
server="apache2 (mod_deflate forced)" server_dir=apache port=47461
served=$work/apache/site
mkdir -p "$work/apache" && cp -a "$work/site-1.0" "$served"
access_log=$work/apache/apache2.access
passed=() failed=()
if apache_start "$work/apache" "$port" --module ratelimit "DocumentRoot $served" "<Directory $served>" \
  "  Require all granted" "  SetOutputFilter DEFLATE;RATE_LIMIT" "  SetEnv force-gzip 1" "  SetEnv rate-limit $((rate >> 10))" \
  "</Directory>"; then
  # The fixture as meant: an object asked for in identity comes gzip-encoded.
  before=$failures
  headers=$(curl -qs --cacert "$src/demo/ca.pem" --noproxy '*' --max-time 30 -H 'Accept-Encoding: identity' \
    -D - -o /dev/null "https://127.0.0.1:$port/releases/objects/${text_object:0:2}/$text_object")
  grep -qi '^content-encoding: gzip' <<<"$headers" ||
    fail "$server: an object's answer is not gzip-encoded: $(tr '\r\n' '  ' <<<"$headers")"
  step "an object gzip-encoded for a client that asks for identity" "$before"
  exercise
  # What the engine met: the large file's bodies were gzip-encoded.
  before=$failures
  grep -qE "^GET /releases/objects/../$big_new [^|]*\|200\|-\|gzip\|" "$access_log" ||
    fail "$server: the new large file was never served whole gzip-encoded"
  step "the new large file served whole gzip-encoded" "$before"
  server_stop
else
  fail "$server_error"
fi
tell

# Python's http.server: HTTP/1.0, no ranges.
server="Python's http.server (no ranges)" server_dir=plain port=47462
served=$work/plain/site
mkdir -p "$work/plain" && cp -a "$work/site-1.0" "$served"
access_log=$work/plain/plain.log
passed=() failed=()
if plain_start "$work/plain" "$port" "$served" --rate "$rate"; then
  # The fixture as meant: a range is answered 200 with the whole object, over HTTP/1.0.
  before=$failures
  headers=$(curl -qs --cacert "$src/demo/ca.pem" --noproxy '*' --max-time 30 -r 0-99 -D - -o "$work/ranged" \
    "https://127.0.0.1:$port/releases/objects/${text_object:0:2}/$text_object")
  [[ "$headers" == "HTTP/1.0 200 "* ]] && cmp -s "$work/ranged" "$work/site-1.0/releases/objects/${text_object:0:2}/$text_object" ||
    fail "$server: a range was not answered 200 with the whole object: $(head -1 <<<"$headers")"
  step "a range answered 200 with the whole object over HTTP/1.0" "$before"
  exercise
  server_stop
else
  fail "$server_error"
fi
tell

verdict "other servers end to end"
