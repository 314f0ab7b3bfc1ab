# Sourced by `scripts/demo --check` once the launcher has installed itself and started
# its installed copy: follows the demo headless and checks what it did, for the Linux
# or the Windows launcher. Uses the demo script's variables and functions (run, root,
# installed, platform_dir, publish_update, run_installed, launcher_pids, click,
# window_shot, ...).
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

state_version() { grep -o '^{"version":"[^"]*"' "$root/state.json" 2>/dev/null | cut -d'"' -f4; }
wait_state() {  # VERSION: up to 300 s (Wine installs many small files slowly, the more so on a loaded machine)
  for _ in $(seq 3000); do [ "$(state_version)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
# The release as a folder: the common files and the platform's list.
expected() {  # VERSION -> folder
  local dir=$run/expected-$1
  rm -rf "$dir" && mkdir -p "$dir"
  cp -a "$run/game-$1/." "$dir/" && cp -a "$platform_dir/." "$dir/"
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
window_shot 1-installed
check_release 1.0
[ "$(run_installed --version)" = "corvanthia-launcher 1.0.0" ] || fail "the installed launcher is not 1.0.0"

# 2. A second release with a newer launcher; "Check for updates" finds it.
publish_update
click 75 404
wait_state 1.1 || fail "the game 1.1 was not installed"
sleep 1
window_shot 2-updated
[ "$(run_installed --version)" = "corvanthia-launcher 1.0.1" ] || fail "the launcher did not update itself to 1.0.1"
# Launcher first: it was in place before the game's state was written.
[ "$(stat -c %.9Y "$installed")" \< "$(stat -c %.9Y "$root/state.json")" ] ||
  fail "the game was updated before the launcher"
check_release 1.1
[ -e "$root/game/maps/west.map" ] && fail "the stale file maps/west.map is still there"
# The changed pack file came as a patch: its new object only as ranges (206), and far
# fewer bytes of it than the whole.
pack_sha=$(sha256sum "$run/game-1.1/data/galaxy.pak" | cut -c1-64)
pack_lines=$(grep " /releases/objects/../$pack_sha " "$run/access.log" || true)
if [ -z "$pack_lines" ]; then
  fail "the changed pack file was not fetched at all"
else
  # The combined log: ... "GET /path HTTP/1.1" STATUS BYTES ...
  whole=$(awk '$9 != 206' <<<"$pack_lines" | wc -l)
  sent=$(awk '{ s += $10 } END { print s + 0 }' <<<"$pack_lines")
  [ "$whole" = 0 ] || fail "the changed pack file was fetched whole $whole time(s), not as a patch"
  [ "$sent" -lt $(($(stat -c %s "$run/game-1.1/data/galaxy.pak") / 10)) ] ||
    fail "the patch of the pack file fetched $sent bytes, a tenth of the file or more"
  echo "the pack file's patch fetched $sent of $(stat -c %s "$run/game-1.1/data/galaxy.pak") bytes"
fi
[ -n "$(launcher_pids 'Corvanthia Launcher.exe --updated')" ] || fail "the new launcher is not running with --updated"

# 3. Uninstall from the prompt removes everything it made. Each step waits for what it
# needs, with bounds for a loaded machine: the running launchers gone (their files are
# in the root), the prompt up, then the uninstalling launcher and the removal it left
# behind both ended.
at() { printf '%s %s\n' "$(date +%T.%N | cut -c1-12)" "$*" >>"$run/uninstall.log"; }
until_gone() {  # SECONDS PATTERN: until no process of ours matches
  local i
  for ((i = 0; i < $1 * 10; i++)); do [ -z "$(launcher_pids "$2")" ] && return 0; sleep 0.1; done
  return 1
}
for p in $(launcher_pids 'Corvanthia Launcher'); do kill "$p" 2>/dev/null; done
at "sent the running launchers SIGTERM"
until_gone 60 'Corvanthia Launcher' || fail "the running launchers did not end"
at "the running launchers ended"
(cd "$run" && run_installed --uninstall) &
if wait_window 180; then
  at "the prompt is up"
else
  at "no prompt after 180 s"
  fail "the uninstall prompt did not appear within 180 s; launchers running: $(launcher_pids 'Corvanthia Launcher' | tr '\n' ' ')"
fi
sleep 1  # the prompt's first frames, for the screenshot
window_shot 3-uninstall
click 50 121
at "clicked Uninstall"
until_gone 60 'Corvanthia Launcher' || fail "the uninstalling launcher did not end"
at "the uninstalling launcher ended"
# The removal waits about two seconds once started, then removes the root. It was
# started before the launcher ended: a minute is generous on any machine.
for _ in $(seq 600); do [ -e "$root" ] || break; sleep 0.1; done
at "the root is $( [ -e "$root" ] && echo "still there" || echo gone)"
if [ -e "$root" ]; then
  fail "the install root is still there after uninstalling: $(cd "$root" && find . | sort | head -20 | tr '\n' ' ')"
  sed 's/^/    /' "$run/uninstall.log"
fi
left=$(entries_left)
[ -z "$left" ] || fail "$left is still there"
[ -e "$profile_dir" ] || fail "uninstalling removed more than the install root"

echo "screenshots: $shots"
if [ $failures = 0 ]; then echo "demo flow: all checks passed"; else echo "demo flow: $failures failure(s)"; fi
[ $failures = 0 ]
