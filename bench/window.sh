#!/usr/bin/env bash
# The window's costs under Xvfb: time from start to the first frame on screen, resident
# memory, and the CPU that the idle window uses over 60 seconds.
#   bench/window.sh        (builds the demo preset; the site need not answer)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset demo --log-level=WARNING >/dev/null
cmake --build --preset demo --target corvanthia-launcher >/dev/null
launcher=$PWD/build/demo/corvanthia-launcher
work=$(mktemp -d)
pid=""
. scripts/xvfb.sh
trap 'kill $pid 2>/dev/null; xvfb_stop; rm -rf "$work"' EXIT
xvfb_start || { echo "bench/window.sh: no virtual display could be started" >&2; exit 1; }

# Start to first frame: until the window shows anything but black.
start=$(date +%s%N)
LOCALAPPDATA=$work "$launcher" --portable >/dev/null 2>&1 &
pid=$!
while :; do
  if import -window root -crop 64x64+0+0 "$work/s.png" 2>/dev/null &&
     [ "$(convert "$work/s.png" -format '%[fx:maxima.r]' info:)" != "0" ]; then break; fi
done
first=$(( ($(date +%s%N) - start) / 1000000 ))
echo "start to first frame: ${first} ms (upper bound: includes the screenshot polling)"

sleep 5  # the check ends (offline or up to date): the window idles
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks)
sleep 60
t1=$(ticks)
hz=$(getconf CLK_TCK)
echo "idle CPU over 60 s: $(echo "scale=3; ($t1 - $t0) * 100 / $hz / 60" | bc) % of one core"
echo "resident memory: $(awk '/VmRSS/ {printf "%.1f MB", $2 / 1024}' /proc/$pid/status)," \
     "peak $(awk '/VmHWM/ {printf "%.1f MB", $2 / 1024}' /proc/$pid/status)"
