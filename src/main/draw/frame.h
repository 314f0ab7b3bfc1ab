// One frame of the window, drawn with the toolkit. Window thread, between the
// toolkit's NewFrame and Render.
#pragma once

#include "main/app.h"
#include "main/draw/look.h"

namespace launcher {

// Draws the layout of app's mode with fonts and carries out what was clicked. shown
// becomes the frame's text that the fonts must cover (see missing_glyphs).
FrameRequests draw_frame(App& app, const Fonts& fonts, std::string& shown);

}  // namespace launcher
