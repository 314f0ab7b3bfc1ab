#!/usr/bin/env bash
# Patches beside the whole file, xdelta3 and zsync. A pack-like file (bench/make_pack.py:
# assets of 4 KiB to 4 MiB back to back, mostly incompressible, a table of their offsets
# at the end) is changed in six ways: (a) to (d) by a few bytes or a few whole assets, (e)
# and (f) by as much as the changes PATCHES.md measured, in proportion to the file. Each
# pair is published as release 1 and release 2, and an installed release 1 is updated
# through `corvanthia-release install` (the launcher's own update run) from nginx limited
# to 100 Mbit/s: once with chunk indexes (the patch) and once from a `--no-chunks` release
# (the whole file). The bytes fetched come from nginx's access log. Also: chunking speed
# on one core, peak memory and disk of the update.
#   bench/patch.sh [WORK_DIR]          a 1 GiB and a 4 GiB pair: about 25 GB free and an
#                                      hour and a half, mostly the whole files at 100 Mbit/s
#                                      (default build/bench)
#   bench/patch.sh --quick [WORK_DIR]  a 64 MiB pair: checks the script in a few minutes;
#                                      its figures say little (default build/bench/quick)
# The tables are printed and written to WORK_DIR/patch-results.md, by bench/patch_report.py
# from the figures in WORK_DIR/patch/facts.tsv; the files are kept in WORK_DIR/patch/
# (release 1 of each size is reused by the next run).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/site.sh
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
port=47960 plain=47961
rate=12500000  # 100 Mbit/s, per request: the update fetches one range at a time
kinds=(resize insert edits replace reencode rewrite)

if [ "$quick" = 1 ]; then
  work=${1:-$src/build/bench/quick}
  sizes=(67108864)
else
  work=${1:-$src/build/bench}
  sizes=(1073741824 4294967296)
fi
data=$work/patch
results=$work/patch-results.md

bash scripts/setup
# Built only when missing: the machine may be busy with other work. A binary older than
# its sources is used as it is, and the table says so.
tool=$src/build/demo/corvanthia-release
chunker_bench=$src/build/demo/bench/chunker_bench
targets=()
[ -x "$tool" ] || targets+=(corvanthia-release)
# The full run measures the chunker in memory too; a quick one only when it is built.
[ "$quick" = 1 ] || [ -x "$chunker_bench" ] || targets+=(chunker_bench)
if [ "${#targets[@]}" -gt 0 ]; then
  [ -f build/demo/build.ninja ] || cmake --preset demo --log-level=WARNING >/dev/null
  cmake --build --preset demo -j 2 --target "${targets[@]}" >/dev/null
fi
stale=""
if ! ninja -C build/demo -n corvanthia-release 2>/dev/null | grep -q 'no work to do'; then
  stale=" (build/demo/corvanthia-release is older than its sources)"
  echo "bench/patch.sh: build/demo/corvanthia-release is older than its sources; measuring it anyway"
fi
key=$(cat demo/release-key.pub)
mkdir -p "$data"
log=$data/access.log

pids=()
# Under set -e a failing kill (of a process that is gone already) would become the exit status.
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Figures as the report writes them, for the progress lines.
size_text() { python3 bench/patch_report.py size "$1"; }   # BYTES, as a file size
bytes_text() { python3 bench/patch_report.py bytes "$1"; }  # BYTES, as an amount fetched
# The seconds from START to END (date +%s%N), to the nanosecond.
seconds() { local ns=$(($2 - $1)); printf '%d.%09d' $((ns / 1000000000)) $((ns % 1000000000)); }

object_of() { echo "$dir/site/releases/objects/${1:0:2}/$1"; }  # SHA
save_manifest() { cp "$dir/site/releases/manifest.json" "$dir/$1.json"; cp "$dir/site/releases/manifest.json.sig" "$dir/$1.sig"; }
use_manifest() { cp "$dir/$1.json" "$dir/site/releases/manifest.json"; cp "$dir/$1.sig" "$dir/site/releases/manifest.json.sig"; }

