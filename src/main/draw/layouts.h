// The two layouts, drawn from their view records; what a click asks for comes back
// as an intent for App to carry out. Only these and frame.cpp draw. Window thread.
#pragma once

#include "main/draw/look.h"
#include "main/view.h"

namespace launcher {

// The main window: the bottom bar and the central area, filling the display.
// close_on_play is the checkbox's own value.
Intent draw_main(const MainView& view, const Fonts& fonts, bool& close_on_play);

// The small window of the Uninstall and Message modes.
Intent draw_compact(const CompactView& view, const Fonts& fonts);

}  // namespace launcher
