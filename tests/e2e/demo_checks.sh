# shellcheck shell=bash
# Sourced by `scripts/demo --check` once the launcher has installed itself and started
# its installed copy: follows the demo headless and checks what it did, for the Linux
# or the Windows launcher. Uses tests/e2e/common.sh and the demo script's variables and
# functions (publish_update, run_installed, launcher_pids, entries_left, window_shot, ...).
: "${run:?}" "${site:?}" "${root:?}" "${installed:?}" "${platform:?}" "${platform_dir:?}" "${profile_dir:?}" \
  "${shots:?}" "${failures:?}"

# The game folder is release VERSION (its files and the platform's list), byte for byte,
# state.json lists exactly it, and the downloads are gone. The site serves VERSION now.
check_release() {  # VERSION
  root_is_release "release $1" "$root" "$site/releases/manifest.json" "$platform" "$run/game-$1" "$platform_dir"
  [ -z "$(ls -A "$root/downloads" 2>/dev/null)" ] || fail "the downloads folder is not empty after $1"
}
# Wine installs many small files slowly, the more so on a loaded machine.
state_bound=300

# 1. The first installation.
wait_state "$root" 1.0 $state_bound || fail "the game 1.0 was not installed"
sleep 1
window_shot 1-installed
check_release 1.0
# The text came as its compressed form, never whole; what crossed the wire, against the files.
chronicle=$(sha256sum "$run/game-1.0/data/chronicle.txt" | cut -c1-64)
grep -q " /releases/objects/../$chronicle " "$run/access.log" &&
  fail "data/chronicle.txt was fetched whole, not as its compressed form"
wire=$(awk '$7 ~ "^/releases/objects/" { s += $10 } END { print s + 0 }' "$run/access.log")
files=$(find "$run/game-1.0" "$platform_dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "the first install fetched $wire bytes over the wire for $files bytes of files"
[ "$(run_installed --version)" = "corvanthia-launcher 1.0.0" ] || fail "the installed launcher is not 1.0.0"

# 2. A second release with a newer launcher; "Check for updates" finds it.
publish_update
click 75 404
wait_state "$root" 1.1 $state_bound || fail "the game 1.1 was not installed"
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
until_gone() { within "$1" none_runs "$2"; }  # SECONDS PATTERN: until no process of ours matches
none_runs() { [ -z "$(launcher_pids "$1")" ]; }  # PATTERN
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
within 60 not test -e "$root"
at "the root is $( [ -e "$root" ] && echo "still there" || echo gone)"
if [ -e "$root" ]; then
  fail "the install root is still there after uninstalling: $(cd "$root" && find . | sort | head -20 | tr '\n' ' ')"
  sed 's/^/    /' "$run/uninstall.log"
fi
left=$(entries_left)
[ -z "$left" ] || fail "$left is still there"
[ -e "$profile_dir" ] || fail "uninstalling removed more than the install root"

echo "screenshots: $shots"
verdict "demo flow"
