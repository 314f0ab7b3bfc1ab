// POSIX side of the platform layer (Linux is built, run and tested end to end).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "install/platform.h"

extern char** environ;

namespace install {
namespace {

namespace fs = std::filesystem;

FileInfo info_of(const struct stat& info) {
    return FileInfo{S_ISREG(info.st_mode),
                    static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                    static_cast<std::uint64_t>(info.st_ino),
                    (info.st_mode & S_IXUSR) != 0,
                    S_ISDIR(info.st_mode),
                    static_cast<std::uint64_t>(info.st_dev)};
}

// The environment of a child: ours, with each extra variable added or replacing ours.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : command.extra_env) {
            replaced = replaced || (entry.size() > name.size() && entry[name.size()] == '=' &&
                                    entry.substr(0, name.size()) == name);
        }
        if (!replaced) vars.emplace_back(entry);
    }
    for (const auto& [name, value] : command.extra_env) vars.push_back(name + "=" + value);
    return vars;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Marks every descriptor above 2 close-on-exec, so that a started program inherits
// none of ours (libcurl's sockets are not close-on-exec). Async-signal-safe.
void close_ours_on_exec() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    long most = sysconf(_SC_OPEN_MAX);  // a kernel without close_range: one by one
    for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Runs in the child after fork: only async-signal-safe calls from here on. A failure
// is written as an errno value into the pipe, which closes unread on a good exec.
// A program given as a path is run by execve itself: no search, and no shell for a
// file that is not a program, so such a start fails instead of "succeeding".
[[noreturn]] void exec_child(const Command& command, Wait wait, int report_fd, const char* program, char* const* argv,
                             char* const* envp) {
    auto fail = [report_fd]() {
        int err = errno;
        ssize_t unused = write(report_fd, &err, sizeof err);
        (void)unused;
        _exit(127);
    };
    // A detached program gets a session of its own, so that it outlives ours.
    if ((command.flags & FLAG_DETACHED_PROCESS) != 0 && setsid() < 0) fail();
    if (wait == Wait::No) {
        // A second fork, so that init adopts the program: a start we never wait for
        // leaves no zombie behind.
        pid_t grandchild = fork();
        if (grandchild < 0) fail();
        if (grandchild > 0) _exit(0);
    }
    if (!command.working_dir.empty() && chdir(command.working_dir.c_str()) != 0) fail();
    close_ours_on_exec();
    if (std::strchr(program, '/') != nullptr) {
        execve(program, argv, envp);
    } else {
        execvpe(program, argv, envp);
    }
    fail();
    _exit(127);  // not reached: fail exits
}

}  // namespace

std::vector<std::string> program_args(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void attach_parent_console() {}

std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::chrono::milliseconds> time_since_start() {
    // Field 22 of /proc/self/stat: the start in ticks since boot. The command name
    // (field 2) may hold spaces and parentheses, so fields count from its last ')'.
    std::string stat;
    if (FILE* f = std::fopen("/proc/self/stat", "r")) {
        char buffer[1024];
        stat.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
        std::fclose(f);
    }
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos) return std::nullopt;
    const char* p = stat.c_str() + at + 1;
    for (int field = 3; field < 22 && *p != '\0'; ++field) {
        while (*p == ' ') ++p;
        while (*p != ' ' && *p != '\0') ++p;
    }
    char* end = nullptr;
    unsigned long long ticks = std::strtoull(p, &end, 10);
    long per_second = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (end == p || per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    auto started = std::chrono::milliseconds(ticks * 1000 / static_cast<unsigned long long>(per_second));
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_boot) - started;
}

Result<std::string> executable_path() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return path_error("/proc/self/exe", ec.value());
    return path.string();
}

Result<std::string> canonical_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path_error(path, errno);
    return std::string(resolved);
}

bool same_file_path(const std::string& a, const std::string& b) { return a == b; }

Result<std::string> temp_dir() {
    std::optional<std::string> tmp = env("TMPDIR");
    if (tmp && !tmp->empty()) return *tmp;
    return std::string("/tmp");
}

Done create_dirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return path_error(path, ec.value());
    return cv::done();
}

Done rename_replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return path_error(to, errno);
    return cv::done();
}

Done remove_file(const std::string& path) {
    if (unlink(path.c_str()) != 0) return path_error(path, errno);
    return cv::done();
}

Done remove_dir(const std::string& path) {
    if (rmdir(path.c_str()) != 0) return path_error(path, errno);
    return cv::done();
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

Result<FileInfo> file_info(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return path_error(path, errno);
    return info_of(info);
}

Result<Pages> map_pages(std::size_t size) {
    Pages pages;
    if (size == 0) return pages;
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return system_error("no room for " + std::to_string(size) + " bytes", errno);
    pages.data_ = static_cast<char*>(at);
    pages.size_ = size;
    return pages;
}

void Pages::release_below(std::size_t offset) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t end = std::min(offset, size_) / page * page;
    if (end <= released_) return;
    // Unmapped, not just emptied: a stray read of them is caught at once.
    (void)munmap(data_ + released_, end - released_);
    released_ = end;
}

void Pages::release() {
    if (data_ != nullptr && released_ < size_) (void)munmap(data_ + released_, size_ - released_);
    data_ = nullptr;
    size_ = released_ = 0;
}

