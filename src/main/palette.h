// The launcher's colours, (red, green, blue) with 8 bits each: the one place that
// names them, for the views, the look and the window's clear colour. Any thread.
#pragma once

#include <cstdint>

namespace launcher {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb PANEL_FILL{10, 13, 22};      // the whole window, behind everything
inline constexpr Rgb WINDOW_FILL{17, 22, 36};     // popups, tooltips and the notes
inline constexpr Rgb EMPTY_BAR_FILL{11, 16, 28};  // the part of a bar not yet filled
inline constexpr Rgb SELECTION_FILL{63, 127, 214};
inline constexpr Rgb TEXT_PLAIN{140, 140, 140};
inline constexpr Rgb TEXT_BRIGHT{232, 236, 245};
inline constexpr Rgb TEXT_ALERT{255, 140, 140};
inline constexpr Rgb TEXT_WARN{255, 200, 120};
inline constexpr Rgb TEXT_SECONDARY{154, 166, 191};
inline constexpr Rgb TEXT_NOTES{214, 220, 232};
inline constexpr Rgb PROGRESS_FILL{78, 120, 220};
inline constexpr Rgb PLAY_FILL{70, 110, 220};
inline constexpr Rgb IDLE_FILL{40, 48, 70};
inline constexpr Rgb NOTES_FILL = WINDOW_FILL;
inline constexpr Rgb WHITE{255, 255, 255};
inline constexpr Rgb LINK{90, 170, 255};  // the site's address, a link

}  // namespace launcher
