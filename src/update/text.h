// Small text helpers of the engine. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// Removes white space in the Unicode sense (the White_Space property, UTF-8 encoded)
// from both ends. Bytes that are not valid UTF-8 are never white space.
std::string_view trim_space(std::string_view text);

// A whole decimal number of digits only that fits in 64 bits; none otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// Two lower-case hexadecimal digits per byte, the high half first.
std::string hex(std::string_view bytes);

// Exactly 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace update
