// One frame of the window, drawn with the toolkit. Window thread, between the
// toolkit's NewFrame and Render.
#pragma once

#include "main/app.h"
#include "main/look.h"

namespace launcher {

// Draws the layout of app's mode with fonts and carries out what was clicked.
FrameRequests draw_frame(App& app, const Fonts& fonts);

}  // namespace launcher
