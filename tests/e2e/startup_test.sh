#!/usr/bin/env bash
# Start-up rules of the real launcher, without a display: the command line, the icon
# file, the self-install branch and the exit statuses.
#   startup_test.sh LAUNCHER
set -uo pipefail
source "$(dirname "$0")/common.sh"
launcher=$1
work=$(mktemp -d)
# A start that installs the launcher starts the installed copy, which runs on by itself
# and writes into its root: a folder of theirs goes once they have ended. Every program
# that runs from $work is one of them.
copies_running() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [[ "$(readlink "$exe" 2>/dev/null)" == "$work/"* ]] && { exe=${exe%/exe}; echo "${exe#/proc/}"; }
  done
  return 0
}
copies_ended() {  # [--stop]: until none runs (with --stop, asking each to end), up to 30 s
  local running
  for _ in $(seq 300); do
    running=$(copies_running)
    [ -n "$running" ] || return 0
    [ "${1:-}" != --stop ] || kill $running 2>/dev/null
    sleep 0.1
  done
  return 1
}
cleanup() {
  copies_ended --stop
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY

run() {  # NAME ARGS...: runs with its own profile and home; sets out, err, status, root
  local name=$1; shift
  mkdir -p "$work/$name/home"
  root=$work/$name/Local/Corvanthia
  HOME=$work/$name/home XDG_DATA_HOME='' XDG_CONFIG_HOME='' LOCALAPPDATA=$work/$name/Local \
    "$launcher" "$@" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  out=$(cat "$work/$name.out")
  err=$(cat "$work/$name.err")
}

# --version answers alone, wherever it stands, and touches nothing.
for args in "--version" "--uninstall --version" "--version --uninstall" "x --portable --version"; do
  run version $args
  [ "$status" = 0 ] || fail "'$args' ended with $status"
  [ "$out" = "corvanthia-launcher 1.0.0" ] || fail "'$args' printed '$out'"
  [ -e "$work/version/Local" ] && fail "'$args' created the install root"
  rm -rf "$work/version"
done

# --portable opens the full window (here: none can be opened) after writing the icon.
run portable --portable
[ "$status" = 1 ] || fail "--portable without a display ended with $status, not 1"
[ "$(echo "$err" | wc -l)" = 1 ] || fail "--portable without a display wrote '$err'"
[ -f "$root/icon.ico" ] || fail "no icon file"
[ -e "$root/launcher" ] && fail "--portable installed the launcher"
check_icon "$root/icon.ico"

# Anything but an exact flag is ignored: these install the launcher and start the
# installed copy, which ends this process with 0.
for args in "--PORTABLE" "--portable=1" "--updated" ""; do
  run install $args
  [ "$status" = 0 ] || fail "'$args' ended with $status: $err"
  [ -x "$root/launcher/Corvanthia Launcher.exe" ] || fail "'$args' did not install the launcher"
  cmp -s "$launcher" "$root/launcher/Corvanthia Launcher.exe" || fail "'$args': the installed copy differs"
  [ -e "$root/launcher/Corvanthia Launcher.exe.new" ] && fail "'$args' left the staging file"
  entry=$work/install/home/.local/share/applications/corvanthia.desktop
  grep -q "^Exec=\"$root/launcher/Corvanthia Launcher.exe\"\$" "$entry" || fail "'$args': menu entry: $(cat "$entry")"
  grep -q "^Exec=\"$root/launcher/Corvanthia Launcher.exe\" --uninstall\$" "$entry" ||
    fail "'$args': no uninstall action in the menu entry"
  copies_ended
  rm -rf "$work/install"
done

# LOCALAPPDATA set but empty: the root is relative, read from the working folder; the
# installed copy still starts (the start ends this process with 0, not the message).
mkdir -p "$work/relative/home"
(cd "$work/relative" && HOME=$work/relative/home XDG_DATA_HOME='' XDG_CONFIG_HOME='' LOCALAPPDATA='' \
  "$launcher" >"$work/relative.out" 2>"$work/relative.err")
status=$?
[ "$status" = 0 ] || fail "a relative install root ended with $status: $(cat "$work/relative.err")"
[ -x "$work/relative/Corvanthia/launcher/Corvanthia Launcher.exe" ] || fail "a relative root got no launcher"
# The installed copy, started in its own folder, keeps to the same root: it does not
# read a new one there and install itself again (which went on without end).
copies_ended || fail "the installed copies of a relative root did not end"
[ -e "$work/relative/Corvanthia/launcher/Corvanthia" ] && fail "the installed copy installed itself again below itself"

# A failed install shows the message window (none here: 1) and installs nothing.
mkdir -p "$work/blocked"
: > "$work/blocked/Local"
run blocked
[ "$status" = 1 ] || fail "a failed install without a display ended with $status"

verdict "start-up"
