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
# The tables are printed and written to WORK_DIR/patch-results.md; the files are kept in
# WORK_DIR/patch/ (release 1 of each size is reused by the next run).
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

num() { printf "%.${1}f" "$2"; }
is() { [ "$(echo "$1" | bc -l)" = 1 ]; }
size_text() {  # BYTES, as a file size
  if [ "$1" -ge 1073741824 ]; then echo "$(num 1 "$(echo "$1 / 1073741824" | bc -l)") GiB"
  else echo "$(num 0 "$(echo "$1 / 1048576" | bc -l)") MiB"; fi
}
bytes_text() {  # BYTES, as an amount fetched
  if [ "$1" -ge 1000000000 ]; then echo "$(num 2 "$(echo "$1 / 1000000000" | bc -l)") GB"
  elif [ "$1" -ge 1000000 ]; then echo "$(num 2 "$(echo "$1 / 1000000" | bc -l)") MB"
  else echo "$(num 1 "$(echo "$1 / 1000" | bc -l)") KB"; fi
}
percent() { num 2 "$(echo "100 * $1 / $2" | bc -l)"; }  # PART WHOLE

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

declare -A res  # "LABEL KIND FIELD" -> figure

# update KIND MODE MANIFEST: release 1's root updated to MANIFEST through the limited
# location; records wall, rss (KB), bytes, requests, ranges, disk (extra bytes), ok.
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
  wall=$(echo "($end - $start) / 1000000000" | bc -l)
  rss=$(tail -n 1 "$dir/time.out" | awk '{print $3}')  # after time's line on a failed command
  got=$(sha256sum "$dir/root/game/data/world.pak" 2>/dev/null | cut -d' ' -f1) || true
  res[$label $kind $mode ok]=yes
  if [ "$status" != 0 ] || [ "$got" != "$new_sha" ]; then
    res[$label $kind $mode ok]=no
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
# turn; the difference of the fastest CPU times is reading, cutting and a SHA-256 per
# chunk. The file is in the page cache.
chunk_speed() {  # FILE SHA SIZE
  local mode run d cpu best_chunks="" best_plain=""
  for run in 1 2 3; do
    for mode in chunks plain; do
      d=$dir/speed
      rm -rf "$d" && mkdir -p "$d/game" "$d/site/releases/objects/${2:0:2}"
      ln "$1" "$d/game/world.pak"
      ln "$1" "$d/site/releases/objects/${2:0:2}/$2"
      local flags=()
      [ "$mode" = plain ] && flags=(--no-chunks)
      /usr/bin/time -o "$d/time.out" -f "%U %S" taskset -c 0 "$tool" pack "$d/game" "$d/site" --version 0 \
        "${flags[@]}" >/dev/null
      cpu=$(awk '{print $1 + $2}' "$d/time.out")
      if [ "$mode" = chunks ]; then
        if [ -z "$best_chunks" ] || is "$cpu < $best_chunks"; then best_chunks=$cpu; fi
      elif [ -z "$best_plain" ] || is "$cpu < $best_plain"; then best_plain=$cpu; fi
    done
  done
  rm -rf "$dir/speed"
  if is "$best_chunks > $best_plain"; then
    res[$label speed]=$(echo "$3 / ($best_chunks - $best_plain) / 1000000000" | bc -l)
  else
    res[$label speed]=""
  fi
  res[$label speed_detail]="pack CPU $(num 2 "$best_chunks") s with indexes, $(num 2 "$best_plain") s without"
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
  chunk_speed "$old" "$old_sha" "$size"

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

chunker_line=""
if [ -x "$chunker_bench" ]; then
  echo "chunker_bench on one core"
  taskset -c 0 "$chunker_bench" --benchmark_filter='BM_ChunkWithSha256$' --benchmark_format=json \
    >"$data/chunker_bench.json" 2>/dev/null
  chunker_line=$(python3 -c 'import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(b["bytes_per_second"] / 1e9)' "$data/chunker_bench.json")
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

row() { local out="|" cell; for cell in "$@"; do out="$out $cell |"; done; echo "$out"; }
yes_no() { if "$@"; then echo yes; else echo no; fi; }
met_unless() { if [ -z "$1" ]; then echo yes; else echo "no:$1"; fi; }  # MISSED-LETTERS
letter() {
  case $1 in resize) echo "(a)";; insert) echo "(b)";; edits) echo "(c)";; replace) echo "(d)";;
    reencode) echo "(e)";; rewrite) echo "(f)";; esac
}
mb() { num 1 "$(echo "$1 / 1000" | bc -l)"; }  # KB -> MB

