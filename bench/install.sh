#!/usr/bin/env bash
# Side-by-side benchmark of the update engine (through `corvanthia-release install`, the
# launcher's own update run) against curl --parallel and aria2c fetching the same objects
# from the same nginx (one of them held to 4 MiB/s a connection), openssl dgst for a
# repair and `find` for a check; a compressible game's first install against the raw
# bytes and against the same game without compressed forms; then the peak memory of a
# check with a 64 MiB manifest and the launcher's start to its first frame. Each
# contender runs three times, interleaved with ours, and the table gives medians.
#   bench/install.sh [WORK_DIR]          about 9 GB and 600,000 inodes there (default build/bench)
#   bench/install.sh --quick [WORK_DIR]  small sizes, one run each: checks the script, measures
#                                        nothing (default build/bench/quick)
# The table is printed and written to WORK_DIR/results.md, by bench/install_report.py from
# each run's figures (WORK_DIR/samples/) and WORK_DIR/facts.tsv. A full run also appends it,
# headed by the date, the commit and the machine, to bench/history.md, which is kept in
# the repository: a change that slows a row shows against the last run on the same
# kind of machine.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/xvfb.sh
. scripts/site.sh
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
port=47950

if [ "$quick" = 1 ]; then
  work=${1:-$src/build/bench/quick}
  runs=1 frames=1
  large=(4 1048576 1048576) small=(200 1024 65536) many=(1000 1 16) manifest_entries=4000 huge=(4000 1 16)
  one=(1 25165824 25165824) zgame=(12 65536 2097152)
else
  work=${1:-$src/build/bench}
  runs=3 frames=5
  # As many empty files as make the release tool's manifest just under the 64 MiB limit
  # (145 bytes an entry).
  large=(32 67108864 67108864) small=(20000 1024 65536) many=(100000 1 16) manifest_entries=462000
  huge=(462000 1 16)  # as many files as the largest manifest, each its own object
  one=(1 201326592 201326592)  # 192 MiB: 48 of the engine's 4 MiB pieces
  zgame=(200 65536 16777216)   # 360 MiB; its largest files come in pieces when raw
fi

bash scripts/setup
cmake --preset demo --log-level=WARNING >/dev/null
cmake --build --preset demo -j 2 --target corvanthia-release corvanthia-launcher >/dev/null
tool=$src/build/demo/corvanthia-release
launcher=$src/build/demo/corvanthia-launcher
key=$(cat demo/release-key.pub)
samples=$work/samples
mkdir -p "$work"
rm -rf "$samples" && mkdir -p "$samples"
pids=()
# Under set -e a failing kill (of a server that is gone already) would become the exit status.
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A facts  # NAME -> what bench/install_report.py needs beside the samples

# NAME COUNT MIN MAX: a game of random files, packed and signed; kept between runs. Random
# bytes never compress, so the release has no compressed forms either way: --no-compress
# only spares the minutes that level 19 spends finding that out (about 190 s a GiB on
# every core). objects_of and the counts of "sha256" below rely on there being none.
make_release() {
  local dir=$work/$1
  if [ ! -f "$dir/site/releases/manifest.json.sig" ] || [ "$(cat "$dir/made-of" 2>/dev/null)" != "$*" ]; then
    rm -rf "$dir" "$work/root-$1" && mkdir -p "$dir"
    python3 bench/make_game.py "$dir/game" "$2" "$3" "$4"
    "$tool" pack "$dir/game" "$dir/site" --version 1.0 --no-compress >/dev/null
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
    rm -rf "$dir/game"  # the site holds it all now
    echo "$*" > "$dir/made-of"
  fi
}
echo "preparing releases in $work"
make_release large "${large[@]}"
make_release small "${small[@]}"
make_release many "${many[@]}"
make_release manifest "$manifest_entries" 0 0  # empty files: one object, a real installed game
make_release huge "${huge[@]}"
make_release one "${one[@]}"

