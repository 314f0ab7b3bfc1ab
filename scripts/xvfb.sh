# shellcheck shell=bash
# Sourced by everything that opens the launcher's windows on a virtual display: the
# tests, the demo and the benchmarks.
#   xvfb_start [XVFB ARGS...]   starts Xvfb (1280x1024, 24 bits) on a display that no
#                               other server holds, waits until it answers (up to 30 s:
#                               a loaded machine is slow), and sets DISPLAY and xvfb_pid;
#                               fails when none could be started. A display picked by
#                               chance alone may be another run's, which then takes it
#                               away in the middle of this one.
#   xvfb_stop                   stops it. Both are safe under set -e.
xvfb_pid=""

xvfb_start() {
  local n hung
  for _ in $(seq 20); do
    n=$((100 + RANDOM % 800))
    { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp "$@" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
      kill -0 "$xvfb_pid" 2>/dev/null || break  # another server took the display first
      if DISPLAY=:$n xdpyinfo >/dev/null 2>&1 && kill -0 "$xvfb_pid" 2>/dev/null; then
        export DISPLAY=:$n
        return 0
      fi
      sleep 0.1
    done
    # Still running, it never answered: another display would fare no better.
    hung=0
    kill "$xvfb_pid" 2>/dev/null && hung=1
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    [ $hung = 0 ] || return 1
  done
  return 1
}

xvfb_stop() {
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}
