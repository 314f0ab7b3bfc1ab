#!/usr/bin/env bash
# End to end on Windows: the Windows launcher under Wine and Xvfb against nginx serving
# releases made by the release tool. A player's first start from a download folder, the
# window installing the game, PLAY, a game file held open by a running program, the
# launcher replacing itself, a display at 150 %, and the uninstall from the list of
# installed programs.
# Keeps a screenshot of each stage.
#   wine_window_test.sh LAUNCHER_EXE FAKE_GAME_EXE RELEASE_TOOL SOURCE_DIR SCREENSHOT_DIR
# The launcher must be a build whose site is 127.0.0.1:47443 with the demo key and CA;
# the release tool is a host build. FAKE_GAME_EXE (tests/e2e/fake_game_win32.cpp) stands
# in for the game and for powershell.exe and logs how it was started.
# Under scripts/wine-tests it uses that prefix, display and wineserver; run alone, it
# makes its own in a temporary folder.
set -uo pipefail
source "$(dirname "$0")/own_network.sh"
source "$(dirname "$0")/common.sh"
launcher=$(readlink -f "$1") fake=$(readlink -f "$2") tool=$(readlink -f "$3") src=$4 shots=$5
. "$src/scripts/wine-env.sh"
for f in "$launcher" "$fake" "$wine" "$server"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing"; exit 1; }
done
[ -x "$tool" ] || { echo "FAIL: no host release tool at '$3': build it first (cmake --build --preset dev" \
  "--target corvanthia-release) or set CORVANTHIA_HOST_RELEASE_TOOL"; exit 1; }
work=$(mktemp -d /tmp/cv-wine-e2e.XXXXXX)
chmod 755 "$work"  # nginx workers read the site as another user
mkdir -p "$shots"
rm -f "$shots"/wine-*.png
stage() { echo "== $* (${SECONDS}s)"; }
export WINEDEBUG=-all
# The prefix's own profile folders, not the caller's.
unset LOCALAPPDATA APPDATA USERPROFILE WINEPATH