{
  echo "# Patch benchmark"
  echo
  if [ "$quick" = 1 ]; then
    echo "**Quick mode: a 64 MiB pair. It checks the script; its figures say little about real pack files.**"
    echo
  fi
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src tools bench || echo ' (with changes)')$stale, one run of each."
  failed_runs=0
  for label in "${labels[@]}"; do
    size=${res[$label size]}
    echo
    echo "## $(size_text "$size") pack file (${res[$label assets]} assets of 4 KiB to 4 MiB)"
    echo
    echo "| change | new bytes | patch fetched (index included) | xdelta3 patch | zsync download (control file included) | patch / xdelta3 | patch ≤ zsync | wall time at 100 Mbit/s: whole → patch | peak RSS whole / patch | peak extra disk (patch) |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    disk_worst=0 mem_text="" xd_text="" zs_text="" small_text="" xd_missed="" zs_missed=""
    small_missed="" disk_missed="" mem_missed=""
    for kind in "${kinds[@]}"; do
      file=${res[$label $kind file]}
      patch=${res[$label $kind patch bytes]}
      xd=${res[$label $kind xdelta]}
      zs=${res[$label $kind zsync]}
      ratio=$(echo "$patch / $xd" | bc -l)
      le_zsync=$(yes_no [ "$patch" -le "$zs" ])
      fetched="$(bytes_text "$patch") ($(percent "$patch" "$file") %), ${res[$label $kind patch ranges]} ranges"
      if [ "${res[$label $kind patch ranges]}" = 0 ]; then fetched="$fetched: **fetched whole**"; fi
      for mode in whole patch; do
        [ "${res[$label $kind $mode ok]}" = yes ] || fetched="$fetched; **$mode update failed**"
      done
      [ "${res[$label $kind patch ok]}" = yes ] && [ "${res[$label $kind whole ok]}" = yes ] || failed_runs=1
      disk=${res[$label $kind patch disk]}
      # One staged copy of the changed file, and 1 MiB for the state and the index.
      [ "$disk" -le $((file + 1048576)) ] || disk_missed="$disk_missed $(letter "$kind")"
      is "$disk / $file > $disk_worst" && disk_worst=$(echo "$disk / $file" | bc -l)
      rss_whole=${res[$label $kind whole rss]} rss_patch=${res[$label $kind patch rss]}
      chunks=${res[$label $kind chunks]}
      # Beyond the whole file's run: the old and new chunk lists, the index and the plan,
      # at most 512 bytes a chunk of the new file, and 4 MiB of anything else.
      extra=$(( (rss_patch - rss_whole) * 1024 ))
      [ "$extra" -le $((chunks * 512 + 4194304)) ] || mem_missed="$mem_missed $(letter "$kind")"
      mem_text="$mem_text $(letter "$kind") $(bytes_text $((extra > 0 ? extra : 0)));"
      xd_text="$xd_text $(letter "$kind") $(num 2 "$ratio")x;"
      zs_text="$zs_text $(letter "$kind") $le_zsync;"
      is "$ratio <= 3" || xd_missed="$xd_missed $(letter "$kind")"
      [ "$le_zsync" = yes ] || zs_missed="$zs_missed $(letter "$kind")"
      # Every kind whose new bytes are under 1 % of the file is held to 1.5 % fetched.
      if is "${res[$label $kind new]} < 0.01 * $file"; then
        small_text="$small_text $(letter "$kind") $(percent "${res[$label $kind new]}" "$file") % new,"
        small_text="$small_text $(percent "$patch" "$file") % fetched;"
        is "$patch <= 0.015 * $file" || small_missed="$small_missed $(letter "$kind")"
      fi
      row "$(letter "$kind") ${res[$label $kind what]}" \
        "$(bytes_text "${res[$label $kind new]}") ($(percent "${res[$label $kind new]}" "$file") %)" \
        "$fetched" "$(bytes_text "$xd")" "$(bytes_text "$zs")" "$(num 2 "$ratio")x" "$le_zsync" \
        "$(num 1 "${res[$label $kind whole wall]}") s → $(num 1 "${res[$label $kind patch wall]}") s" \
        "$(mb "$rss_whole") / $(mb "$rss_patch") MB" "$(bytes_text "$disk") ($(percent "$disk" "$file") % of the file)"
    done
    xd_text="patch / xdelta3:${xd_text%;}"
    speed=${res[$label speed]}
    if [ -n "$chunker_line" ]; then
      speed_used=$chunker_line
      speed_text="$(num 2 "$chunker_line") GB/s (chunker_bench, 1 GiB in memory); through pack: $( [ -n "$speed" ] && echo "$(num 2 "$speed") GB/s" || echo "not measurable") (${res[$label speed_detail]})"
    else
      speed_used=$speed
      speed_text="$( [ -n "$speed" ] && echo "$(num 2 "$speed") GB/s" || echo "not measurable") through pack, from the page cache (${res[$label speed_detail]})"
    fi
    speed_met="—"
    [ -n "$speed_used" ] && speed_met=$(yes_no is "$speed_used >= 0.8")
    echo
    small_text=${small_text# } small_text=${small_text%;}
    echo "| goal | measured | met |"
    echo "|---|---|---|"
    row "under 1 % new: fetch at most 1.5 % of the file, index included" \
      "${small_text:-no kind}" "$( [ -n "$small_text" ] && met_unless "$small_missed" || echo "—")"
    row "fetch at most 3x xdelta3's patch" "$xd_text" "$(met_unless "$xd_missed")"
    row "fetch no more than zsync's whole download" "patch ≤ zsync:${zs_text%;}" "$(met_unless "$zs_missed")"
    row "chunking with a SHA-256 per chunk ≥ 0.8 GB/s on one core" "$speed_text" "$speed_met"
    row "peak disk no higher than one staged copy per changed file" \
      "at most $(num 2 "$(echo "100 * $disk_worst" | bc -l)") % of the changed file's size over release 1's root" \
      "$(met_unless "$disk_missed")"
    row "memory independent of the file's size beyond the chunk lists" \
      "over the whole file's run:$mem_text ${res[$label replace chunks]} chunks" "$(met_unless "$mem_missed")"
  done
  if [ "${#labels[@]}" -gt 1 ]; then
    first=${labels[0]} last=${labels[-1]}
    grow=$(( (${res[$last replace patch rss]} - ${res[$first replace patch rss]}) * 1024 ))
    more=$(( ${res[$last replace chunks]} - ${res[$first replace chunks]} ))
    echo
    echo "- Peak RSS of the patch (d) from $(size_text "${res[$first size]}") to $(size_text "${res[$last size]}"): $(bytes_text $((grow > 0 ? grow : 0))) more for $more more chunks" \
         "($(num 0 "$(echo "$grow / $more" | bc -l)") bytes a chunk)."
  fi
  echo
  echo "- Patch and whole: \`corvanthia-release install\` (demo build) updating an installed release 1 to release 2, with and"
  echo "  without chunk indexes, from nginx with \`limit_rate $rate\` (100 Mbit/s) a request on /releases/objects/. Bytes"
  echo "  fetched: the body bytes of the update's requests in nginx's access log (manifest, signature, index, ranges)."
  echo "  Each run's installed file is checked against release 2's SHA-256."
  echo "- xdelta3 \`-e -B <file size, at most 2 GiB> -s old new\`: the patch's size. zsync: zsyncmake's defaults; the body"
  echo "  bytes of its requests (control file and ranges) over plain HTTP from the same nginx, unlimited."
  echo "- Peak extra disk: the largest total size of the install root's files, sampled every 10 ms during the update,"
  echo "  less its size before; the goal allows the changed file's size and 1 MiB. Peak RSS: \`/usr/bin/time\`'s maximum"
  echo "  resident set; the memory goal allows the patch 512 bytes a chunk and 4 MiB over the whole file's run."
  echo "- Machine: $(nproc) cores; load average (1, 5, 15 min) $load_before before, $load_after after."
  echo "  xdelta3 $(xdelta3 -V 2>&1 | head -n 1 | awk '{print $3}' | tr -d ,); zsync $(zsync -V 2>&1 | head -n 1 | awk '{print $2}' | tr -d v);" \
       "nginx $(nginx -v 2>&1 | sed 's/.*nginx\///')."
  echo "- Logs of each run: $data/<size>/."
} > "$results"
echo
cat "$results"
if [ "$failed_runs" = 1 ]; then
  echo "some updates failed (above): their rows measure nothing"
  exit 1
fi