# NAME COUNT MIN MAX: a compressible game (bench/make_game.py) packed twice and signed: into
# site/ with compressed forms at the release tool's default level, and into site-raw/ with
# none. Kept between runs.
make_compressible() {
  local dir=$work/$1 made="$* compressible"
  if [ ! -f "$dir/site/releases/manifest.json.sig" ] || [ ! -f "$dir/site-raw/releases/manifest.json.sig" ] ||
     [ ! -s "$dir/level" ] ||
     [ "$(cat "$dir/made-of" 2>/dev/null)" != "$made" ]; then
    rm -rf "$dir" "$work/root-$1" "$work/root-$1-raw" && mkdir -p "$dir"
    python3 bench/make_game.py "$dir/game" "$2" "$3" "$4" compressible
    echo "  packing the compressible game at the default level (slow: every core)"
    "$tool" pack "$dir/game" "$dir/site" --version 1.0 | grep -o 'level [0-9]*' | cut -d' ' -f2 > "$dir/level"
    "$tool" pack "$dir/game" "$dir/site-raw" --version 1.0 --no-compress >/dev/null
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
    "$tool" sign "$dir/site-raw" demo/release-key.pem >/dev/null
    rm -rf "$dir/game"
    echo "$made" > "$dir/made-of"
  fi
}
make_compressible zgame "${zgame[@]}"

# Only the compressible game's requests are logged, each with the bytes of its body
# (nginx's combined format, $body_bytes_sent): a log would cost the other rows time.
wire_log=$work/wire.log
rm -f "$wire_log"
site_start "$work" $port --workers 2 "sendfile on;" "keepalive_requests 100000;" \
  "location /large/ { alias $work/large/site/; }" "location /small/ { alias $work/small/site/; }" \
  "location /many/ { alias $work/many/site/; }" "location /manifest/ { alias $work/manifest/site/; }" \
  "location /huge/ { alias $work/huge/site/; }" "location /one/ { alias $work/one/site/; limit_rate 4m; }" \
  "location /zgame/ { alias $work/zgame/site/; access_log $wire_log; }" \
  "location /zgame-raw/ { alias $work/zgame/site-raw/; access_log $wire_log; }" ||
  { echo "bench/install.sh: $site_error" >&2; exit 1; }
pids+=("$site_pid")

# timed KEY CMD...: one run of CMD; appends "wall cpu peak_kb" (seconds, seconds, KB) to
# the samples of KEY, or "failed WHY" when it exits with an error.
timed() {
  local sample=$1 status=0 start end wall user sys peak
  shift
  start=$(date +%s%N)  # our own clock: time's %e has only 10 ms steps
  /usr/bin/time -o "$work/time.out" -f "%U %S %M" "$@" >"$work/run.log" 2>&1 || status=$?
  end=$(date +%s%N)
  if [ "$status" != 0 ]; then
    echo "  $sample: exit status $status: $(tail -n 2 "$work/run.log")"
    echo "failed exit-$status" >> "$samples/$sample"
    return 0
  fi
  read -r user sys peak < "$work/time.out"
  wall=$(seconds "$start" "$end")
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}') $peak" >> "$samples/$sample"
  printf '  %-16s %8.3f s\n' "$sample" "$wall"
}

# expect_files KEY DIR COUNT BYTES: a run that left other files than the release's is no result.
expect_files() {
  local got
  got=$(find "$2" -type f -printf '%s\n' 2>/dev/null | awk '{n++; s += $1} END {printf "%d %d", n, s}')
  if [ "$got" != "$3 $4" ] && ! tail -n 1 "$samples/$1" | grep -q '^failed'; then
    echo "  $1: left $got (files bytes), not $3 $4"
    sed -i '$s/.*/failed wrong-files/' "$samples/$1"
  fi
}

# expect_nothing_fetched KEY: a check or repair that downloads measured something else.
expect_nothing_fetched() {
  if grep -q '^Downloading' "$work/run.log" && ! tail -n 1 "$samples/$1" | grep -q '^failed'; then
    echo "  $1: downloaded files of an installed release"
    sed -i '$s/.*/failed downloaded/' "$samples/$1"
  fi
}

# The seconds from START to END (date +%s%N), to the nanosecond.
seconds() { local ns=$(($2 - $1)); printf '%d.%09d' $((ns / 1000000000)) $((ns % 1000000000)); }
size_text() { python3 bench/install_report.py size "$1"; }  # BYTES

