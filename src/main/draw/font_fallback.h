// The fonts that draw what the UI font lacks (a CJK line of the release notes): for each
// character, the first of the system's fallback fonts (system_font.h) whose face has
// it. The system is asked once per character for the life of the process and each font
// file is read once, so a rebuild at another scale or with more text asks again only
// for what is new. One caller at a time: the look's builds (a side thread first, then
// the window thread).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Fallback {
    std::shared_ptr<const std::string> bytes;  // the font file; the atlas reads it
    int face = 0;
    std::vector<char32_t> chars;  // sorted: what this font draws in the UI font's place
};

// The fallbacks for those of chars that the UI font (its file's bytes) does not draw;
// characters that no fallback draws are in none of them.
std::vector<Fallback> fallbacks_for(std::string_view ui_font, std::vector<char32_t> chars);

}  // namespace launcher
