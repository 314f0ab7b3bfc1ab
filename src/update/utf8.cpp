#include "update/utf8.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace update {
namespace {

// The code points with the White_Space property.
bool is_space_code_point(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character that starts text, or 0.
std::size_t space_at_start(std::string_view text) {
    if (text.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (b(0) < 0x80) return is_space_code_point(b(0)) ? 1 : 0;
    // U+0085, U+00A0; a lead byte before anything but a continuation byte is no
    // character at all, and never white space with what follows it.
    if (b(0) == 0xC2 && text.size() >= 2 && (b(1) & 0xC0) == 0x80) return is_space_code_point(b(1)) ? 2 : 0;
    if ((b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) && text.size() >= 3 && (b(1) & 0xC0) == 0x80 &&
        (b(2) & 0xC0) == 0x80) {
        char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | char32_t(b(2) & 0x3F);
        return is_space_code_point(c) ? 3 : 0;
    }
    return 0;
}

// Length of the white-space character that ends text, or 0.
std::size_t space_at_end(std::string_view text) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        std::string_view tail = text.substr(text.size() - n);
        if (space_at_start(tail) == n) return n;
    }
    return 0;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Generated from Unicode's data (tools/case_table/generate.py), and committed, so
// that which names are one file does not change with the machine that builds.
#include "update/upper_case_table.inc"

// The upper case as Windows' file names have it: from its 16-bit table, so a character
// above U+FFFF (two units there, neither a letter) stays as it is.
char32_t upper(char32_t c) {
    if (c > 0xFFFF) return c;
    std::size_t at = (std::size_t{UPPER_BLOCK[c >> UPPER_SHIFT]} << UPPER_SHIFT) | (c & UPPER_MASK);
    return (c + UPPER_DELTA[at]) & 0xFFFF;
}

}  // namespace

std::pair<char32_t, std::size_t> decode_utf8(std::string_view text) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = b(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || text.size() < n) return {0, 0};
    char32_t c = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (b(i) & 0x3F);
    }
    static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0, 0};
    return {c, n};
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = decode_utf8(text).second;
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {  // most names are ASCII: no decoding
            char c = text.front();
            out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            text.remove_prefix(1);
            continue;
        }
        auto [c, n] = decode_utf8(text);
        if (n == 0) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        encode(upper(c), out);
        text.remove_prefix(n);
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    auto escape = [&out](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code >> shift) & 0xF];
    };
    auto plain = [](unsigned char b) { return b >= 0x20 && b != '"' && b != '\\' && b != 0xED; };
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text, i, run - i);  // most texts are one run: copied at once
        if (run == text.size()) break;
        i = run;
        auto b = static_cast<unsigned char>(text[i]);
        auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20) {
            switch (b) {
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: escape(b);
            }
        } else if (next(1) >= 0xA0 && next(1) <= 0xBF && (next(2) & 0xC0) == 0x80) {
            escape(0xD000u | ((next(1) & 0x3Fu) << 6) | (next(2) & 0x3Fu));  // 0xED: a surrogate, U+D800 to U+DFFF
            i += 2;
        } else {
            out += static_cast<char>(b);  // 0xED of U+D000 to U+D7FF, or not UTF-8 at all: as it is
        }
        ++i;
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

}  // namespace update
