#include "main/draw/font_file.h"

#include <cstdint>
#include <string>

// The toolkit's reader, compiled here for these two questions; static, so it cannot
// clash with the toolkit's own copy.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace launcher {
namespace {

const unsigned char* data(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

std::uint32_t u16(std::string_view b, std::size_t at) {
    return at + 2 <= b.size() ? (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]) : 0;
}

std::uint32_t u32(std::string_view b, std::size_t at) {
    return at + 4 <= b.size() ? (u16(b, at) << 16) | u16(b, at + 2) : 0;
}

// The offset of a face, or -1 when the file holds no such face or its table directory
// points outside the file: the reader trusts the offsets it finds there.
int face_offset(std::string_view bytes, int face) {
    if (bytes.size() < 12 || face < 0) return -1;
    std::size_t offset = 0;
    if (bytes.substr(0, 4) == "ttcf") {
        std::size_t at = 12 + 4 * static_cast<std::size_t>(face);
        if (static_cast<std::uint32_t>(face) >= u32(bytes, 8) || at + 4 > bytes.size()) return -1;
        offset = u32(bytes, at);
    } else if (face != 0) {
        return -1;
    }
    std::size_t tables = u16(bytes, offset + 4);
    if (offset + 12 + 16 * tables > bytes.size()) return -1;
    for (std::size_t t = 0; t < tables; ++t) {
        std::size_t record = offset + 12 + 16 * t;
        if (std::uint64_t(u32(bytes, record + 8)) + u32(bytes, record + 12) > bytes.size()) return -1;
    }
    if (stbtt_GetFontOffsetForIndex(data(bytes), face) != static_cast<int>(offset)) return -1;  // not a font
    return static_cast<int>(offset);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether a UTF-16BE name record spells ASCII family; names in other scripts (a CJK
// font's native family) are compared code unit by code unit and so never match ASCII.
bool spells(std::string_view b, std::size_t at, std::size_t length, std::string_view family) {
    if (length != family.size() * 2 || at + length > b.size()) return false;
    for (std::size_t i = 0; i < family.size(); ++i) {
        std::uint32_t unit = u16(b, at + 2 * i);
        if (unit > 0x7F || lower(char(unit)) != lower(family[i])) return false;
    }
    return true;
}

// Whether one face's name table gives family as its family (name 1) or typographic
// family (name 16), in a Unicode record.
bool has_family(std::string_view b, int offset, std::string_view family) {
    std::uint32_t table = stbtt__find_table(const_cast<unsigned char*>(data(b)), offset, "name");
    if (table == 0 || table + 6 > b.size()) return false;
    std::uint32_t count = u16(b, table + 2), strings = table + u16(b, table + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t record = table + 6 + 12 * std::size_t(i);
        if (record + 12 > b.size()) return false;
        std::uint32_t platform = u16(b, record), encoding = u16(b, record + 2), id = u16(b, record + 6);
        bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode || (id != 1 && id != 16)) continue;
        if (spells(b, strings + u16(b, record + 10), u16(b, record + 8), family)) return true;
    }
    return false;
}

}  // namespace

int face_named(std::string_view bytes, std::string_view family) {
    for (int face = 0;; ++face) {
        int offset = face_offset(bytes, face);
        if (offset < 0) return -1;
        if (has_family(bytes, offset, family)) return face;
    }
}

std::vector<char32_t> drawn_by(std::string_view bytes, int face, const std::vector<char32_t>& chars) {
    std::vector<char32_t> drawn;
    int offset = face_offset(bytes, face);
    stbtt_fontinfo info;
    if (offset < 0 || stbtt_InitFont(&info, data(bytes), offset) == 0) return drawn;
    for (char32_t c : chars) {
        if (stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0) drawn.push_back(c);
    }
    return drawn;
}

}  // namespace launcher
