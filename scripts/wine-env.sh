# Sourced by scripts/wine-tests and tests/e2e/wine_window_test.sh: the Wine setting that
# both run in.
#   wine_env_start DIR   a prefix of its own in DIR (its Desktop and Documents point into
#                        DIR, not into $HOME), a virtual display for every Wine process (a
#                        run without one starts a desktop that breaks later windows), and a
#                        persistent wineserver started with its output on /dev/null first:
#                        Wine's helper processes inherit the pipes of the first Wine
#                        program, and a harness that reads output to the end would wait for
#                        them. Sets WINEPREFIX, HOME, DISPLAY and wine_xvfb; fails when no
#                        display could be started.
#   wine_env_stop        stops the wineserver and the display that wine_env_start started.
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
wine_xvfb=""

wine_env_start() {
  export WINEPREFIX=$1/prefix HOME=$1/home
  mkdir -p "$HOME"
  for _ in $(seq 20); do
    local n=$((200 + RANDOM % 600))
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    wine_xvfb=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 && break
    kill "$wine_xvfb" 2>/dev/null; wine_xvfb=""
  done
  [ -n "$wine_xvfb" ] || return 1
  "$server" -p </dev/null >/dev/null 2>&1
  # The first program makes the prefix and starts Wine's services, with no pipe to keep.
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
  return 0
}

wine_env_stop() {
  "$server" -k >/dev/null 2>&1
  [ -n "$wine_xvfb" ] && kill "$wine_xvfb" 2>/dev/null
  wine_xvfb=""
}
