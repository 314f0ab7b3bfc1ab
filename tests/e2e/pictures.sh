# shellcheck shell=bash
# Sourced by the window tests and scripts/demo: screenshots of the virtual display, and
# how many pixels of one colour a box of a screenshot holds. The caller sets:
#   shots                 the folder the screenshots go to
#   shot_prefix           put before each screenshot's name ("" when unset)
#   window_x, window_y    the window's top left on the display: boxes are given in window
#                         coordinates (0 0 when unset)
#   fuzz                  how far (percent) a shade may be from the colour and still count,
#                         so that the smoothed edges of text can count (0 when unset)
#
#   shot NAME [GEOMETRY]  the display, or its part GEOMETRY (WxH+X+Y), as
#                         $shots/$shot_prefix$NAME.png
#   count_colour FILE X Y W H R G B
#                         prints the pixels of rgb(R,G,B) in the box W x H at X,Y of FILE
#   wait_for_colour NAME X Y W H R G B MIN [SECONDS]
#                         shoots NAME every 0.2 s until its box holds at least MIN pixels of
#                         the colour, SECONDS (30) x 5 shots at the most, and fails after
#                         them; leaves the last count in n for the caller's message

shot() {
  import -window root ${2:+-crop "$2" +repage} "${shots:?}/${shot_prefix:-}$1.png"
}

count_colour() {
  convert "$1" -crop "$4x$5+$(($2 + ${window_x:-0}))+$(($3 + ${window_y:-0}))" +repage -fuzz "${fuzz:-0}%" \
    -fill black +opaque "rgb($6,$7,$8)" -fill white -opaque "rgb($6,$7,$8)" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

wait_for_colour() {
  local tries=$((${10:-30} * 5))
  for _ in $(seq "$tries"); do
    shot "$1"
    n=$(count_colour "${shots:?}/${shot_prefix:-}$1.png" "$2" "$3" "$4" "$5" "$6" "$7" "$8")
    [ "${n:-0}" -ge "$9" ] && return 0
    sleep 0.2
  done
  return 1
}
