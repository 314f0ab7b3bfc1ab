# Sourced by `scripts/demo --check` once the launcher has installed itself and started
# its installed copy: follows the demo headless and checks what it did. Uses the demo
# script's variables and functions (run, site, profile, publish_update, ...).
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
root=$LOCALAPPDATA/Corvanthia
installed=$root/launcher/Corvanthia\ Launcher.exe

state_version() { grep -o '^{"version":"[^"]*"' "$root/state.json" 2>/dev/null | cut -d'"' -f4; }
wait_state() {  # VERSION: up to 60 s
  for _ in $(seq 600); do [ "$(state_version)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
# The release as a folder: the common files and the Linux list.
expected() {  # VERSION -> folder
  local dir=$run/expected-$1
  rm -rf "$dir" && mkdir -p "$dir"
  cp -a "$run/game-$1/." "$dir/" && cp -a "$run/platform-linux/." "$dir/"
  echo "$dir"
}
# The state file the launcher must have written for a folder: no white space, paths
# in byte order, each with its SHA-256 and size.
state_of() {  # DIR VERSION
  local json="{\"version\":\"$2\",\"files\":{" first=1
  while IFS= read -r path; do
    [ $first = 1 ] || json+=","
    first=0
    json+="\"$path\":[\"$(sha256sum "$1/$path" | cut -c1-64)\",$(stat -c %s "$1/$path")]"
  done < <(cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  printf '%s}}' "$json"
}
check_release() {  # VERSION
  local want
  want=$(expected "$1")
  diff -r "$want" "$root/game" >/dev/null || fail "the game folder differs from release $1: $(diff -rq "$want" "$root/game" | head -3)"
  [ "$(cat "$root/state.json")" = "$(state_of "$want" "$1")" ] || fail "state.json does not list exactly release $1"
  [ -z "$(ls -A "$root/downloads" 2>/dev/null)" ] || fail "the downloads folder is not empty after $1"
}

# 1. The first installation.
wait_state 1.0 || fail "the game 1.0 was not installed"
sleep 1
shot 1-installed
check_release 1.0
[ "$("$installed" --version)" = "corvanthia-launcher 1.0.0" ] || fail "the installed launcher is not 1.0.0"

# 2. A second release with a newer launcher; "Check for updates" finds it.
publish_update
xdotool mousemove 75 404 click 1
wait_state 1.1 || fail "the game 1.1 was not installed"
sleep 1
shot 2-updated
[ "$("$installed" --version)" = "corvanthia-launcher 1.0.1" ] || fail "the launcher did not update itself to 1.0.1"
# Launcher first: it was in place before the game's state was written.
[ "$(stat -c %.9Y "$installed")" \< "$(stat -c %.9Y "$root/state.json")" ] ||
  fail "the game was updated before the launcher"
check_release 1.1
[ -e "$root/game/maps/west.map" ] && fail "the stale file maps/west.map is still there"
pgrep -f "$installed --updated" >/dev/null || fail "the new launcher is not running with --updated"

# 3. Uninstall from the prompt removes everything it made.
pkill -f "$root/launcher/" 2>/dev/null
sleep 0.5
"$installed" --uninstall &
for _ in $(seq 50); do xwininfo -root -tree | grep -q '"Corvanthia"' && break; sleep 0.1; done
sleep 1
shot 3-uninstall
xdotool mousemove 50 121 click 1
for _ in $(seq 80); do [ -e "$root" ] || break; sleep 0.1; done
[ -e "$root" ] && fail "the install root is still there after uninstalling"
[ -e "$XDG_DATA_HOME/applications/corvanthia.desktop" ] && fail "the menu entry is still there"
[ -e "$LOCALAPPDATA" ] || fail "uninstalling removed more than the install root"

echo "screenshots: $shots"
if [ $failures = 0 ]; then echo "demo flow: all checks passed"; else echo "demo flow: $failures failure(s)"; fi
[ $failures = 0 ]
