// Win32 side of the platform layer: the ...W calls, UTF-16 at each call, UTF-8 outside.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "install/command_line.h"
#include "install/paths.h"
#include "install/platform.h"

namespace install {

static_assert(FLAG_CREATE_NO_WINDOW == CREATE_NO_WINDOW && FLAG_DETACHED_PROCESS == DETACHED_PROCESS);

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

Error last_error() { return system_error("", static_cast<int>(GetLastError())); }
Error last_error_at(const std::string& path) { return path_error(path, static_cast<int>(GetLastError())); }

// The longest path that every file call takes as it stands, and a program start too:
// CreateDirectoryW's limit, the lowest.
constexpr std::size_t SHORT_ENOUGH = MAX_PATH - 12;

// wide made full against the working folder; wide itself when the system cannot.
std::wstring full_path(const std::wstring& wide) {
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return wide;
    full.resize(n);
    return full;
}

// path as file calls take it: as it is while short enough for all of them, else in the
// extended form, which has no length limit. Windows honours the manifest's long-path
// awareness only when a system policy allows it; this form needs neither.
std::wstring native(const std::string& path) {
    std::wstring wide = utf16(path);
    if (!is_absolute(path, '\\')) wide = full_path(wide);  // its length is the full path's
    if (wide.size() < SHORT_ENOUGH) return wide;
    std::optional<std::string> extended = extended_path(utf8(wide));
    return extended ? utf16(*extended) : wide;
}

std::wstring lower(const std::wstring& text) {
    if (text.empty()) return text;
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()), nullptr,
                          0, nullptr, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()), out.data(), n,
                  nullptr, nullptr, 0);
    return out;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The environment block of a child: ours, with the extra variables replacing ours by
// name (case-insensitive), sorted by name as Windows expects, double-NUL terminated.
std::wstring environment_block(const Command& command) {
    std::vector<std::wstring> vars;
    LPWCH strings = GetEnvironmentStringsW();
    for (LPWCH p = strings; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        std::wstring entry(p);
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        bool replaced = false;
        for (const auto& [extra, value] : command.extra_env) replaced = replaced || same_name(name, utf16(extra));
        if (!replaced) vars.push_back(entry);
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : command.extra_env) vars.push_back(utf16(name) + L"=" + utf16(value));
    std::stable_sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring na = a.substr(0, a.find(L'=', 1));
        std::wstring nb = b.substr(0, b.find(L'=', 1));
        return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& var : vars) block += var + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

std::wstring utf16(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Unpaired surrogates become U+FFFD: WideCharToMultiByte replaces them unless asked
// to fail with WC_ERR_INVALID_CHARS.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<std::string> program_args(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(utf8(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    return args;
}

void attach_parent_console() {
    // Output that already goes somewhere (a file, a pipe) stays there.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    (void)freopen_s(&ignored, "CONOUT$", "w", stdout);
    (void)freopen_s(&ignored, "CONOUT$", "w", stderr);
}

