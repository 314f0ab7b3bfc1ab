// Numbers and digests written as digits: the manifest's integers and versions, and
// SHA-256 digests in the one form in which they are written and compared. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// A whole decimal number of digits only that fits in 64 bits; none otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// Two lower-case hexadecimal digits per byte, the high half first.
std::string hex(std::string_view bytes);

// Exactly 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace update