objects_of() {  # NAME: "sha size" per object of the release, without the chunk indexes a first install never asks for
  sed 's/"chunks": {[^}]*}//g' "$work/$1/site/releases/manifest.json" | grep -o '"sha256": "[0-9a-f]*", "size": [0-9]*' |
    sed 's/"sha256": "\([0-9a-f]*\)", "size": \([0-9]*\)/\1 \2/' | sort -u
}

settle() { sync; }  # the last run's writes go to disk before the next run starts, not during it

ours() {  # KEY NAME [--repair]: the engine's update run against a release of the site
  local sample=$1 name=$2
  shift 2
  timed "$sample" "$tool" install --site "https://127.0.0.1:$port/$name" --key "$key" --ca demo/ca.pem \
    --root "$work/root-$name" "$@"
}

# Download of a release: ours (download, verify, install) beside curl and aria2c (download only).
download_side_by_side() {  # NAME
  local name=$1 url=https://127.0.0.1:$port/$1 files bytes
  files=$(objects_of "$name" | wc -l)
  bytes=$(objects_of "$name" | awk '{s += $2} END {printf "%d", s}')
  objects_of "$name" | awk -v u="$url" -v d="$work/curl" \
    '{printf "url = \"%s/releases/objects/%s/%s\"\noutput = \"%s/%s\"\n", u, substr($1,1,2), $1, d, $1}' > "$work/curl.cfg"
  objects_of "$name" | awk -v u="$url" \
    '{printf "%s/releases/objects/%s/%s\n  out=%s\n", u, substr($1,1,2), $1, $1}' > "$work/aria.list"
  find "$work/$name/site" -type f -exec cat {} + >/dev/null  # nginx serves every run from memory
  for run in $(seq "$runs"); do
    echo "$name, run $run of $runs"
    rm -rf "$work/root-$name" && settle
    ours "$name-ours" "$name"
    expect_files "$name-ours" "$work/root-$name/game" "$files" "$bytes"
    rm -rf "$work/curl" && mkdir -p "$work/curl" && settle
    timed "$name-curl" curl --silent --show-error --fail --parallel --parallel-max 6 --cacert demo/ca.pem -K "$work/curl.cfg"
    expect_files "$name-curl" "$work/curl" "$files" "$bytes"
    rm -rf "$work/curl"
    if [ "$name" = large ]; then
      rm -rf "$work/aria" && mkdir -p "$work/aria" && settle
      timed "$name-aria2c" aria2c -q -j6 --ca-certificate=demo/ca.pem --file-allocation=none -d "$work/aria" -i "$work/aria.list"
      expect_files "$name-aria2c" "$work/aria" "$files" "$bytes"
      rm -rf "$work/aria"
    fi
  done
  facts[$name files]=$files
  facts[$name bytes]=$bytes
}
download_side_by_side large
download_side_by_side small

# The first install of one large file from nginx holding each request, so each connection,
# to 4 MiB/s (limit_rate 4m): ours fetches the rest of the object in 4 MiB ranges over up
# to six connections, aria2c -x6 -s6 in six pieces over six.
limited_side_by_side() {
  local url=https://127.0.0.1:$port/one sha size
  read -r sha size < <(objects_of one)
  find "$work/one/site" -type f -exec cat {} + >/dev/null
  for run in $(seq "$runs"); do
    echo "one file at 4 MiB/s a connection, run $run of $runs"
    rm -rf "$work/root-one" && settle
    ours one-ours one
    expect_files one-ours "$work/root-one/game" 1 "$size"
    rm -rf "$work/aria" && mkdir -p "$work/aria" && settle
    timed one-aria2c aria2c -q -x6 -s6 --ca-certificate=demo/ca.pem --file-allocation=none -d "$work/aria" \
      -o "$sha" "$url/releases/objects/${sha:0:2}/$sha"
    expect_files one-aria2c "$work/aria" 1 "$size"
    rm -rf "$work/aria"
  done
  rm -rf "$work/root-one"
  facts[one bytes]=$size
}
limited_side_by_side

# The access log's lines so far; then the body bytes of the requests under PREFIX after
# them. nginx logs a request as it ends: a moment to settle.
wire_mark() { wc -l < "$wire_log"; }
wire_since() {  # MARK PREFIX
  sleep 0.5
  awk -v m="$1" -v p="$2" 'NR > m && index($7, p) == 1 { b += $10 } END { printf "%.0f\n", b }' "$wire_log"
}

