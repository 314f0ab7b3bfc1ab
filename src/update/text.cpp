/*
 * Trims white space, reads decimal numbers, and writes or checks hexadecimal digests, each without
 * shared state. Trimming measures the white-space character at either end and cuts it off until
 * none is left; the measure for the end runs the measure for the start on short tails.
 */
#include "update/text.h"

#include <array>

namespace update {
namespace {

// The code points with the White_Space property.
bool is_space_code_point(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character that starts text, or 0.
std::size_t space_at_start(std::string_view text) {
    if (text.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (b(0) < 0x80) return is_space_code_point(b(0)) ? 1 : 0;
    if (b(0) == 0xC2 && text.size() >= 2) return is_space_code_point(b(1)) ? 2 : 0;  // U+0085, U+00A0
    if ((b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) && text.size() >= 3 && (b(1) & 0xC0) == 0x80 &&
        (b(2) & 0xC0) == 0x80) {
        // Four bits of the lead byte and six of each following byte: E2 80 89 gives 0x2000 + 0 +
        // 0x09 = U+2009, a space of 3 bytes.
        char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | char32_t(b(2) & 0x3F);
        return is_space_code_point(c) ? 3 : 0;
    }
    return 0;
}

// Length of the white-space character that ends text, or 0.
std::size_t space_at_end(std::string_view text) {
    // The longest white-space character here has three bytes. Its length must equal the whole
    // tail: in " a" the two-byte tail starts with a space of length 1, which does not end the
    // text.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        std::string_view tail = text.substr(text.size() - n);
        if (space_at_start(tail) == n) return n;
    }
    return 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow wraps silently. At value
        // 1844674407370955161 a last digit 5 passes (exactly UINT64_MAX) and 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace update
