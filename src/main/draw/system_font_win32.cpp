// The UI font from the fonts registry key: Segoe UI on Windows; Wine has none and
// lists the host's DejaVu fonts there instead, with their host paths. The fonts that
// stand in for it where it has no glyph are the ones Windows itself links to it.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "install/platform.h"
#include "main/draw/system_font.h"

namespace launcher {
namespace {

// A value under HKEY_LOCAL_MACHINE, as its wide characters (a multi-string keeps its
// inner terminators); empty when it is not there.
std::wstring machine_value(const wchar_t* key, const wchar_t* name, DWORD type) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, type, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, type, nullptr, data.data(), &size) != ERROR_SUCCESS) return {};
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return data;
}

// A font's file as the registry gives it: a bare name lies in the Windows fonts folder.
// Empty when the file is not there.
std::string font_path(std::wstring file) {
    if (file.find_first_of(L"\\/") == std::wstring::npos) {
        auto windir = install::env("WINDIR");
        file = install::utf16(windir.value_or("C:\\Windows") + "\\Fonts\\") + file;
    }
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return install::utf8(file);
}

}  // namespace

std::string system_font_file(bool bold) {
    const wchar_t* names[2][2] = {{L"Segoe UI (TrueType)", L"DejaVu Sans (TrueType)"},
                                  {L"Segoe UI Bold (TrueType)", L"DejaVu Sans Bold (TrueType)"}};
    for (const wchar_t* name : names[bold ? 1 : 0]) {
        std::wstring file =
            machine_value(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", name, RRF_RT_REG_SZ);
        if (file.empty()) continue;
        if (std::string path = font_path(file); !path.empty()) return path;
    }
    return {};
}

std::vector<FontFace> fallback_fonts(const std::vector<char32_t>&) {
    // Each line is "FILE,FAMILY" with optional scaling figures after it, such as
    // "MEIRYO.TTC,Meiryo UI,128,96"; the family picks the face of a collection.
    std::wstring lines = machine_value(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink",
                                       L"Segoe UI", RRF_RT_REG_MULTI_SZ);
    std::vector<FontFace> faces;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find(L'\0', at);
        if (end == std::wstring::npos) end = lines.size();
        std::wstring line = lines.substr(at, end - at);
        at = end + 1;
        std::size_t comma = line.find(L',');
        std::wstring file = line.substr(0, comma);
        std::wstring family;
        if (comma != std::wstring::npos) family = line.substr(comma + 1, line.find(L',', comma + 1) - comma - 1);
        if (file.empty()) continue;
        std::string path = font_path(file);
        if (path.empty()) continue;
        bool known = false;
        std::string name = install::utf8(family);
        for (const FontFace& f : faces) known = known || (f.file == path && f.family == name);
        if (!known) faces.push_back({path, 0, name});
    }
    return faces;
}

}  // namespace launcher
