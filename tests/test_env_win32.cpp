// The launcher reads its variables with GetEnvironmentVariableW: set them the same way.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "install/platform.h"
#include "test_env.h"

namespace testing_util {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(install::utf16(name).c_str(), value ? install::utf16(*value).c_str() : nullptr);
}

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> short_name(const std::string& path) {
    wchar_t shorter[MAX_PATH];
    DWORD n = GetShortPathNameW(install::utf16(path).c_str(), shorter, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    std::string name = install::utf8(std::wstring(shorter, n));
    name = name.substr(name.find_last_of('\\') + 1);
    if (name == path.substr(path.find_last_of('\\') + 1)) return std::nullopt;
    return name;
}

FileHold::FileHold(std::string path) : path_(std::move(path)) {
    HANDLE h = CreateFileW(install::utf16(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = h != INVALID_HANDLE_VALUE;
    if (held_) handle_ = reinterpret_cast<std::intptr_t>(h);
}

void FileHold::release() {
    if (!held_) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    held_ = false;
}

SmallDisk::SmallDisk(std::string folder, std::uint64_t) : folder_(std::move(folder)) {}

SmallDisk::~SmallDisk() = default;

}  // namespace testing_util