pids=()
own_prefix=0
# Every Wine program this run starts carries this variable (the fake's log), so the
# ones that the launcher started in turn can be told from other runs in a shared prefix.
winpath() { printf 'Z:%s' "${1//\//\\}"; }  # a Linux path as Windows programs see it: on Z:
export FAKE_GAME_LOG
log=$work/started.log
FAKE_GAME_LOG=$(winpath "$log")
ours() { env_pids "FAKE_GAME_LOG=$FAKE_GAME_LOG" "$1"; }  # PATTERN: this run's Wine programs
cleanup() {
  if [ $own_prefix = 1 ]; then
    wine_env_stop
  else
    for p in $(ours 'Corvanthia Launcher\|cv-fake-game\|tarnel-player'); do kill "$p" 2>/dev/null; done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${WINEPREFIX:-}" ]; then
  # Alone: a prefix of our own (its Desktop and Documents point into the run's folder),
  # a display for every Wine program, and a wineserver started with nothing to inherit.
  own_prefix=1
  wine_env_start "$work" || { echo "FAIL: no virtual display could be started"; exit 1; }
fi
[ -n "${DISPLAY:-}" ] || { echo "FAIL: WINEPREFIX is set but DISPLAY is not"; exit 1; }

# The launcher's folders as Windows and Linux see them.
local_win=$("$wine" cmd.exe /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r\n')
local_unix=$(readlink -f "$("$wine" winepath.exe -u "$local_win" </dev/null 2>/dev/null | tr -d '\r\n')")
[ -d "$local_unix" ] || { echo "FAIL: no profile folder for LOCALAPPDATA '$local_win'"; exit 1; }
root_win="$local_win\\Corvanthia"
root=$local_unix/Corvanthia
exe_win="$root_win\\launcher\\Corvanthia Launcher.exe"
exe=$root/launcher/Corvanthia\ Launcher.exe
game=$root/game
game_win="$root_win\\game"
player_win="$game_win\\tarnel-player.exe"
# Leftovers would make every check below meaningless, and may be someone's.
[ -e "$root" ] && { echo "FAIL: $root exists already: run with a fresh WINEPREFIX"; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvanthia'

# Wine's powershell.exe is a stub that does nothing: the fake stands first on the
# program search path instead, to log what the launcher hands PowerShell. So the
# shortcuts themselves cannot be seen here; their scripts are checked as handed over.
mkdir -p "$work/bin"
cp "$fake" "$work/bin/powershell.exe"
export WINEPATH
WINEPATH=$(winpath "$work/bin")
powershell=$(winpath "$work/bin/powershell.exe")

# --- The releases ---------------------------------------------------------------------
# r1: the game (the fake as tarnel-player.exe), a Windows list and a Linux list that
# must stay out. r2 changes a file, adds one and drops one. r3 changes another and
# names launcher 1.0.1.
# Every release's notes are in Latin, Chinese, Japanese and Korean: the CJK lines come
# from the fallback that Windows links to Segoe UI (scripts/wine-env.sh registers the
# tests' CJK font there), so each screenshot shows them.
printf 'Welcome, pilot.\n\n· 欢迎，飞行员。\n· ようこそ、パイロット。\n· 환영합니다, 조종사님.\n' >"$work/notes.txt"
make_release() {  # NAME VERSION PACK-ARGS...: the site $work/site-NAME
  local name=$1 version=$2; shift 2
  "$tool" pack "$work/$name/game" "$work/site-$name" --version "$version" \
    --platform "windows=$work/$name/windows" --platform "linux=$work/linux" --notes-file "$work/notes.txt" "$@" \
    >/dev/null &&
    "$tool" sign "$work/site-$name" "$src/demo/release-key.pem" >/dev/null ||
    { echo "FAIL: the release tool could not make release $name"; exit 1; }
  chmod -R a+rX "$work/site-$name"
}
mkdir -p "$work/r1/game/data" "$work/r1/windows/bin" "$work/linux/bin"
cp "$fake" "$work/r1/game/tarnel-player.exe"
head -c 3000000 /dev/urandom >"$work/r1/game/data/big.pak"
printf 'Welcome, pilot.\r\n' >"$work/r1/game/readme.txt"
head -c 70000 /dev/urandom >"$work/r1/windows/bin/render.dll"
printf 'linux only\n' >"$work/linux/bin/render.so"
make_release r1 1
cp -r "$work/r1" "$work/r2"
head -c 3000000 /dev/urandom >"$work/r2/game/data/big.pak"
rm "$work/r2/game/readme.txt"
mkdir -p "$work/r2/game/data/maps"
head -c 50000 /dev/urandom >"$work/r2/game/data/maps/nebula.map"
make_release r2 2
cp -r "$work/r2" "$work/r3"
head -c 60000 /dev/urandom >"$work/r3/game/data/maps/nebula.map"
# The "new" launcher: this same build with bytes appended after the program (Windows
# runs it all the same), so that the swapped file can be told from the old one.
cp "$launcher" "$work/next-launcher.exe"
printf 'corvanthia e2e: the next launcher\n' >>"$work/next-launcher.exe"
make_release r3 3 --launcher-version 1.0.1 --launcher-windows "$work/next-launcher.exe"
# The same release once the new launcher runs: that copy still calls itself 1.0.0, and
# would replace itself again and again, where a real 1.0.1 sees nothing newer.
cp -r "$work/r3" "$work/r3b"
make_release r3b 3
next_sha=$(sha256sum "$work/next-launcher.exe" | cut -c1-64)

publish() { ln -sfn "$work/site-$1" "$work/site.tmp" && mv -T "$work/site.tmp" "$work/site"; }
publish r1
. "$src/scripts/site.sh"
site_start "$work" 47443 "root $work/site;" "access_log $work/access.log;" || { echo "FAIL: $site_error"; exit 1; }
pids+=("$site_pid")

# --- Helpers --------------------------------------------------------------------------
window_gone() { within 30 not window_up; }  # until no Corvanthia window is left
# shot, count_colour and wait_for_colour, in the coordinates of the window that
# wait_window found last; the screenshots are wine-NAME.png.
shot_prefix=wine-
. "$src/tests/e2e/pictures.sh"
# Waits up to SECONDS for a program this script started; its exit status, or 124 when
# it still runs.
ended() {  # PID SECONDS
  for _ in $(seq $(($2 * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && return 124
  wait "$1"
}
# The big button (right of the bottom bar) and the first small button under the status
# line when that line holds one line of text.
BIG="657 400" FIRST_SMALL="40 404"
play_ready() { wait_for_colour "$1" 552 340 200 130 70 110 220 5000 "${2:-120}"; }  # PLAY in its blue: an install
# The status line in the alert colour. Text under Wine has few pixels of the exact
# colour (the glyphs are thin and smoothed), so its near shades count too.
status_red() { fuzz=5 wait_for_colour "$1" 8 360 540 20 255 140 140 40 "${2:-30}"; }

# The fake's log: one line per start, fields split by tabs, the command line last.
lines_of() { grep -a -F "exe=$1"$'\t' "$log" 2>/dev/null; }  # the starts of one program
field() { tr '\t' '\n' | sed -n "s/^$1=//p" | head -1; }      # FIELD of a line on stdin
# The argv that the program's C runtime made of the command line, tab-joined.
argv_of() { tr '\t' '\n' | sed -n 's/^arg=//p' | paste -sd $'\t'; }
# The game folder is release NAME (its files and its Windows list), byte for byte, and
# state.json lists exactly it.
check_release() {  # NAME
  root_is_release "release $1" "$root" "$work/site-$1/releases/manifest.json" windows "$work/$1/game" "$work/$1/windows"
}

# --- 1. The first start from a download folder ----------------------------------------
stage "1. The first start from a download folder"
mkdir -p "$work/Downloads"
cp "$launcher" "$work/Downloads/Corvanthia Launcher.exe"
(cd "$work/Downloads" && exec timeout 120 "$wine" "Corvanthia Launcher.exe" >"$work/first.out" 2>&1)
status=$?
[ $status = 0 ] || fail "the first start ended with $status: $(cat "$work/first.out")"
cmp -s "$launcher" "$exe" || fail "the launcher did not install itself as $exe_win"
[ -e "$exe.new" ] && fail "the staging file stayed"
# The uninstall entry, value by value, as Windows' list of programs reads it.
reg_value() {  # NAME: "TYPE DATA" of one value
  "$wine" reg.exe query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $1    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p"
}
while IFS='|' read -r name want; do
  got=$(reg_value "$name")
  [ "$got" = "$want" ] || fail "uninstall entry $name is '$got', not '$want'"
done <<EOF
DisplayName|REG_SZ Corvanthia
Publisher|REG_SZ Corvanthia
DisplayVersion|REG_SZ 1.0.0
DisplayIcon|REG_SZ $exe_win
InstallLocation|REG_SZ $root_win
UninstallString|REG_SZ "$exe_win" --uninstall
NoModify|REG_DWORD 0x1
EOF
# PowerShell was handed the shortcut script as one argument, with the shortcut's
# target, folder and icon in its environment.
shortcut=$(lines_of "$powershell" | head -1)
[ "$(lines_of "$powershell" | wc -l)" = 1 ] || fail "PowerShell ran $(lines_of "$powershell" | wc -l) times, not once"
IFS=$'\t' read -r -a args <<<"$(argv_of <<<"$shortcut")"
[ "${args[*]:1:3}" = "-NoProfile -NonInteractive -Command" ] || fail "PowerShell's options: '${args[*]:1:3}'"
script=${args[4]:-}
[ ${#args[@]} = 5 ] || fail "PowerShell got ${#args[@]} arguments, not 5: $shortcut"
case "$script" in
  '$w = New-Object -ComObject WScript.Shell; '*"\$s = \$w.CreateShortcut((Join-Path \$dir 'Corvanthia.lnk')); "*'$s.Save() }') ;;
  *) fail "the shortcut script arrived as '$script'" ;;
esac
[ ${#script} = 376 ] || fail "the shortcut script is ${#script} characters, not 376"
[ "$(field CV_TARGET <<<"$shortcut")" = "$exe_win" ] || fail "CV_TARGET: $(field CV_TARGET <<<"$shortcut")"
[ "$(field CV_DIR <<<"$shortcut")" = "$root_win\\launcher" ] || fail "CV_DIR: $(field CV_DIR <<<"$shortcut")"
[ "$(field CV_ICON <<<"$shortcut")" = "$root_win\\icon.ico" ] || fail "CV_ICON: $(field CV_ICON <<<"$shortcut")"
# The installed copy took over: the full window, from the install folder.
wait_window 30 760x470 || fail "the installed copy opened no 760x470 window ($(window_size))"
installed_pid=$(ours 'AppData.Local.Corvanthia.launcher.Corvanthia Launcher.exe' | head -1)
[ -n "$installed_pid" ] || fail "no launcher runs from the install folder"
[ "$(readlink -f "/proc/$installed_pid/cwd" 2>/dev/null)" = "$root/launcher" ] ||
  fail "the installed copy runs in $(readlink "/proc/$installed_pid/cwd"), not its own folder"
shot first-start
# The icon file, which the installed copy has written again by now.
check_icon "$root/icon.ico"

# --- 2. The installed copy checks, downloads and installs -----------------------------
stage "2. The installed copy checks, downloads and installs"
play_ready installed || fail "the window did not reach PLAY ($n pixels of its blue)"
check_release r1
[ -z "$(ls -A "$root/downloads" 2>/dev/null)" ] || fail "the downloads folder was not emptied"

# --- 3. PLAY starts the game in its folder and closes the window ----------------------
stage "3. PLAY starts the game in its folder and closes the window"
click $BIG
within 30 lines_of "$player_win" >/dev/null
played=$(lines_of "$player_win" | tail -1)
[ -n "$played" ] || fail "PLAY did not start the game"
[ "$(field cwd <<<"$played")" = "$game_win" ] || fail "the game started in '$(field cwd <<<"$played")'"
[ "$(argv_of <<<"$played")" = "$player_win" ] || fail "the game got '$(argv_of <<<"$played")'"
window_gone || fail "the window stayed open after PLAY"

# --- 4. A game file held open by a running program: CloseGame, then Retry -------------
stage "4. A game file held open by a running program: CloseGame, then Retry"
publish r2
"$wine" "$fake" --hold "$game_win\\data\\big.pak" 60 "$(winpath "$work/release")" </dev/null >"$work/hold.out" 2>&1 &
holder=$!
pids+=("$holder")
for _ in $(seq 300); do lines_of "$(winpath "$fake")" | grep -q -- '--hold' && break; sleep 0.1; done
lines_of "$(winpath "$fake")" | grep -q -- '--hold' || fail "the file could not be held: $(cat "$work/hold.out")"
# Started as its shortcut starts it: from its own folder.
(cd "$root/launcher" && exec "$wine" "$exe_win" >"$work/launcher4.out" 2>&1) &
launcher4=$!
pids+=("$launcher4")
wait_window 30 760x470 || fail "the installed launcher opened no window"
status_red close-game || fail "no status line in (255,140,140) while a game file is held ($n pixels)"
[ "$(state_version "$root")" = 1 ] || fail "state.json moved to version $(state_version "$root") with a file held"
cmp -s "$work/r1/game/data/big.pak" "$game/data/big.pak" || fail "the held file changed"
: >"$work/release"  # the game closes
ended "$holder" 30 || fail "the program holding the file ended with $?"
click $FIRST_SMALL  # Retry
play_ready retried || fail "Retry did not finish the update ($n pixels of PLAY's blue)"
check_release r2

# --- 5. A release with a newer launcher: the hand-over --------------------------------
stage "5. A release with a newer launcher: the hand-over"
publish r3
click $FIRST_SMALL  # Check for updates
# The site changes once the new launcher has been fetched (see r3b above), up to 30 s.
for _ in $(seq 1500); do grep -q "GET /releases/objects/../$next_sha " "$work/access.log" && break; sleep 0.02; done
publish r3b
ended "$launcher4" 30
status=$?
# It ends with _Exit(0) from its update thread while its window thread still runs; Wine
# now and then tears such a process down with SIGKILL (137), which no Windows does.
case $status in
  0) ;;
  137) echo "the launcher that handed over ended, torn down by Wine (137)" ;;
  *) fail "the launcher that handed over ended with $status (124: still runs)" ;;
esac
cmp -s "$work/next-launcher.exe" "$exe" || fail "the new launcher is not in place"
[ -e "$exe.new" ] && fail "the staging file stayed after the hand-over"
new_pid=$(ours 'Corvanthia Launcher.exe --updated' | head -1)
[ -n "$new_pid" ] || fail "the new launcher does not run with --updated"
[ "$(readlink -f "/proc/$new_pid/cwd" 2>/dev/null)" = "$root/launcher" ] ||
  fail "the new launcher runs in $(readlink "/proc/$new_pid/cwd"), not its own folder"
wait_window 30 760x470 || fail "the new launcher opened no window"
play_ready handed-over || fail "the new launcher did not finish the game update ($n pixels of PLAY's blue)"
check_release r3
if [ ! -e "$exe.old" ]; then
  echo "the new launcher's first run deleted the .old launcher"
else
  # The old launcher may still have been ending when the new one's run began: the
  # next run deletes it.
  echo "the .old launcher was still in use at the new launcher's first run"
  cmp -s "$launcher" "$exe.old" || fail "the .old file is not the old launcher"
  click $FIRST_SMALL
  within 30 not test -e "$exe.old" || fail "the .old launcher stayed after a later run"
  play_ready rechecked || fail "the re-check did not end in PLAY"
fi
got=$(grep -c "GET /releases/objects/../$next_sha " "$work/access.log")
[ "$got" = 1 ] || fail "the new launcher was fetched $got times, not once"
# PLAY again, from the new launcher: the game starts, the window closes.
before=$(lines_of "$player_win" | wc -l)
click $BIG
for _ in $(seq 300); do [ "$(lines_of "$player_win" | wc -l)" -gt "$before" ] && break; sleep 0.1; done
[ "$(lines_of "$player_win" | wc -l)" -gt "$before" ] || fail "PLAY from the new launcher did not start the game"
window_gone || fail "the new launcher's window stayed open after PLAY"
for _ in $(seq 300); do [ -z "$(ours 'Corvanthia Launcher')" ] && break; sleep 0.1; done

# --- 6. A display at 150 %: the window, its sizes and its fonts at that scale ----------
stage "6. A display at 150 %: the window, its sizes and its fonts at that scale"
dpi='HKCU\Control Panel\Desktop'
"$wine" reg.exe add "$dpi" /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1 ||
  fail "the display's LogPixels could not be set"
(cd "$root/launcher" && CORVANTHIA_FRAME_REPORT=$(winpath "$work/frame.txt") exec "$wine" "$exe_win" >"$work/scaled.out" 2>&1) &
scaled=$!
pids+=("$scaled")
wait_window 30 1140x705 || fail "at 150 % the window is $(window_size), not 1140x705"
within 30 test -s "$work/frame.txt"
grep -q "window 1140x705 pixels at scale 1.5; largest font 66 px" "$work/frame.txt" ||
  fail "at 150 % the first frame reports '$(cat "$work/frame.txt" 2>/dev/null)'"
# PLAY's blue fills the big button at its scaled place (552,340 at 100 %).
wait_for_colour scaled-150 828 510 300 195 70 110 220 11000 || fail "no scaled PLAY button at 150 % ($n pixels)"
# The notes' glyphs come a frame after their text (the atlas is rebuilt for it): the
# picture to keep is a moment later.
sleep 1
shot scaled-150
kill "$scaled" 2>/dev/null
window_gone || fail "the scaled window stayed open"
"$wine" reg.exe delete "$dpi" /v LogPixels /f </dev/null >/dev/null 2>&1
for _ in $(seq 300); do [ -z "$(ours 'Corvanthia Launcher')" ] && break; sleep 0.1; done

# --- 7. The uninstall from the list of installed programs -----------------------------
stage "7. The uninstall from the list of installed programs"
before=$(lines_of "$powershell" | wc -l)
(cd "$root/launcher" && exec "$wine" "$exe_win" --uninstall >"$work/uninstall.out" 2>&1) &
uninstaller=$!
pids+=("$uninstaller")
wait_window 30 460x210 || fail "the uninstall window is $(window_size), not 460x210"
wait_for_colour uninstall 0 0 460 210 10 13 22 20000 || fail "the uninstall window was not drawn"
click 50 121  # Uninstall
ended "$uninstaller" 30
status=$?
# About one run in five, Wine ends the uninstalling launcher's process by SIGKILL (137)
# while it exits, everything of the uninstall done; seen only when the program lies in
# the folder being removed. Not understood yet: told, not failed; the checks below judge
# what the uninstall did. A window that stayed open (124) still fails.
[ $status = 137 ] && echo "NOTE: Wine ended the uninstalling launcher with SIGKILL (137) while it exited"
[ $status = 0 ] || [ $status = 137 ] || fail "the uninstall ended with $status (124: its window stayed open)"
"$wine" reg.exe query "$key" </dev/null >/dev/null 2>&1 && fail "the uninstall entry stayed"
removal=$(lines_of "$powershell" | tail -n +$((before + 1)))
IFS=$'\t' read -r -a args <<<"$(argv_of <<<"$removal")"
[ "$(lines_of "$powershell" | wc -l)" = $((before + 1)) ] || fail "PowerShell did not run once to remove the shortcuts"
[ "${args[*]:1:3}" = "-NoProfile -NonInteractive -Command" ] || fail "PowerShell's options: '${args[*]:1:3}'"
script=${args[4]:-}
case "$script" in
  "foreach "*"{ Remove-Item -LiteralPath (Join-Path \$dir 'Corvanthia.lnk') -ErrorAction SilentlyContinue } }") ;;
  *) fail "the removal script arrived as '$script'" ;;
esac
[ ${#script} = 209 ] || fail "the removal script is ${#script} characters, not 209"
# cmd.exe removes the whole install root once the launcher has ended.
within 30 not test -e "$root" || fail "the install root stayed after uninstalling: $(find "$root" | head -5)"

echo "screenshots in $shots (wine-*.png)"
verdict "Windows launcher end to end under Wine"
