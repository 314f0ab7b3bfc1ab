#include "update/digits.h"

namespace update {

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

namespace {

// The digits go straight into room made once: the state writes one digest per file.
void append_hex_of(std::string& out, std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* p = out.data() + at;
    for (unsigned char b : bytes) {
        *p++ = DIGITS[b >> 4];
        *p++ = DIGITS[b & 0x0F];
    }
}

}  // namespace

std::string hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex_of(out, bytes);
    return out;
}

Digest Digest::of_hex(std::string_view text) {
    // One pass through a table of each character's value, 16 for a character that is
    // no lower-case hexadecimal digit: a check reads two digests for every file.
    static constexpr auto VALUE = [] {
        std::array<unsigned char, 256> value{};
        value.fill(16);
        for (int c = '0'; c <= '9'; ++c) value[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 10);
        return value;
    }();
    Digest digest;
    if (text.size() != 2 * digest.bytes.size()) return digest;
    unsigned seen = 0;  // any 16 sets bit 4
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
        unsigned high = VALUE[static_cast<unsigned char>(text[2 * i])];
        unsigned low = VALUE[static_cast<unsigned char>(text[2 * i + 1])];
        seen |= high | low;
        digest.bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (seen & 16) return Digest{};
    digest.known = true;
    return digest;
}

std::string Digest::hex() const {
    std::string out;
    append_hex(out);
    return out;
}

void Digest::append_hex(std::string& out) const {
    if (known) append_hex_of(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace update
