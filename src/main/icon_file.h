// The icon file's bytes: an icon container holding the emblem as one PNG image.
#pragma once

#include <string>

namespace launcher {

// A 6-byte directory, one 16-byte entry for a 256 by 256, 32-bit image at offset 22,
// then the PNG; all numbers little-endian.
std::string icon_file_bytes(const unsigned char* png, std::size_t png_size);

}  // namespace launcher