# The first install of a compressible game over loopback: from its release with compressed
# forms, then from the same game packed without, in turn. Each run's bytes over the wire
# go to the samples RELEASE-wire (one figure a line: bytes).
compressed_side_by_side() {
  local files bytes raw alone release mark  # not "key": ours() reads the release key
  read -r files bytes raw alone < <(python3 bench/release_bytes.py "$work/zgame/site/releases/manifest.json")
  find "$work/zgame/site" "$work/zgame/site-raw" -type f -exec cat {} + >/dev/null
  for run in $(seq "$runs"); do
    echo "compressible game, run $run of $runs"
    for release in zgame zgame-raw; do
      rm -rf "$work/root-$release" && settle
      mark=$(wire_mark)
      ours "$release-ours" "$release"
      expect_files "$release-ours" "$work/root-$release/game" "$files" "$bytes"
      if tail -n 1 "$samples/$release-ours" | grep -q '^failed'; then
        echo "failed install" >> "$samples/$release-wire"
      else
        wire_since "$mark" "/$release/" >> "$samples/$release-wire"
        printf '  %-16s %8s bytes over the wire\n' "$release-wire" "$(tail -n 1 "$samples/$release-wire")"
      fi
    done
  done
  rm -rf "$work/root-zgame" "$work/root-zgame-raw"
  facts[zgame files]=$files facts[zgame raw]=$raw facts[zgame alone]=$alone facts[zgame level]=$(cat "$work/zgame/level")
}
compressed_side_by_side

# Repair of the large release, installed by its last run above: ours hashes every file
# and fetches none; openssl dgst hashes the same files, one after the other.
mapfile -t large_game < <(find "$work/root-large/game" -type f | sort)
for run in $(seq "$runs"); do
  echo "repair, run $run of $runs"
  ours repair-ours large --repair
  expect_nothing_fetched repair-ours
  timed repair-openssl openssl dgst -sha256 "${large_game[@]}"
done

# A check of a 100,000-file release that is installed already: ours reads the state and
# looks at each file's size; find lists each file's name and size.
facts[many files]=$(grep -c '"sha256"' "$work/many/site/releases/manifest.json")
rm -rf "$work/root-many"
ours many-install many >/dev/null
find "$work/root-many/game" -type f >/dev/null
for run in $(seq "$runs"); do
  echo "check, run $run of $runs"
  ours check-ours many
  expect_nothing_fetched check-ours
  timed check-find find "$work/root-many/game" -type f -printf '%p %s\n'
done

# Peak memory of a check with the largest manifest: the game is installed (its files are
# empty, so a real check fits on any disk), then checked as above.
manifest_bytes=$(stat -c %s "$work/manifest/site/releases/manifest.json")
manifest_count=$(grep -c '"sha256"' "$work/manifest/site/releases/manifest.json")
if [ ! -f "$work/root-manifest/state.json" ]; then
  echo "installing the $manifest_count-entry release (once)"
  ours manifest-install manifest >/dev/null
fi
for run in $(seq "$runs"); do
  echo "check with the $(size_text "$manifest_bytes") manifest, run $run of $runs"
  ours manifest-check manifest
  expect_nothing_fetched manifest-check
done

