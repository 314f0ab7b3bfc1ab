#!/usr/bin/env bash
# The window's costs under Xvfb: the first frame against its floor (the smallest program
# of the launcher's kind, bench/first_frame_floor.cpp: GLFW, OpenGL 3, Dear ImGui, one
# line of text, one swap), five runs of each interleaved at 100 % and at 150 %, each as
# its own report gives it (since the process started); then time from start to the
# first frame seen on screen, resident memory, and the CPU that the idle window uses
# over 60 seconds.
#   bench/window.sh        (builds the demo preset; the site need not answer)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset demo --log-level=WARNING >/dev/null
cmake --build --preset demo --target corvanthia-launcher first_frame_floor >/dev/null
launcher=$PWD/build/demo/corvanthia-launcher
floor=$PWD/build/demo/bench/first_frame_floor
work=$(mktemp -d)
pid=""
. scripts/xvfb.sh
# Under set -e a failing kill (of a launcher that has ended) would end the clean-up here.
trap 'kill $pid 2>/dev/null || true; xvfb_stop; rm -rf "$work"' EXIT
xvfb_start -noreset || { echo "bench/window.sh: no virtual display could be started" >&2; exit 1; }

# The first frame's time in ms from a report line ("first frame N ms after ...").
report_ms() { sed -n 's/^first frame \([0-9]*\) ms.*/\1/p' "$1" 2>/dev/null; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ours_once() {  # the launcher's first frame, in ms
  rm -f "$work/ours.txt"
  LOCALAPPDATA=$work/floor-profile CORVANTHIA_FRAME_REPORT=$work/ours.txt "$launcher" --portable >/dev/null 2>&1 &
  local p=$!
  for _ in $(seq 300); do [ -s "$work/ours.txt" ] && break; sleep 0.1; done
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  report_ms "$work/ours.txt"
}
floor_once() { rm -f "$work/floor.txt"; "$floor" "$work/floor.txt" && report_ms "$work/floor.txt"; }
echo "first frame against its floor (ms since the process started; medians of 5, interleaved):"
for dpi in 96 144; do
  printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge
  ours=() floors=()
  for _ in 1 2 3 4 5; do
    floors+=("$(floor_once)")
    ours+=("$(ours_once)")
  done
  o=$(printf '%s\n' "${ours[@]}" | median) f=$(printf '%s\n' "${floors[@]}" | median)
  echo "  $((dpi * 100 / 96)) %: ours $o (${ours[*]}), floor $f (${floors[*]}), ratio $(echo "scale=2; $o / $f" | bc) (goal: 1.15 at most)"
done
xrdb -nocpp -load /dev/null

# Waits while COMMAND fails, for up to SECONDS; stops the benchmark if the launcher ended
# or the time ran out, saying what it waited for.
await() {  # SECONDS WHAT COMMAND...
  local end=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || { echo "bench/window.sh: the launcher ended before $what" >&2; exit 1; }
    [ "$SECONDS" -lt "$end" ] || { echo "bench/window.sh: waited $1 s for $what in vain" >&2; exit 1; }
  done
}

# Start to first frame: until the window shows anything but black.
drawn() {
  import -window root -crop 64x64+0+0 "$work/s.png" 2>/dev/null &&
    [ "$(convert "$work/s.png" -format '%[fx:maxima.r]' info:)" != "0" ]
}
start=$(date +%s%N)
LOCALAPPDATA=$work "$launcher" --portable >/dev/null 2>&1 &
pid=$!
await 30 "the first frame" drawn
first=$(( ($(date +%s%N) - start) / 1000000 ))
echo "start to first frame: ${first} ms (upper bound: includes the screenshot polling)"

# The check ends (offline, or up to date where a site answers): the window idles. Its
# worker is done when the big button is enabled again: its idle fill (40,48,70) or PLAY's
# blue (70,110,220), no longer dimmed.
fill() {  # R G B: the pixels of that colour on the big button
  convert "$work/s.png" -crop 200x130+552+340 +repage -fill black +opaque "rgb($1,$2,$3)" \
    -fill white -opaque "rgb($1,$2,$3)" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
checked() {
  local idle play
  sleep 0.2  # a screenshot at most every 0.2 s
  import -window root "$work/s.png" 2>/dev/null || return 1
  idle=$(fill 40 48 70) play=$(fill 70 110 220)
  [ "${idle:-0}" -ge 5000 ] || [ "${play:-0}" -ge 5000 ]
}
await 120 "the end of the window's check" checked  # an install, where a site answers
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks)
sleep 60
t1=$(ticks)
hz=$(getconf CLK_TCK)
echo "idle CPU over 60 s: $(echo "scale=3; ($t1 - $t0) * 100 / $hz / 60" | bc) % of one core"
echo "resident memory: $(awk '/VmRSS/ {printf "%.1f MB", $2 / 1024}' /proc/$pid/status)," \
     "peak $(awk '/VmHWM/ {printf "%.1f MB", $2 / 1024}' /proc/$pid/status)"
