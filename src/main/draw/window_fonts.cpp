/*
 * Carries the characters found missing after one frame into a rebuild before the next, through
 * missing_.
 */
#include "main/draw/window_fonts.h"

#include <utility>

namespace launcher {

WindowFonts::WindowFonts(float scale) {
    apply_look(scale);
    fonts_ = load_fonts(scale);
}

bool WindowFonts::showed(std::string_view shown) {
    missing_ = missing_glyphs(fonts_, shown);
    return !missing_.empty();
}

bool WindowFonts::refresh(float scale) {
    if (missing_.empty() && scale == fonts_.scale) return false;
    if (scale != fonts_.scale) apply_look(scale);
    std::vector<char32_t> chars = std::move(missing_);
    missing_.clear();
    // load_fonts replaces the whole atlas, so the characters built before must go in again; it
    // removes repeats.
    chars.insert(chars.end(), fonts_.extra.begin(), fonts_.extra.end());
    fonts_ = load_fonts(scale, std::move(chars));
    return true;
}

}  // namespace launcher
