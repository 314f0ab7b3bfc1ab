// The UI font from the fonts registry key: Segoe UI on Windows; Wine has none and
// lists the host's DejaVu fonts there instead, with their host paths.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "install/platform.h"
#include "main/system_font.h"

namespace launcher {
namespace {

// The value of one font under the fonts key, such as "Segoe UI (TrueType)"; empty
// when it is not there.
std::wstring registered(const wchar_t* name) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", name,
                                  RRF_RT_REG_SZ, nullptr, data, &size);
    if (status != ERROR_SUCCESS || size < sizeof(wchar_t)) return {};
    return std::wstring(data, size / sizeof(wchar_t) - 1);
}

}  // namespace

std::string system_font_file(bool bold) {
    const wchar_t* names[2][2] = {{L"Segoe UI (TrueType)", L"DejaVu Sans (TrueType)"},
                                  {L"Segoe UI Bold (TrueType)", L"DejaVu Sans Bold (TrueType)"}};
    for (const wchar_t* name : names[bold ? 1 : 0]) {
        std::wstring file = registered(name);
        if (file.empty()) continue;
        // A bare file name lies in the Windows fonts folder.
        if (file.find_first_of(L"\\/") == std::wstring::npos) {
            auto windir = install::env("WINDIR");
            file = install::utf16(windir.value_or("C:\\Windows") + "\\Fonts\\") + file;
        }
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return install::utf8(file);
    }
    return {};
}

}  // namespace launcher
