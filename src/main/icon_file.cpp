#include "main/icon_file.h"

#include <cstdint>

namespace launcher {
namespace {

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::string icon_file_bytes(const unsigned char* png, std::size_t png_size) {
    std::string out;
    put16(out, 0);   // reserved
    put16(out, 1);   // an icon
    put16(out, 1);   // one image
    out += '\0';     // width 256
    out += '\0';     // height 256
    out += '\0';     // no palette
    out += '\0';     // reserved
    put16(out, 1);   // colour planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(png_size));
    put32(out, 22);  // where the image starts
    out.append(reinterpret_cast<const char*>(png), png_size);
    return out;
}

}  // namespace launcher
