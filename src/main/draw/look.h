// The launcher's look: the dark theme in the palette's colours (the panel, popups, empty
// bars, selection and plain text; palette.h names them), the button padding, and the
// fonts at every size the views use, all at the display's scale (1 at 96 dots per
// inch; 1.5 at 150 %). Sizes are given in points and drawn in pixels: a layout
// multiplies each of its sizes by Fonts::scale. One thread at a time touches the toolkit:
// the first build runs on a side thread while the window is made (the shell waits for
// it before the first frame), every later one on the window thread. The fonts hold glyphs
// for the fixed texts and for the text actually shown (release notes and messages can
// be in any script: what the UI font lacks comes from the system's fallback fonts, see
// font_fallback.h); new text with characters not yet built asks for a
// rebuild between two frames, which is rare, so the atlas never grows for scripts
// that are never shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/palette.h"

struct ImFont;
struct ImVec4;

namespace launcher {

// The fonts the views draw with; the toolkit's built-in font stands in for any size
// that could not be loaded.
struct Fonts {
    float scale = 1;              // pixels per point they were rasterised for
    ImFont* body = nullptr;       // 14
    ImFont* body_bold = nullptr;  // 14, emphasised
    ImFont* footer = nullptr;     // 12
    ImFont* detail = nullptr;     // 12.5
    ImFont* status = nullptr;     // 15
    ImFont* heading = nullptr;    // 16, emphasised
    ImFont* compact = nullptr;    // 20, emphasised
    ImFont* big = nullptr;        // 24, emphasised
    ImFont* title = nullptr;      // 44
    // The characters beyond the fixed ranges that the atlas was built for, sorted;
    // whether the font has them or not, so that a missing glyph asks only once.
    std::vector<char32_t> extra;
    // What the atlas reads whenever it builds: its glyph ranges and the fonts' bytes.
    std::shared_ptr<const void> atlas_inputs;
};

// A colour of the palette as the toolkit takes it, opaque.
ImVec4 colour(Rgb c);

// Sets the theme and its sizes at scale on the current context.
void apply_look(float scale = 1);

// Replaces the atlas of the current context with the fonts at scale, built for the
// fixed texts and the extra characters. The caller re-creates the texture.
Fonts load_fonts(float scale = 1, std::vector<char32_t> extra = {});

// The characters of shown (UTF-8) that fonts were not built for, sorted, without
// repeats; empty when the atlas serves.
std::vector<char32_t> missing_glyphs(const Fonts& fonts, std::string_view shown);

}  // namespace launcher
