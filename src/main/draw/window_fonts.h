// The fonts of one window between its frames: built at the window's scale for the text
// shown so far, and built again between two frames when the window moves to a monitor
// of another scale or shows characters they were not built for (new notes, a message).
// Made on the side thread of the first build, then used on the window thread only.
#pragma once

#include <string_view>
#include <vector>

#include "main/draw/look.h"

namespace launcher {

class WindowFonts {
public:
    // Sets the look and builds the fonts at scale on the current toolkit context.
    explicit WindowFonts(float scale);

    const Fonts& fonts() const { return fonts_; }

    // After a frame that showed shown (all its text): true when it holds characters the
    // fonts were not built for, so that the next frame comes at once and builds them.
    bool showed(std::string_view shown);

    // Before a frame, at the window's scale now: builds the fonts again for a new scale
    // or for the characters last shown that they lack, keeping the ones built before.
    // True when it did: the caller makes the atlas's texture again.
    bool refresh(float scale);

private:
    Fonts fonts_;
    std::vector<char32_t> missing_;
};

}  // namespace launcher
