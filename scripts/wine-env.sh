# shellcheck shell=bash
# Sourced by scripts/wine-tests and tests/e2e/wine_window_test.sh: the Wine setting that
# both run in. Also the one place that says where Wine is: $wine and $server, which
# scripts/demo, scripts/wine-run and scripts/soak take from here. Sourcing it only
# defines (xvfb.sh's functions too); nothing starts before wine_env_start.
#   wine_env_start DIR   a prefix of its own in DIR (its Desktop and Documents point into
#                        DIR, not into $HOME), a virtual display for every Wine process (a
#                        run without one starts a desktop that breaks later windows), and a
#                        persistent wineserver started with its output on /dev/null first:
#                        Wine's helper processes inherit the pipes of the first Wine
#                        program, and a harness that reads output to the end would wait for
#                        them. The tests' CJK font is installed in the prefix and linked
#                        to Segoe UI, as Windows links its CJK fonts, so that the
#                        launcher's fallback for notes in those scripts is found the way
#                        a player's Windows gives it. Sets WINEPREFIX, HOME and DISPLAY;
#                        fails when no display could be started.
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
  wine_env_cjk_font || echo "wine-env: the CJK font could not be installed in the prefix" >&2
  return 0
}

cjk_font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc  # fonts-wqy-microhei (scripts/setup)
wine_env_cjk_font() {
  local nt='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
  cp "$cjk_font" "$WINEPREFIX/drive_c/windows/Fonts/" || return 1
  "$wine" reg add "$nt\Fonts" /v 'WenQuanYi Micro Hei & WenQuanYi Micro Hei Mono (TrueType)' \
    /d wqy-microhei.ttc /f </dev/null >/dev/null 2>&1 &&
    "$wine" reg add "$nt\FontLink\SystemLink" /v 'Segoe UI' /t REG_MULTI_SZ \
      /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
}

wine_env_stop() {
  "$server" -k >/dev/null 2>&1
  xvfb_stop
}
