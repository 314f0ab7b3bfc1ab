// What the launcher needs of the operating system, in one place. Two files implement
// it: platform_posix.cpp and platform_win32.cpp; CMake compiles one of them. The pure
// tidying of the system's texts (system_text.cpp) is built on both. Paths and
// texts are UTF-8 here; the Win32 side converts to UTF-16 at each call, and any
// unpaired surrogate coming back from the system becomes U+FFFD.
//
// Every function may be called from any thread; none keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace install {

using cv::Done;
using cv::Error;
using cv::Result;

// The path separator of this platform, whether it is Windows, and the program that
// shows a folder to the user (found on the program search path).
#ifdef _WIN32
inline constexpr char SEP = '\\';
inline constexpr bool WINDOWS = true;
inline constexpr const char* FILE_BROWSER = "explorer.exe";
inline constexpr const char* PLATFORM_KEY = "windows";  // the release's per-platform list and launcher
#else
inline constexpr char SEP = '/';
inline constexpr bool WINDOWS = false;
inline constexpr const char* FILE_BROWSER = "xdg-open";
inline constexpr const char* PLATFORM_KEY = "linux";
#endif

// The program's arguments as UTF-8, the program first. Windows hands main its command
// line in the ANSI code page, so there it is read again as UTF-16; POSIX gives argv.
std::vector<std::string> program_args(int argc, char** argv);

// Lets standard output and error reach the console the program was started from, when
// it has none of its own (a Windows GUI program) and was started from one. Nothing on
// POSIX, and nothing when output already goes to a file or a pipe.
void attach_parent_console();

#ifdef _WIN32
// UTF-8 to UTF-16 and back, for the Win32 files; an unpaired surrogate becomes U+FFFD.
std::wstring utf16(const std::string& text);
std::string utf8(const std::wstring& text);
#endif

// Value of an environment variable; none when it is not set (set but empty is "").
std::optional<std::string> env(const std::string& name);

// How long ago the system started this process (what its first frame is measured
// from); none where the system does not tell. POSIX counts in the kernel's ticks.
std::optional<std::chrono::milliseconds> time_since_start();

// Full path of the running executable.
Result<std::string> executable_path();

// Absolute path with every link resolved; the file must exist. Compared by callers
// lower-cased on Windows and exactly on POSIX (see same_file_path).
Result<std::string> canonical_path(const std::string& path);

// Whether two canonical paths name the same file on this platform's rules.
bool same_file_path(const std::string& a, const std::string& b);

// The user's temporary folder as the system reports it.
Result<std::string> temp_dir();

// Creates the folder and every missing parent; an existing folder is success.
Done create_dirs(const std::string& path);

// Renames from onto to, replacing an existing file at to in one step.
Done rename_replace(const std::string& from, const std::string& to);

// Deletes one file (not a folder).
Done remove_file(const std::string& path);

// Deletes an empty folder; a folder with anything in it stays and is a failure.
Done remove_dir(const std::string& path);

// Whether anything exists at path (following links).
bool exists(const std::string& path);

struct FileInfo {
    bool regular = false;  // a plain file (after following links), not a folder or device
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, in the system's own units (ns on POSIX, 100 ns on Windows)
    std::uint64_t id = 0;       // the file's number on its volume: a file renamed into place has a new one
    bool executable = false;    // its owner may run it (POSIX); always false on Windows
    bool folder = false;        // a folder (after following links)
    std::uint64_t volume = 0;   // the volume it lies on (the device on POSIX), told with id
    bool operator==(const FileInfo&) const = default;
};

// Whether two looks saw one file: the same number on the same volume. Two names of one
// file on Windows (another letter case, the short 8.3 name) or two links to it; never
// true when either look told no id.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.id != 0 && a.id == b.id && a.volume == b.volume;
}

// What is at path, following links; the system's failure when nothing can be read.
Result<FileInfo> file_info(const std::string& path);

// A folder held open for looking at the files in it by name. On POSIX a name is
// looked up from the open folder, without walking the whole path again; Windows joins
// the path.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // What is at name (one name, no separator) in the folder, following links, as
    // file_info tells it, except that Windows tells no id (0): there the file is asked
    // about by name and not opened, which costs far more, unless it is a link. A C
    // string: the caller often has the name at the end of a longer text, and a look
    // costs no copy.
    Result<FileInfo> info(const char* name) const;

private:
    friend Result<Folder> open_folder(const std::string& path);
    void release();
    std::intptr_t handle_ = -1;  // a descriptor on POSIX; unused on Windows
    std::string path_;
};

Result<Folder> open_folder(const std::string& path);

// The bytes that this user may still write on the volume that holds path (which must
// exist), or the system's failure.
Result<std::uint64_t> free_space(const std::string& path);

// The names in a folder, without "." and "..".
Result<std::vector<std::string>> list_dir(const std::string& path);

// Lets whoever may read the file also run it (POSIX); nothing on Windows, which has
// no execute bit.
Done set_executable(const std::string& path);

// path as a program start takes it. Windows starts no program by a path of 260
// characters or more, nor in a working folder of 258, whatever the extended form or the
// system's long-path policy: from 248 on, such a path is made full and spelled with the
// short (8.3) names of its folders, where the volume keeps them. As it is otherwise,
// and on POSIX.
std::string startable_path(const std::string& path);

