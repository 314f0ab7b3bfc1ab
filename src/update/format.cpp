#include "update/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace update {
namespace {

constexpr double KIB = 1024.0;
constexpr double MIB = 1048576.0;
constexpr double GIB = 1073741824.0;

// A number with a fixed count of decimals: to the nearest, an exact tie to the even
// digit, "." as the point whatever the locale, no thousands separators.
std::string fixed(double value, int decimals) {
    char buffer[400];  // the longest double in fixed notation, with room for decimals
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

std::string two_digits(std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::uint64_t whole_count(double value) {
    if (std::isnan(value) || value < 0) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;  // 2^64: no longer fits
    return static_cast<std::uint64_t>(value);
}

std::string size(std::uint64_t bytes) {
    double n = static_cast<double>(bytes);
    if (n >= GIB) return fixed(n / GIB, 2) + " GB";
    if (n >= MIB) return fixed(n / MIB, 1) + " MB";
    return fixed(n / KIB, 0) + " KB";
}

std::string size_at_most(std::uint64_t bytes) {
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    // Whole units and the shown decimals, cut; integers, since a double of a large
    // count may round up.
    auto cut = [](std::uint64_t n, std::uint64_t unit, std::uint64_t scale, int decimals) {
        std::uint64_t shown = n / unit * scale + n % unit * scale / unit;
        std::string digits = std::to_string(shown % scale);
        digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
        return std::to_string(shown / scale) + "." + digits;
    };
    if (bytes >= GB) return cut(bytes, GB, 100, 2) + " GB";
    if (bytes >= MB) return cut(bytes, MB, 10, 1) + " MB";
    return std::to_string(bytes / KB) + " KB";
}

std::string time_left(double seconds) {
    std::uint64_t s = whole_count(seconds);
    if (s >= 3600) return std::to_string(s / 3600) + "h " + two_digits(s % 3600 / 60) + "m";
    if (s >= 60) return std::to_string(s / 60) + "m " + two_digits(s % 60) + "s";
    return std::to_string(s) + "s";
}

std::string download_size_text(std::uint64_t bytes) {
    double n = static_cast<double>(bytes);
    if (n >= GIB) return fixed(n / GIB, 1) + " GB";
    return fixed(std::max(1.0, n / MIB), 0) + " MB";
}

}  // namespace update
