// A stand-in for the programs the launcher starts on Windows (the game, powershell.exe),
// for the end-to-end run under Wine. Each start appends one line to the file named by
// FAKE_GAME_LOG (or to "<this program>.log" beside it):
//   exe=<own path>\tcwd=<working folder>\t<NAME>=<value> for each CV_ variable
//   \targ=<each argument as the C runtime splits the command line>\tcmd=<command line>
// The command line comes last and exactly as Windows hands it over (GetCommandLineW), so
// the caller's quoting can be checked. With "--hold FILE SECONDS [UNTIL]" the program
// first opens FILE without FILE_SHARE_DELETE, as a running game holds its files, logs the
// line (which tells that the hold is in place), and keeps the file open for SECONDS or
// until a file UNTIL exists, whichever comes first.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "install/platform.h"

namespace {

std::wstring module_path() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return buffer;
}

std::wstring current_dir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(n, L'\0');
    n = GetCurrentDirectoryW(n, buffer.data());
    buffer.resize(n);
    return buffer;
}

// The CV_ variables in the order of the environment block (sorted by name).
std::wstring cv_variables() {
    std::wstring out;
    LPWCH strings = GetEnvironmentStringsW();
    for (LPWCH p = strings; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"CV_", 3) == 0) out += std::wstring(L"\t") + p;
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    return out;
}

bool append_line(const std::wstring& line) {
    std::wstring log(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(L"FAKE_GAME_LOG", log.data(), static_cast<DWORD>(log.size()));
    log.resize(n < log.size() ? n : 0);
    if (log.empty()) log = module_path() + L".log";
    // Append-only access makes each write land at the end, even with several writers.
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes = install::utf8(line) + "\n";
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    HANDLE held = INVALID_HANDLE_VALUE;
    DWORD hold_ms = 0;
    const wchar_t* until = nullptr;
    if (argc >= 4 && std::wcscmp(argv[1], L"--hold") == 0) {
        held = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            std::fwprintf(stderr, L"fake game: cannot open %ls: error %lu\n", argv[2], GetLastError());
            return 2;
        }
        hold_ms = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10) * 1000);
        if (argc >= 5) until = argv[4];
    }
    std::wstring line = L"exe=" + module_path() + L"\tcwd=" + current_dir() + cv_variables();
    for (int i = 0; i < argc; ++i) line += std::wstring(L"\targ=") + argv[i];
    line += std::wstring(L"\tcmd=") + GetCommandLineW();
    if (!append_line(line)) {
        std::fwprintf(stderr, L"fake game: cannot write the log: error %lu\n", GetLastError());
        return 3;
    }
    if (held != INVALID_HANDLE_VALUE) {
        for (DWORD waited = 0; waited < hold_ms; waited += 50) {
            if (until != nullptr && GetFileAttributesW(until) != INVALID_FILE_ATTRIBUTES) break;
            Sleep(50);
        }
        CloseHandle(held);
    }
    return 0;
}