Result<Folder> open_folder(const std::string& path) {
#ifdef O_PATH
    constexpr int HOW = O_PATH | O_DIRECTORY | O_CLOEXEC;  // for looking up names only: needs no read access
#else
    constexpr int HOW = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int fd = ::open(path.c_str(), HOW);
    if (fd < 0) return path_error(path, errno);
    Folder folder;
    folder.handle_ = fd;
    folder.path_ = path;
    return folder;
}

Result<FileInfo> Folder::info(const char* name) const {
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name, &info, 0) != 0) return path_error(path_ + "/" + name, errno);
    return info_of(info);
}

void Folder::release() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<std::uint64_t> free_space(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return path_error(path, errno);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<std::vector<std::string>> list_dir(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return path_error(path, errno);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

Done set_executable(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return path_error(path, errno);
    mode_t readers = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    if (chmod(path.c_str(), (info.st_mode & 07777) | (readers >> 2)) != 0) return path_error(path, errno);
    return cv::done();
}

Done clear_read_only(const std::string&) { return cv::done(); }

std::string startable_path(const std::string& path) { return path; }

Result<std::size_t> File::read(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return path_error(path_, errno);
    }
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(static_cast<int>(handle_), static_cast<char*>(buffer) + got, size - got,
                            static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return path_error(path_, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<FileInfo> File::info() const {
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0) return path_error(path_, errno);
    return info_of(info);
}

Done File::write(const void* buffer, std::size_t size) {
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return path_error(path_, errno);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return cv::done();
}

Done File::close() {
    if (handle_ < 0) return cv::done();
    int result = ::close(static_cast<int>(handle_));
    handle_ = -1;
    // After close a descriptor is gone even on EINTR; only a real failure counts.
    if (result != 0 && errno != EINTR) return path_error(path_, errno);
    return cv::done();
}

Result<File> open_file(const std::string& path, File::Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case File::Mode::Read: flags |= O_RDONLY; break;
        case File::Mode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case File::Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case File::Mode::Private: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    mode_t permissions = mode == File::Mode::Private ? 0600 : 0666;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return path_error(path, errno);
    File file;
    file.handle_ = fd;
    file.path_ = path;
    return file;
}

Result<std::optional<FileLock>> try_lock_file(const std::string& path) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        // Close-on-exec: a program we start (the game) must not hold the lock on. No link
        // is followed: one could make the run create a file anywhere.
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == ELOOP) {
            return Error{"a link stands where the lock file belongs; remove it", cv::ErrorKind::Other, path};
        }
        if (fd < 0) return path_error(path, errno);
        // flock, not fcntl: its lock belongs to this open file, so a second open in the
        // same process is kept out too, and closing some other descriptor of the file
        // does not drop it.
        int err = 0;
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (err != 0) {
            ::close(fd);
            if (err == EWOULDBLOCK) return std::optional<FileLock>();
            return path_error(path, err);
        }
        // A lock on a file that path no longer names keeps nobody out: another run would
        // create a new file there and lock that.
        struct stat held, named;
        bool current = fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                       held.st_ino == named.st_ino;
        if (!current) {
            ::close(fd);
            continue;
        }
        FileLock lock;
        lock.handle_ = fd;
        // The folder cannot go while the file is in it. Its lock keeps out a run that
        // finds the file removed by hand and locks a new one.
        std::string folder = path.substr(0, path.find_last_of('/') + 1);
        int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return path_error(folder, errno);
        lock.folder_ = dir;
        while (flock(dir, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return std::optional<FileLock>();  // lock's destructor lets both go
            return path_error(folder, errno);
        }
        return std::optional<FileLock>(std::move(lock));
    }
    return Error{"the lock file keeps being replaced", cv::ErrorKind::Other, path};
}

void FileLock::release() {
    // Each lock goes with the last descriptor of its file.
    if (folder_ >= 0) ::close(static_cast<int>(folder_));
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = folder_ = -1;
}

Done start_process(const Command& command, Wait wait) {
    // Everything the child needs is built before fork, since it may not allocate.
    std::vector<std::string> arg_texts{command.program};
    arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);
    std::vector<char*> argv = pointers(arg_texts);
    std::vector<char*> envp = pointers(env_texts);
    // A relative path names a file from our working folder, as CreateProcess reads it,
    // not from the child's, which it changes into first.
    std::string program = command.program;
    if (program.find('/') != std::string::npos && program.front() != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) return system_error("", errno);
        program = std::string(here) + "/" + program;
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return system_error("", errno);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        return system_error("", err);
    }
    if (pid == 0) exec_child(command, wait, report[1], program.c_str(), argv.data(), envp.data());
    close(report[1]);

    int child_errno = 0;
    ssize_t got;
    do {
        got = read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    // Without Wait::UntilExit our direct child exits at once, after its own fork, so
    // this wait is short; the program itself is then never waited for.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    if (got == sizeof child_errno) return system_error("", child_errno);
    return cv::done();
}

std::string system_error_text(int code) { return tidy_system_text(std::generic_category().message(code)); }

bool is_denied_error(int code) { return code == EACCES || code == EPERM || code == ETXTBSY; }

}  // namespace install
