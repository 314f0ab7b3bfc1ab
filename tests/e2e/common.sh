# shellcheck shell=bash
# Sourced by the end-to-end scripts and scripts/demo: what each of them needs alike.
# Sourcing it only defines (and sets failures to 0).
#   fail MESSAGE...          reports a failed check and counts it in failures; the script goes on
#   verdict NAME             "NAME: all checks passed", or how many checks failed; false then
#   within SECONDS COMMAND...
#                            runs COMMAND every 0.1 s until it succeeds; false once SECONDS have
#                            passed by the clock (on a loaded machine every try takes longer too)
#   not COMMAND...           succeeds when COMMAND fails (for within)
#   window_geometry          the first window titled Corvanthia as WxH+X+Y (no window manager:
#                            no frame; Wine places it a little off the corner); empty, never a
#                            failure, when none is up
#   window_size              its WxH
#   window_up [SIZE]         whether it is up (of SIZE, e.g. 760x470, when given); sets
#                            window_x and window_y, its top left, which pictures.sh's boxes use
#   wait_window SECONDS [SIZE]
#                            until window_up, for up to SECONDS
#   click X Y                a click at X,Y of that window (of the display when none is up)
#   state_version ROOT       the version that ROOT/state.json records; empty when there is none
#   wait_state ROOT VERSION SECONDS
#                            until ROOT/state.json records VERSION
#   root_is_release WHAT ROOT MANIFEST PLATFORM FOLDER...
#                            fails unless ROOT holds exactly release WHAT, the one packed from
#                            FOLDER... and published as MANIFEST (scripts/root_matches.py)
#   check_icon FILE          fails unless FILE is an icon directory of one PNG
#   env_pids VAR=VALUE [PATTERN]
#                            the processes whose environment holds VAR=VALUE and whose command
#                            line matches PATTERN (any, when empty): how a run tells its Wine
#                            programs, which Wine starts for it, from another run's
failures=0
e2e_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

verdict() {  # NAME
  if [ "$failures" = 0 ]; then
    echo "$1: all checks passed"
  else
    echo "$1: $failures failure(s)"
    return 1
  fi
}

within() {  # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

not() { ! "$@"; }

window_geometry() {
  xwininfo -root -tree 2>/dev/null | grep '"Corvanthia"' | head -1 |
    grep -o '[0-9]*x[0-9]*+-\{0,1\}[0-9]*+-\{0,1\}[0-9]*' | head -1 || true
}

window_size() {
  local at
  at=$(window_geometry)
  echo "${at%%+*}"
}

# shellcheck disable=SC2120  # wait_window passes SIZE, through within
window_up() {  # [SIZE]
  local at
  at=$(window_geometry)
  [ -n "$at" ] || return 1
  [ -z "${1:-}" ] || [ "${at%%+*}" = "$1" ] || return 1
  at=${at#*+}
  window_x=${at%%+*} window_y=${at#*+}
}

wait_window() {  # SECONDS [SIZE]
  within "$1" window_up "${2:-}"
}

click() {  # X Y
  window_up || true
  xdotool mousemove $(($1 + ${window_x:-0})) $(($2 + ${window_y:-0})) click 1
}

state_version() {  # ROOT
  sed -n 's/^{"version":"\([^"]*\)".*/\1/p' "$1/state.json" 2>/dev/null
}

wait_state() {  # ROOT VERSION SECONDS
  within "$3" state_is "$1" "$2"
}
state_is() { [ "$(state_version "$1")" = "$2" ]; }  # ROOT VERSION

root_is_release() {  # WHAT ROOT MANIFEST PLATFORM FOLDER...
  local out
  out=$(python3 "$e2e_repo/scripts/root_matches.py" "${@:2}" 2>&1) && return 0
  fail "the install root does not hold exactly $1 ($(wc -l <<<"$out") fault(s)): $(head -5 <<<"$out" | sed ':a;N;$!ba;s/\n/; /g')"
}

# The launcher's icon file: a 6-byte directory and one 16-byte entry (a 32-bit image of
# the PNG's size), then the PNG at offset 22.
check_icon() {  # FILE
  local header size_le
  header=$(head -c 22 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')
  size_le=$(printf '%08x' $(($(stat -c %s "$1" 2>/dev/null || echo 22) - 22)) |
    sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
  [ "$header" = "0000010001000000000001002000${size_le}16000000" ] || fail "$1 starts with '$header'"
  [ "$(tail -c +23 "$1" 2>/dev/null | head -c 8 | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "no PNG after the icon header of $1"
}

env_pids() {  # VAR=VALUE [PATTERN]
  local p
  for p in /proc/[0-9]*; do
    grep -qzxF "$1" "$p/environ" 2>/dev/null || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q -- "${2:-}" && echo "${p#/proc/}"
  done
  return 0
}