# The access log's lines so far; then what the requests under PREFIX after them fetched:
# "body-bytes requests 206-answers". nginx logs a request as it ends: a moment to settle.
log_mark() { wc -l < "$log"; }
log_since() {  # MARK PREFIX
  sleep 0.5
  awk -v m="$1" -v p="$2" 'NR > m && index($7, p) == 1 { b += $10; n++; if ($9 == 206) r++ }
    END { printf "%.0f %d %d\n", b, n, r }' "$log"
}

# The run root as release 1 left it: the game's files are hard links to the installed
# copy (the update renames its new file over them, it never writes into them), the
# rest is copied.
reset_root() {
  rm -rf "$dir/root"
  cp -a "$dir/root-v1" "$dir/root.tmp"
  rm -rf "$dir/root.tmp/game"
  cp -al "$dir/root-v1/game" "$dir/root.tmp/game"
  mv "$dir/root.tmp" "$dir/root"
}

declare -A res  # "LABEL KIND FIELD" -> figure, for bench/patch_report.py
failed_runs=0

# update KIND MODE MANIFEST: release 1's root updated to MANIFEST through the limited
# location; records wall, rss (KB), bytes, requests, ranges, disk (extra bytes), ok
# (failed_runs=1 when not).
update() {
  local kind=$1 mode=$2 status=0 start end mark base poller peak got wall rss bytes requests ranges
  reset_root
  use_manifest "$3"
  sync  # the copy's writes go to disk before the run, not during it
  base=$(find "$dir/root" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s}')
  rm -f "$dir/disk" "$dir/disk.stop" "$dir/disk.ready"
  python3 bench/peak_disk.py "$dir/root" "$dir/disk" &
  poller=$!
  pids+=("$poller")
  for _ in $(seq 300); do [ -e "$dir/disk.ready" ] && break; sleep 0.1; done
  mark=$(log_mark)
  start=$(date +%s%N)
  /usr/bin/time -o "$dir/time.out" -f "%U %S %M" "$tool" install --site "https://127.0.0.1:$port/slow" \
    --key "$key" --ca demo/ca.pem --root "$dir/root" >"$dir/$kind-$mode.log" 2>&1 || status=$?
  end=$(date +%s%N)
  touch "$dir/disk.stop"
  wait "$poller" || true
  peak=$(cat "$dir/disk")
  read -r bytes requests ranges < <(log_since "$mark" /slow/)
  wall=$(seconds "$start" "$end")
  rss=$(tail -n 1 "$dir/time.out" | awk '{print $3}')  # after time's line on a failed command
  got=$(sha256sum "$dir/root/game/data/world.pak" 2>/dev/null | cut -d' ' -f1) || true
  res[$label $kind $mode ok]=yes
  if [ "$status" != 0 ] || [ "$got" != "$new_sha" ]; then
    res[$label $kind $mode ok]=no
    failed_runs=1
    echo "  $kind, $mode: exit status $status, installed file $got: $(tail -n 2 "$dir/$kind-$mode.log")"
  fi
  if [ "$(stat -c '%s %Y' "$dir/root-v1/game/data/world.pak")" != "$pristine" ]; then
    echo "bench/patch.sh: the update wrote into release 1's file; the runs after this one would measure nothing" >&2
    exit 1
  fi
  res[$label $kind $mode wall]=$wall
  res[$label $kind $mode rss]=$rss
  res[$label $kind $mode bytes]=$bytes
  res[$label $kind $mode requests]=$requests
  res[$label $kind $mode ranges]=$ranges
  res[$label $kind $mode disk]=$((peak > base ? peak - base : 0))
  printf '  %-8s %-6s %7.2f s  %s in %d requests (%d ranges), peak RSS %d MB, peak extra disk %s\n' "$kind" "$mode" \
    "$wall" "$(bytes_text "$bytes")" "$requests" "$ranges" $((rss / 1000)) "$(bytes_text "${res[$label $kind $mode disk]}")"
}

