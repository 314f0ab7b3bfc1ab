// A number written with a fixed count of decimals, shared by the window's formatters
// and the engine's messages so that both round alike: to the nearest, an exact tie to
// the even digit, "." as the point whatever the locale, no thousands separators.
#pragma once

#include <charconv>
#include <string>

namespace cv {

inline std::string fixed(double value, int decimals) {
    char buffer[400];  // the longest double in fixed notation, with room for decimals
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

}  // namespace cv
