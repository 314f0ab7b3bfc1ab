// Byte counts and durations as the short texts of the progress line. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// "0 KB", "1.2 MB", "1.00 GB": KB without decimals below 1 MiB, MB with one below
// 1 GiB, GB with two from there; binary units, ties to even.
std::string size(std::uint64_t bytes);

// "59s", "1m 05s", "25h 01m" from seconds; negative or NaN counts as 0, the fraction
// is dropped, and anything beyond the largest unsigned 64-bit count is capped to it.
std::string time_left(double seconds);

}  // namespace launcher