# Chunking on one core, through the release tool: pack with and without chunk indexes
# on a site that holds the object already (so nothing is copied), three of each in
# turn; records the CPU times of each, whose fastest the report takes (their difference
# is reading, cutting and a SHA-256 per chunk). The file is in the page cache.
chunk_speed() {  # FILE SHA
  local mode d flags cpu
  declare -A times=()
  for _ in 1 2 3; do
    for mode in chunks plain; do
      d=$dir/speed
      rm -rf "$d" && mkdir -p "$d/game" "$d/site/releases/objects/${2:0:2}"
      ln "$1" "$d/game/world.pak"
      ln "$1" "$d/site/releases/objects/${2:0:2}/$2"
      flags=()
      [ "$mode" = plain ] && flags=(--no-chunks)
      /usr/bin/time -o "$d/time.out" -f "%U %S" taskset -c 0 "$tool" pack "$d/game" "$d/site" --version 0 \
        "${flags[@]}" >/dev/null
      cpu=$(awk '{print $1 + $2}' "$d/time.out")
      times[$mode]="${times[$mode]:-}${times[$mode]:+ }$cpu"
    done
  done
  rm -rf "$dir/speed"
  res[$label speed chunks]=${times[chunks]}
  res[$label speed plain]=${times[plain]}
}

site_start "$data" $port --workers 2 "sendfile on;" "keepalive_requests 100000;" "listen 127.0.0.1:$plain;" \
  "access_log $log;" \
  "location /fast/ { alias $data/current/site/; }" \
  "location /slow/releases/objects/ { alias $data/current/site/releases/objects/; limit_rate $rate; }" \
  "location /slow/ { alias $data/current/site/; }" \
  "location /zs/ { alias $data/current/zs/; }" ||
  { echo "bench/patch.sh: $site_error" >&2; exit 1; }
pids+=("$site_pid")

