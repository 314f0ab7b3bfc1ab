// Byte counts and durations as short texts, for the window's progress line, the stage's
// message and the release tool. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace update {

// value with its fraction dropped, for a count that arrives as a double (a speed, a
// duration): negative or NaN gives 0, anything beyond the largest unsigned 64-bit
// count gives that count. A plain cast would be undefined there.
std::uint64_t whole_count(double value);

// "0 KB", "1.2 MB", "1.00 GB": KB without decimals below 1 MiB, MB with one below
// 1 GiB, GB with two from there; binary units, ties to even.
std::string size(std::uint64_t bytes);

// size, but never above bytes: the figure cut to its shown digits, not rounded, so
// that 1,048,575 bytes free read "1023 KB", not "1024 KB".
std::string size_at_most(std::uint64_t bytes);

// "59s", "1m 05s", "25h 01m" from seconds, counted by whole_count.
std::string time_left(double seconds);

// "1 MB", "1024 MB", "1.0 GB": the size of a whole download in the stage's message.
std::string download_size_text(std::uint64_t bytes);

}  // namespace update