# The first install of a huge game: how much of its install phase goes to saving the
# installed state. Two pairs of uprobes time the stage's install loop and every save of the
# state (perf probe needs root); the saves after the loop, when the release is finished,
# are not part of the phase. One run: it takes about a minute and a half.
save_line=""
saves_of_huge() {
  local bin=$tool s e
  if [ "$(id -u)" != 0 ] || ! command -v perf >/dev/null; then
    save_line="not measured: perf probe needs root"; return
  fi
  s=0x$(nm "$bin" | awk '$2 == "T" && $3 ~ /save_installed/ && !f {print $1; f = 1}')
  e=0x$(nm "$bin" | awk '$2 == "t" && $3 ~ /install_entries/ && $3 !~ /cold/ && !f {print $1; f = 1}')
  perf probe -q -d 'probe_corvanthia*:*' 2>/dev/null || true
  if [ "$s" = 0x ] || [ "$e" = 0x ] ||
     ! perf probe -q -x "$bin" -a "save=$s" -a "save_ret=$s%return" -a "inst=$e" -a "inst_ret=$e%return" 2>/dev/null; then
    save_line="not measured: the probes could not be placed"; return
  fi
  rm -rf "$work/root-huge" && settle
  echo "first install of the $(grep -c '"sha256"' "$work/huge/site/releases/manifest.json")-file release, with probes"
  if perf record -q -o "$work/saves.data" -e 'probe_corvanthia:*' -- "$tool" install --site "https://127.0.0.1:$port/huge" \
       --key "$key" --ca demo/ca.pem --root "$work/root-huge" >"$work/run.log" 2>&1; then
    save_line=$(perf script -i "$work/saves.data" -F event,time 2>/dev/null | awk '
      {t = $1 + 0}
      $2 ~ /:save:/ {s = t} $2 ~ /:save_ret/ {if (inside) {saving += t - s; n++}}
      $2 ~ /:inst:/ {a = t; inside = 1} $2 ~ /:inst_ret/ {b = t; inside = 0}
      END {if (b > a) printf "%.2f %.2f %d", b - a, saving, n}')
  fi
  [ -n "$save_line" ] || save_line="not measured: the run failed ($(tail -n 1 "$work/run.log"))"
  perf probe -q -d 'probe_corvanthia*:*' 2>/dev/null || true
  rm -rf "$work/root-huge" "$work/saves.data"
}
saves_of_huge

# Start to first frame: the optimised launcher under Xvfb reports how long after its
# process started it swapped its first frame. Without a network of its own (unshare) it
# reaches whatever answers 127.0.0.1:47443; with one, nothing does and it shows Offline.
frame_runs() {
  local pid line isolate=()
  xvfb_start || { echo "bench/install.sh: no virtual display could be started" >&2; exit 1; }
  pids+=("$xvfb_pid")
  if unshare -n true 2>/dev/null; then isolate=(unshare -n); frame_site="none (a network of its own: Offline)"
  else frame_site="whatever answers 127.0.0.1:47443"; fi
  for run in $(seq "$frames"); do
    rm -rf "$work/frame" && mkdir -p "$work/frame/home" && settle
    HOME=$work/frame/home LOCALAPPDATA=$work/frame XDG_DATA_HOME='' \
      CORVANTHIA_FRAME_REPORT=$work/frame/report "${isolate[@]}" "$launcher" --portable >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 300); do [ -s "$work/frame/report" ] && break; sleep 0.1; done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    line=$(cat "$work/frame/report" 2>/dev/null || true)
    if [[ $line =~ ^first\ frame\ ([0-9]+)\ ms ]]; then
      printf '%d.%03d 0 0\n' $((10#${BASH_REMATCH[1]} / 1000)) $((10#${BASH_REMATCH[1]} % 1000)) >> "$samples/frame"
      frame_line=$line
      echo "  first frame, run $run of $frames: ${BASH_REMATCH[1]} ms"
    else
      echo "failed no-report" >> "$samples/frame"
      echo "  first frame, run $run of $frames: no report (${line:-nothing written})"
    fi
  done
  xvfb_stop
}
frame_line=""
frame_runs
facts[load before]=$load_before
facts[load after]=$(cut -d' ' -f1-3 /proc/loadavg)
facts[quick]=$quick facts[runs]=$runs facts[frames]=$frames
facts[manifest bytes]=$manifest_bytes facts[manifest count]=$manifest_count facts[huge files]=${huge[0]}
facts[saves]=$save_line facts[frame line]=$frame_line facts[frame site]=$frame_site
for k in "${!facts[@]}"; do printf '%s\t%s\n' "$k" "${facts[$k]}"; done > "$work/facts.tsv"
python3 bench/install_report.py table "$work/facts.tsv" "$samples" > "$work/results.md"
echo
cat "$work/results.md"
if [ "$quick" = 0 ]; then
  {
    echo
    echo "## $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' with changes'), $(nproc) cores, load $load_before before"
    echo
    cat "$work/results.md"
  } >> "$src/bench/history.md"
  echo "appended to bench/history.md"
fi
if grep -qs '^failed' "$samples"/*; then
  echo "some runs failed (above): their rows show no figures"
  exit 1
fi
