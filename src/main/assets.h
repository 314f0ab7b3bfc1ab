// The two pictures built into the program (assets/).
#pragma once

#include <cstddef>

// The emblem, a 256 by 256 RGBA PNG: the picture of the icon file.
extern const unsigned char EMBLEM_PNG[];
extern const std::size_t EMBLEM_PNG_SIZE;

// The window icon: 64 by 64 pixels, RGBA, 8 bits a channel, rows top to bottom.
extern const unsigned char WINDOW_ICON_RGBA[];
extern const std::size_t WINDOW_ICON_RGBA_SIZE;