// Clears the read-only attribute of the file at path (Windows), which stops it from
// being replaced or deleted; nothing when it has none. Nothing on POSIX, where a
// file's own write bit stops neither in a folder we may write.
Done clear_read_only(const std::string& path);

// An open file, closed when the object goes. Reads and writes go straight to the
// system: callers bring their own buffer.
class File {
public:
    // Write creates or truncates; Append creates or appends; Private creates a new file
    // that only its owner may read (on POSIX; Windows keeps a profile's files to its
    // user) and fails when one exists.
    enum class Mode { Read, Write, Append, Private };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Up to size bytes; 0 at the end of the file.
    Result<std::size_t> read(void* buffer, std::size_t size);
    // Up to size bytes from offset; fewer only at the end of the file. Where the next
    // read starts afterwards is not told: a file is read one way or the other.
    Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size);
    // What the open file is now, whatever its name meanwhile names.
    Result<FileInfo> info() const;
    // All of size bytes, or a failure.
    Done write(const void* buffer, std::size_t size);
    // Closes now, reporting what a late write-back failure says.
    Done close();

private:
    friend Result<File> open_file(const std::string& path, File::Mode mode);
    std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows; -1 when closed
    std::string path_;           // named in failures
};

Result<File> open_file(const std::string& path, File::Mode mode);

class FileLock;

// How often try_lock_file takes the file again when it finds it replaced meanwhile.
inline constexpr int LOCK_ATTEMPTS = 100;

// Takes the exclusive lock of the lock file at path, creating the file when needed,
// without waiting: none when another holder has it, in this process or another. The
// lock is advisory (it keeps out only those who ask for it) and belongs to the
// returned object; the system drops it when the process ends, however it ends. A link
// at path is refused, never followed; a file removed or replaced at path while it was
// being locked is let go of and path taken again, so that the lock held is always the
// one that path names. Once held, the file cannot be removed on Windows; on POSIX,
// where anyone may remove it, its folder is locked too, so that a second holder is
// kept out even by a new file at path.
Result<std::optional<FileLock>> try_lock_file(const std::string& path);

// A held lock from try_lock_file, released when the object goes.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    friend Result<std::optional<FileLock>> try_lock_file(const std::string& path);
    void release();
    std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows; -1 when none
    std::intptr_t folder_ = -1;  // POSIX: the lock file's folder, locked as well
};

// Memory pages of a buffer's own, handed back to the system a part at a time once they
// are used up: a large text can be let go of as it is read. Pages never written take
// no memory (Windows counts them against its commit limit only), so the room may be as
// large as the text could ever grow.
class Pages {
public:
    Pages() = default;
    ~Pages();
    Pages(Pages&& other) noexcept;
    Pages& operator=(Pages&& other) noexcept;
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Hands back the whole pages below offset. What they held is gone: reading it
    // again is a fault.
    void release_below(std::size_t offset);

private:
    friend Result<Pages> map_pages(std::size_t size);
    void release();
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;  // bytes at the start already handed back, whole pages
};

// Room for size bytes, zero-filled.
Result<Pages> map_pages(std::size_t size);

// Windows process-creation flags. On POSIX FLAG_DETACHED_PROCESS means a new session,
// and FLAG_CREATE_NO_WINDOW has no meaning (no start there opens a console).
inline constexpr std::uint32_t FLAG_CREATE_NO_WINDOW = 0x08000000;
inline constexpr std::uint32_t FLAG_DETACHED_PROCESS = 0x00000008;

struct Command {
    std::string program;            // a path, or a bare name found on the program search path
    std::vector<std::string> args;  // without the program itself
    std::vector<std::pair<std::string, std::string>> extra_env;  // added to (or replacing in) ours
    std::string working_dir;                                     // empty: the launcher's own
    std::uint32_t flags = 0;                                     // FLAG_CREATE_NO_WINDOW, FLAG_DETACHED_PROCESS
    // Windows: the arguments go onto the command line as they are, joined by spaces,
    // for cmd.exe, which does not read the C runtime's quoting. POSIX: no effect.
    bool verbatim = false;
};

enum class Wait { No, UntilExit };

// Starts the program; with Wait::UntilExit blocks until it ends. The exit status is
// never read. A failure carries the system's text alone, such as
// "No such file or directory", so that callers can put it after their own words.
Done start_process(const Command& command, Wait wait);

// The system's text for an error number (errno on POSIX, GetLastError on Windows), as
// tidy_system_text leaves it.
std::string system_error_text(int code);

// A system's error text as the launcher puts it into its own sentences: an insert
// ("%1") reads "the file", and no full stop or white space ends it. Pure.
std::string tidy_system_text(std::string text);

// Whether an error number means permission denied or a file held by another process.
bool is_denied_error(int code);

// The one converter from a system error number to an Error: "what: text", or the
// text alone when what is empty; the kind follows is_denied_error.
inline Error system_error(const std::string& what, int code) {
    std::string text = system_error_text(code);
    return Error{what.empty() ? text : what + ": " + text,
                 is_denied_error(code) ? cv::ErrorKind::Denied : cv::ErrorKind::Other};
}

// A failure about one file or folder: the system's text alone, and the path beside it,
// so that a caller can name the file in its own words.
inline Error path_error(const std::string& path, int code) {
    Error error = system_error("", code);
    error.path = path;
    return error;
}

}  // namespace install
