// Where the system's fonts live, so that the look can rasterise them at every size it
// draws: fontconfig on POSIX, the fonts registry keys on Windows. Any thread; the look
// asks on the side thread of the first build and on the window thread later.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// The file of the system's sans-serif UI font (Segoe UI on Windows, then DejaVu Sans),
// regular or bold; empty when none is found.
std::string system_font_file(bool bold);

// One face of a font file: by its index in the file, or by its family name when family
// is not empty (a collection's face as Windows names it).
struct FontFace {
    std::string file;
    int index = 0;
    std::string family;
};

// The fonts the system falls back to for characters that the UI font lacks, in the
// order to try them: on Windows the UI font's own list (the FontLink\SystemLink key of
// Segoe UI), whatever chars are; on POSIX fontconfig's best font for each of chars.
// Files that are not there are left out; empty when the system names none.
std::vector<FontFace> fallback_fonts(const std::vector<char32_t>& chars);

}  // namespace launcher