labels=()
for size in "${sizes[@]}"; do
  label=$(size_text "$size" | tr -d ' ')
  labels+=("$label")
  dir=$data/$label
  res[$label size]=$size
  ln -sfn "$dir" "$data/current"

  # Release 1: made, packed, signed and installed (unlimited) once, then kept.
  made_of="$size $(sha256sum < bench/make_pack.py | cut -c1-16) $(stat -c %Y "$tool")"
  if [ "$(cat "$dir/made-of" 2>/dev/null)" != "$made_of" ] || [ ! -f "$dir/v1.sig" ] || [ ! -d "$dir/root-v1/game" ]; then
    echo "$label: making release 1"
    rm -rf "$dir" && mkdir -p "$dir/game1/data"
    assets=$(python3 bench/make_pack.py old "$dir/game1/data/world.pak" "$size" "corvanthia-$size")
    "$tool" pack "$dir/game1" "$dir/site" --version 1.0 >/dev/null
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
    save_manifest v1
    rm -rf "$dir/game1"  # the site holds it now
    "$tool" install --site "https://127.0.0.1:$port/fast" --key "$key" --ca demo/ca.pem --root "$dir/root-v1" \
      >"$dir/v1-install.log" 2>&1 || { echo "bench/patch.sh: release 1 did not install: $(tail -n 2 "$dir/v1-install.log")" >&2; exit 1; }
    echo "$assets" > "$dir/assets"
    echo "$made_of" > "$dir/made-of"
  fi
  res[$label assets]=$(cat "$dir/assets")
  read -r old_sha _ old_index_sha _ < <(python3 bench/manifest_entry.py "$dir/v1.json")
  old=$(object_of "$old_sha")
  pristine=$(stat -c '%s %Y' "$dir/root-v1/game/data/world.pak")
  cat "$old" >/dev/null  # nginx and the chunker read it from memory

  echo "$label: chunking on one core"
  chunk_speed "$old" "$old_sha"

  for kind in "${kinds[@]}"; do
    echo "$label, $kind"
    rm -rf "$dir/game2" && mkdir -p "$dir/game2/data"
    made=$(python3 bench/make_pack.py new "$old" "$dir/game2/data/world.pak" "$kind" "corvanthia-$size")
    IFS=$'\t' read -r new_bytes what <<<"$made"
    res[$label $kind new]=$new_bytes
    res[$label $kind what]=$what
    use_manifest v1  # the site as release 1 left it
    "$tool" pack "$dir/game2" "$dir/site" --version 2.0 >/dev/null
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
    save_manifest "v2-$kind"
    "$tool" pack "$dir/game2" "$dir/site" --version 2.0 --no-chunks >/dev/null
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
    save_manifest "v2-$kind-whole"
    rm -rf "$dir/game2"
    read -r new_sha new_size index_sha index_size < <(python3 bench/manifest_entry.py "$dir/v2-$kind.json")
    new=$(object_of "$new_sha")
    res[$label $kind file]=$new_size
    res[$label $kind index]=$index_size
    res[$label $kind chunks]=$(( (index_size - 76) / 36 ))
    cat "$new" >/dev/null

    # xdelta3 with a source window as large as it allows (2 GiB; half of the 4 GiB file,
    # which loses no match for changes that keep the assets in their order): the floor
    # of a diff made for this one pair.
    window=$(( new_size < 2147483648 ? new_size : 2147483648 ))
    window=$(( window < 16777216 ? 16777216 : window ))
    xdelta3 -e -f -B "$window" -s "$old" "$new" "$dir/xdelta.patch"
    res[$label $kind xdelta]=$(stat -c %s "$dir/xdelta.patch")
    rm -f "$dir/xdelta.patch"

    # zsync over plain HTTP: the control file and the ranges it asks for, from the log.
    rm -rf "$dir/zs" && mkdir -p "$dir/zs"
    ln "$new" "$dir/zs/world.pak"
    (cd "$dir/zs" && zsyncmake -o world.pak.zsync -u world.pak world.pak)
    res[$label $kind zsync_control]=$(stat -c %s "$dir/zs/world.pak.zsync")
    mark=$(log_mark)
    (cd "$dir/zs" && zsync -q -i "$old" -o out.pak "http://127.0.0.1:$plain/zs/world.pak.zsync") >"$dir/zsync.log" 2>&1 ||
      { echo "bench/patch.sh: zsync failed: $(tail -n 3 "$dir/zsync.log")" >&2; exit 1; }
    read -r zs_bytes zs_requests _ < <(log_since "$mark" /zs/)
    [ "$(sha256sum "$dir/zs/out.pak" | cut -d' ' -f1)" = "$new_sha" ] ||
      { echo "bench/patch.sh: zsync made another file" >&2; exit 1; }
    res[$label $kind zsync]=$zs_bytes
    rm -rf "$dir/zs"
    printf '  %-8s xdelta3 %s, zsync %s in %d requests (control file %s)\n' "$kind" \
      "$(bytes_text "${res[$label $kind xdelta]}")" "$(bytes_text "$zs_bytes")" "$zs_requests" \
      "$(bytes_text "${res[$label $kind zsync_control]}")"

    update "$kind" whole "v2-$kind-whole"
    update "$kind" patch "v2-$kind"
    rm -rf "$dir/root"

    # Only release 1's objects stay on the site.
    for sha in "$new_sha" "$index_sha"; do
      if [ "$sha" != "$old_sha" ] && [ "$sha" != "$old_index_sha" ] && [ "$sha" != - ]; then rm -f "$(object_of "$sha")"; fi
    done
  done
done

res[chunker json]=""
if [ -x "$chunker_bench" ]; then
  echo "chunker_bench on one core"
  taskset -c 0 "$chunker_bench" --benchmark_filter='BM_ChunkWithSha256$' --benchmark_format=json \
    >"$data/chunker_bench.json" 2>/dev/null
  res[chunker json]=$data/chunker_bench.json
fi
res[load before]=$load_before
res[load after]=$(cut -d' ' -f1-3 /proc/loadavg)
res[quick]=$quick res[stale]=$stale res[rate]=$rate res[data]=$data
res[labels]=${labels[*]} res[kinds]=${kinds[*]}
for k in "${!res[@]}"; do printf '%s\t%s\n' "$k" "${res[$k]}"; done > "$data/facts.tsv"
python3 bench/patch_report.py table "$data/facts.tsv" > "$results"
echo
cat "$results"
if [ "$failed_runs" = 1 ]; then
  echo "some updates failed (above): their rows measure nothing"
  exit 1
fi
