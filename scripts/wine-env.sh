# Sourced by scripts/wine-tests and tests/e2e/wine_window_test.sh: the Wine setting that
# both run in.
#   wine_env_start DIR   a prefix of its own in DIR (its Desktop and Documents point into
#                        DIR, not into $HOME), a virtual display for every Wine process (a
#                        run without one starts a desktop that breaks later windows), and a
#                        persistent wineserver started with its output on /dev/null first:
#                        Wine's helper processes inherit the pipes of the first Wine
#                        program, and a harness that reads output to the end would wait for
#                        them. Sets WINEPREFIX, HOME and DISPLAY; fails when no display
#                        could be started.
#   wine_env_stop        stops the wineserver and the display that wine_env_start started.
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

wine_env_start() {
  export WINEPREFIX=$1/prefix HOME=$1/home
  mkdir -p "$HOME"
  xvfb_start || return 1
  "$server" -p </dev/null >/dev/null 2>&1
  # The first program makes the prefix and starts Wine's services, with no pipe to keep.
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
  return 0
}

wine_env_stop() {
  "$server" -k >/dev/null 2>&1
  xvfb_stop
}
