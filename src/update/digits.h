// Numbers and digests written as digits: the manifest's integers and versions, and
// SHA-256 digests in the one form in which they are written and compared. Pure; any
// thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// A whole decimal number of digits only that fits in 64 bits; none otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// Two lower-case hexadecimal digits per byte, the high half first.
std::string hex(std::string_view bytes);

// A SHA-256 digest held as its 32 bytes, a quarter of the room of its digits: a large
// release lists hundreds of thousands. Read from the 64 lower-case hexadecimal digits
// in which releases, the installed state and object names write it; any other text
// reads as an unknown digest, which equals no digest that was read from digits.
struct Digest {
    std::array<unsigned char, 32> bytes{};
    bool known = false;

    // known exactly when text is 64 characters, each 0-9 or a-f.
    static Digest of_hex(std::string_view text);
    // The 64 digits; empty for an unknown digest.
    std::string hex() const;
    // hex() at the end of out, with no text of its own: the state writes one per file.
    void append_hex(std::string& out) const;
    auto operator<=>(const Digest&) const = default;
};

}  // namespace update
