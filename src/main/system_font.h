// Where the system's UI font lives, so that the look can rasterise it at every size
// it draws: fontconfig on POSIX, the fonts registry key on Windows. Any thread; the look
// asks for it on the side thread of the first build and on the window thread later.
#pragma once

#include <string>

namespace launcher {

// The file of the system's sans-serif UI font (Segoe UI on Windows, then DejaVu Sans),
// regular or bold; empty when none is found.
std::string system_font_file(bool bold);

}  // namespace launcher
