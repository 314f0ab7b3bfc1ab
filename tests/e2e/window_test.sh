#!/usr/bin/env bash
# End to end under Xvfb: the real launcher against nginx serving a release made by the
# release tool. Checks what a picture can show and keeps a screenshot of each stage.
#   window_test.sh LAUNCHER RELEASE_TOOL SOURCE_DIR SCREENSHOT_DIR
# The launcher must be a build whose site is 127.0.0.1:47443 with the demo key and CA.
set -uo pipefail
source "$(dirname "$0")/own_network.sh"
source "$(dirname "$0")/common.sh"
launcher=$1 tool=$2 src=$3 shots=$4
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers read the site as another user
mkdir -p "$shots"
pids=()
cleanup() {
  pkill -f "$work/player/Local/Corvanthia/launcher/" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own. -noreset: it keeps its resources (the scale below) between clients.
. "$src/scripts/xvfb.sh"
xvfb_start -noreset || { echo "FAIL: no virtual display could be started"; exit 1; }
pids+=("$xvfb_pid")

# A release slow enough to be seen downloading: nginx sends each body at 4 MB/s.
mkdir -p "$work/game/data"
printf '#!/bin/sh\necho played > "$(dirname "$0")/played"\n' > "$work/game/tarnel-player.exe"
chmod +x "$work/game/tarnel-player.exe"
head -c 24000000 /dev/urandom > "$work/game/data/big.pak"
# Notes in five scripts: the CJK lines come from the system's fallback font.
printf 'Snow has reached the northern outposts.\n\n· New boots for every pilot.\n· Νέες μπότες για κάθε πιλότο → 5 €.\n· Новые сапоги для каждого пилота.\n· 每位飞行员都有新靴子。\n· すべてのパイロットに新しいブーツ。\n· 모든 조종사에게 새 부츠.\n' > "$work/notes.txt"
"$tool" pack "$work/game" "$work/site" --version 1.2 --notes-file "$work/notes.txt" >/dev/null
"$tool" sign "$work/site" "$src/demo/release-key.pem" >/dev/null
chmod -R a+rX "$work/site"
. "$src/scripts/site.sh"
site_start "$work" 47443 "root $work/site;" \
  "location /releases/objects/ { limit_rate 4m; }" \
  "location = /releases/manifest.json { limit_rate 300; }  # a check that lasts to be seen" ||
  { echo "FAIL: $site_error"; exit 1; }
pids+=("$site_pid")

# shot, count_colour and wait_for_colour (up to 30 s); the window sits at the display's
# corner, so its coordinates are the display's.
. "$src/tests/e2e/pictures.sh"

start_launcher() {  # LOCALAPPDATA ARGS...
  local lad=$1; shift
  LOCALAPPDATA=$lad "$launcher" "$@" >"$work/launcher.out" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  wait_window 30
}
stop_launcher() { kill "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null; }

# 1. First start: checking, then downloading with its progress bar, then PLAY.
lad=$work/profile
start_launcher "$lad" --portable
[ "$(window_size)" = "760x470" ] || fail "the full window is $(window_size), not 760x470"
# The check is slow to be seen (nginx sends the manifest at 300 bytes/s): the big
# button is the disabled one meanwhile.
wait_for_colour checking 552 340 200 130 28 34 51 5000 ||
  fail "the button is not the disabled UPDATING one while checking ($n pixels)"
# The bar (78,120,220) under the status line while downloading.
wait_for_colour downloading 8 360 540 60 78 120 220 30 || fail "no progress bar of (78,120,220) while downloading"
# Meanwhile the big button (at the right of the bottom bar) is disabled: its idle fill
# (40,48,70), dimmed as the toolkit dims disabled widgets, and never the PLAY blue.
n=$(count_colour "$shots/downloading.png" 552 340 200 130 28 34 51)
[ "${n:-0}" -gt 5000 ] || fail "the busy button does not show its dimmed idle fill ($n pixels)"
n=$(count_colour "$shots/downloading.png" 552 340 200 130 70 110 220)
[ "${n:-0}" = 0 ] || fail "the busy button shows the PLAY fill"
# Installed (up to 120 s), then PLAY in its fill.
wait_state "$lad/Corvanthia" 1.2 120
wait_for_colour up-to-date 552 340 200 130 70 110 220 5000 ||
  fail "the PLAY button does not show its fill (70,110,220) ($n pixels)"
cmp -s "$work/game/data/big.pak" "$lad/Corvanthia/game/data/big.pak" || fail "the installed file differs"
# PLAY starts the game and, with "Close launcher on Play", closes the window.
xdotool_missing=1
command -v xdotool >/dev/null && xdotool_missing=0
if [ $xdotool_missing = 0 ]; then
  click 657 396
  within 30 test -f "$lad/Corvanthia/game/played" || fail "PLAY did not start the game"
  within 30 not kill -0 "$launcher_pid" 2>/dev/null || fail "the window stayed open after PLAY"
fi
stop_launcher

# 2. A release whose signature does not match: Failed, in the alert colour, and Retry.
cp "$work/site/releases/manifest.json" "$work/manifest.good"
echo "tampered" >> "$work/site/releases/manifest.json"
start_launcher "$work/profile2" --portable
wait_for_colour failed 8 360 540 20 255 140 140 20 || fail "no status line in (255,140,140) after a bad signature"
stop_launcher

# 3. The compact layouts: the uninstall prompt, and the message of a failed install.
start_launcher "$work/profile3" --uninstall --portable
[ "$(window_size)" = "460x210" ] || fail "the uninstall window is $(window_size), not 460x210"
wait_for_colour uninstall 0 0 460 210 10 13 22 20000 || fail "the uninstall window was not drawn"
stop_launcher
: > "$work/not-a-folder"
start_launcher "$work/not-a-folder"
[ "$(window_size)" = "460x210" ] || fail "the message window is $(window_size), not 460x210"
wait_for_colour message 0 0 460 210 10 13 22 20000 || fail "the message window was not drawn"
stop_launcher

# 4. A new player's start: run from where it was saved, the launcher installs itself,
#    starts the installed copy (which opens the full window) and ends with 0. The
#    installed copy started with --uninstall asks, and "Uninstall" removes it all.
player=$work/player
mkdir -p "$player/home"
export HOME=$player/home XDG_DATA_HOME='' XDG_CONFIG_HOME=''
LOCALAPPDATA=$player/Local "$launcher" >"$work/first.out" 2>&1
status=$?
installed="$player/Local/Corvanthia/launcher/Corvanthia Launcher.exe"
[ $status = 0 ] || fail "the first start ended with $status: $(cat "$work/first.out")"
[ -x "$installed" ] || fail "the launcher did not install itself"
wait_window 30 760x470 || fail "the installed copy did not open the full window"
pkill -f "$installed"
within 30 not pgrep -f "$installed" >/dev/null
[ -f "$HOME/.local/share/applications/corvanthia.desktop" ] || fail "no menu entry after installing"
start_launcher "$player/Local" --uninstall
wait_for_colour confirm 0 0 460 210 10 13 22 20000 || fail "the uninstall prompt was not drawn"
if [ $xdotool_missing = 0 ]; then
  click 50 121
  within 30 not kill -0 "$launcher_pid" 2>/dev/null || fail "the uninstall prompt stayed open"
  [ -f "$HOME/.local/share/applications/corvanthia.desktop" ] && fail "the menu entry stayed"
  within 30 not test -e "$player/Local/Corvanthia" || fail "the install root stayed after uninstalling"
fi
stop_launcher

# 5. A display at 150 % (Xft.dpi 144): the window, its sizes and its fonts at that scale,
#    so text is rasterised sharp rather than stretched.
cp "$work/manifest.good" "$work/site/releases/manifest.json"
printf 'Xft.dpi: 144\n' | xrdb -nocpp -merge
CORVANTHIA_FRAME_REPORT=$work/frame.txt start_launcher "$work/profile" --portable
[ "$(window_size)" = "1140x705" ] || fail "at 150 % the full window is $(window_size), not 1140x705"
within 30 test -s "$work/frame.txt"
grep -q "window 1140x705 pixels at scale 1.5.*largest font 66 px" "$work/frame.txt" ||
  fail "at 150 % the first frame reports '$(cat "$work/frame.txt" 2>/dev/null)'"
# PLAY's blue fills the big button at its scaled place (552,340 at 100 %).
wait_for_colour scaled-150 828 510 300 195 70 110 220 11000 || fail "no scaled PLAY button at 150 % ($n pixels)"
# The notes' glyphs come a frame after their text (the atlas is rebuilt for it): the
# picture to keep is a moment later.
sleep 1
shot scaled-150
stop_launcher
xrdb -nocpp -load /dev/null

echo "screenshots in $shots"
verdict "window end to end"
