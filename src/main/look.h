// The launcher's look: the dark theme with its four colours, the button padding, and
// the fonts at every size the views use. Applied once, by the creation hook, on the
// window thread, before the first frame.
#pragma once

struct ImFont;

namespace launcher {

// The fonts the views draw with; the toolkit's built-in font stands in for any size
// that could not be loaded.
struct Fonts {
    ImFont* body = nullptr;       // 14
    ImFont* body_bold = nullptr;  // 14, emphasised
    ImFont* footer = nullptr;     // 12
    ImFont* detail = nullptr;     // 12.5
    ImFont* status = nullptr;     // 15
    ImFont* heading = nullptr;    // 16, emphasised
    ImFont* compact = nullptr;    // 20, emphasised
    ImFont* big = nullptr;        // 24, emphasised
    ImFont* title = nullptr;      // 44
};

// Sets the theme and the padding on the current context and loads the fonts.
Fonts apply_look();

}  // namespace launcher