std::optional<std::string> env(const std::string& name) {
    std::wstring wname = utf16(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return utf8(value);
}

std::optional<std::chrono::milliseconds> time_since_start() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {  // 100 ns each
        return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return std::chrono::milliseconds((ticks(now) - ticks(created)) / 10000);
}

Result<std::string> executable_path() {
    // The returned length is used, never a terminator: a truncated buffer may not hold one.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return last_error();
        if (n < buffer.size()) {
            buffer.resize(n);
            return utf8(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::string> canonical_path(const std::string& path) {
    // Backup semantics lets a folder be opened as well as a file.
    Handle file(CreateFileW(native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return last_error_at(path);
    DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    DWORD n = GetFinalPathNameByHandleW(file.get(), nullptr, 0, flags);
    if (n == 0) return last_error_at(path);
    std::wstring buffer(n, L'\0');
    n = GetFinalPathNameByHandleW(file.get(), buffer.data(), n, flags);
    if (n == 0) return last_error_at(path);
    buffer.resize(n);
    return utf8(buffer);
}

bool same_file_path(const std::string& a, const std::string& b) { return lower(utf16(a)) == lower(utf16(b)); }

Result<std::string> temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0) return last_error();
    return utf8(std::wstring(buffer, n));
}

Done create_dirs(const std::string& path) {
    std::wstring wide = native(path);
    // Create each prefix that ends before a separator, then the whole path. Existing
    // prefixes (drives, shares, folders) fail harmlessly; only the last one counts.
    for (std::size_t i = 1; i < wide.size(); ++i) {
        if (wide[i] == L'\\' || wide[i] == L'/') CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    }
    if (CreateDirectoryW(wide.c_str(), nullptr)) return cv::done();
    DWORD err = GetLastError();
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return cv::done();
    return path_error(path, static_cast<int>(err));
}

Done rename_replace(const std::string& from, const std::string& to) {
    if (!MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // A folder in the way is refused as "access denied", which would read as a file
        // held by the game: say what it is, as POSIX does.
        DWORD err = GetLastError();
        DWORD target = GetFileAttributesW(native(to).c_str());
        if (err == ERROR_ACCESS_DENIED && target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0)
            err = ERROR_ALREADY_EXISTS;
        return path_error(to, static_cast<int>(err));
    }
    return cv::done();
}

Done remove_file(const std::string& path) {
    if (!DeleteFileW(native(path).c_str())) return last_error_at(path);
    return cv::done();
}

Done remove_dir(const std::string& path) {
    if (!RemoveDirectoryW(native(path).c_str())) return last_error_at(path);
    return cv::done();
}

bool exists(const std::string& path) { return GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {

// What the system's attributes, size and last write say of a file; not a plain file
// when a folder or a device.
FileInfo info_from(DWORD attributes, DWORD size_high, DWORD size_low, FILETIME written, std::uint64_t id) {
    return FileInfo{(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0,
                    (std::uint64_t(size_high) << 32) | size_low,
                    static_cast<std::int64_t>((std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime),
                    id,
                    false,
                    (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

Result<FileInfo> info_of(HANDLE file, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return last_error_at(path);
    FileInfo told = info_from(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime,
                              (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    told.volume = info.dwVolumeSerialNumber;
    told.regular = told.regular && GetFileType(file) == FILE_TYPE_DISK;
    return told;
}

}  // namespace

Result<FileInfo> file_info(const std::string& path) {
    // Opening the file follows links to what they name, as POSIX stat does.
    Handle file(CreateFileW(native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return last_error_at(path);
    return info_of(file.get(), path);
}

Result<Pages> map_pages(std::size_t size) {
    Pages pages;
    if (size == 0) return pages;
    void* at = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (at == nullptr)
        return system_error("no room for " + std::to_string(size) + " bytes", static_cast<int>(GetLastError()));
    pages.data_ = static_cast<char*>(at);
    pages.size_ = size;
    return pages;
}

void Pages::release_below(std::size_t offset) {
    static const std::size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    std::size_t end = std::min(offset, size_) / page * page;
    if (end <= released_) return;
    (void)VirtualFree(data_ + released_, end - released_, MEM_DECOMMIT);
    released_ = end;
}

void Pages::release() {
    if (data_ != nullptr) (void)VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = released_ = 0;
}

Result<Folder> open_folder(const std::string& path) {
    auto info = file_info(path);
    if (!info.ok()) return info.error();
    if (!info.value().folder) return path_error(path, ERROR_DIRECTORY);
    Folder folder;
    folder.path_ = path;
    return folder;
}

Result<FileInfo> Folder::info(const char* name) const {
    // One question by name, with no handle of our own to open and close: a check asks
    // it of every file, and opening each (which a virus scanner watches) costs far more.
    // The answer comes from the file itself, not from its folder's list, which may lag
    // behind a file held open or changed through another of its names. A link is
    // opened, to follow it.
    std::string path = path_ + "\\" + name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native(path).c_str(), GetFileExInfoStandard, &data)) return last_error_at(path);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return file_info(path);
    return info_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, 0);
}

void Folder::release() {}

Result<std::uint64_t> free_space(const std::string& path) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(native(path).c_str(), &available, nullptr, nullptr)) return last_error_at(path);
    return static_cast<std::uint64_t>(available.QuadPart);
}

Result<std::vector<std::string>> list_dir(const std::string& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((native(path) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return last_error_at(path);
    std::vector<std::string> names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

Done set_executable(const std::string&) { return cv::done(); }

std::string startable_path(const std::string& path) {
    std::wstring wide = full_path(utf16(path));
    if (wide.size() < SHORT_ENOUGH) return utf8(wide);
    std::wstring extended = native(path);
    DWORD n = GetShortPathNameW(extended.c_str(), nullptr, 0);
    if (n == 0) return utf8(wide);
    std::wstring short_form(n, L'\0');
    n = GetShortPathNameW(extended.c_str(), short_form.data(), n);
    if (n == 0 || n >= short_form.size()) return utf8(wide);
    short_form.resize(n);
    if (short_form.rfind(L"\\\\?\\UNC\\", 0) == 0) return utf8(L"\\\\" + short_form.substr(8));
    if (short_form.rfind(L"\\\\?\\", 0) == 0) return utf8(short_form.substr(4));
    return utf8(short_form);
}

Done clear_read_only(const std::string& path) {
    const std::wstring wide = native(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_at(path);
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return cv::done();
    if (!SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return last_error_at(path);
    return cv::done();
}

namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Result<std::size_t> File::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(as_handle(handle_), buffer, want, &got, nullptr)) return last_error_at(path_);
    return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        if (!ReadFile(as_handle(handle_), static_cast<char*>(buffer) + got, want, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return last_error_at(path_);
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

Result<FileInfo> File::info() const { return info_of(as_handle(handle_), path_); }

Done File::write(const void* buffer, std::size_t size) {
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        DWORD done = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(as_handle(handle_), p, chunk, &done, nullptr)) return last_error_at(path_);
        p += done;
        size -= done;
    }
    return cv::done();
}

Done File::close() {
    if (handle_ == -1) return cv::done();
    BOOL closed = CloseHandle(as_handle(handle_));
    handle_ = -1;
    if (!closed) return last_error_at(path_);
    return cv::done();
}

Result<File> open_file(const std::string& path, File::Mode mode) {
    DWORD access = mode == File::Mode::Read ? GENERIC_READ : GENERIC_WRITE;
    DWORD disposition = mode == File::Mode::Read      ? OPEN_EXISTING
                        : mode == File::Mode::Write   ? CREATE_ALWAYS
                        : mode == File::Mode::Private ? CREATE_NEW
                                                      : OPEN_ALWAYS;
    // Others may read and rename or delete the file meanwhile, as on POSIX; a file is
    // read even while another program (the game) has it open for writing.
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE | (mode == File::Mode::Read ? FILE_SHARE_WRITE : 0);
    HANDLE h = CreateFileW(native(path).c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error_at(path);
    if (mode == File::Mode::Append && SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        Error error = last_error_at(path);
        CloseHandle(h);
        return error;
    }
    File file;
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    file.path_ = path;
    return file;
}

Result<std::optional<FileLock>> try_lock_file(const std::string& path) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        // Shared for reading and writing, so that other runs can open the file and ask
        // for the lock; the lock itself is the byte-range lock below, over the whole
        // range. Not for deleting: while any run has it open, nobody can remove it and
        // lock a new one beside the holder. A reparse point is opened as itself, not
        // followed, and refused: one could make the run create a file anywhere.
        HANDLE h = CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return last_error_at(path);
        BY_HANDLE_FILE_INFORMATION held;
        if (!GetFileInformationByHandle(h, &held)) {
            Error failed = last_error_at(path);
            CloseHandle(h);
            return failed;
        }
        if ((held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(h);
            return Error{"a link stands where the lock file belongs; remove it", cv::ErrorKind::Other, path};
        }
        OVERLAPPED whole{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
            DWORD err = GetLastError();
            CloseHandle(h);
            if (err == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
            return path_error(path, static_cast<int>(err));
        }
        // A lock on a file that path no longer names keeps nobody out: another run would
        // create a new file there and lock that. A file removed before it was opened here
        // may still be pending deletion, and then cannot be opened again by its name.
        Result<FileInfo> named = file_info(path);
        if (named.ok() && named.value().volume == held.dwVolumeSerialNumber &&
            named.value().id == ((std::uint64_t(held.nFileIndexHigh) << 32) | held.nFileIndexLow)) {
            FileLock lock;
            lock.handle_ = reinterpret_cast<std::intptr_t>(h);
            return std::optional<FileLock>(std::move(lock));
        }
        UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(h);
    }
    return Error{"the lock file keeps being replaced", cv::ErrorKind::Other, path};
}

void FileLock::release() {
    if (handle_ == -1) return;
    // Unlocked first: closing alone frees the lock only when the system gets to it.
    OVERLAPPED whole{};
    UnlockFileEx(as_handle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(as_handle(handle_));
    handle_ = -1;
}

Done start_process(const Command& command, Wait wait) {
    std::string text = command_line(command.program, command.verbatim ? std::vector<std::string>{} : command.args);
    if (command.verbatim) {
        for (const std::string& arg : command.args) text += " " + arg;
    }
    std::wstring line = utf16(text);
    std::wstring block;
    DWORD flags = command.flags;
    if (!command.extra_env.empty()) {
        block = environment_block(command);
        flags |= CREATE_UNICODE_ENVIRONMENT;  // without it the wide block is misread
    }
    std::wstring dir = command.working_dir.empty() ? std::wstring() : utf16(startable_path(command.working_dir));
    // A program given as a path is also named as the application, so that Windows runs
    // exactly that file: never a planted "C:\Program.exe" that an unquoted or oddly
    // split command line could pick, and no search. A bare name is searched for.
    std::wstring application;
    if (command.program.find_first_of("\\/") != std::string::npos) application = utf16(startable_path(command.program));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        flags, block.empty() ? nullptr : block.data(), dir.empty() ? nullptr : dir.c_str(), &startup,
                        &info)) {
        return last_error();
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (wait == Wait::UntilExit) WaitForSingleObject(process.get(), INFINITE);
    return cv::done();
}

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n == 0 ? std::wstring() : std::wstring(buffer, n);
    if (buffer != nullptr) LocalFree(buffer);
    std::string tidy = tidy_system_text(utf8(text));
    if (tidy.empty()) return "system error " + std::to_string(code);
    return tidy;
}

bool is_denied_error(int code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

}  // namespace install
