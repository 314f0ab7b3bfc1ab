#include "install/files.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace install {

// The handle's meaning is the platform's; owning it is the same everywhere.
File::~File() { (void)close(); }

// The path goes along: a failure after a move still names its file.
File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), folder_(other.folder_) {
    other.handle_ = other.folder_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        folder_ = other.folder_;
        other.handle_ = other.folder_ = -1;
    }
    return *this;
}

Folder::~Folder() { release(); }

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

Pages::~Pages() { release(); }

Pages::Pages(Pages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

Pages& Pages::operator=(Pages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

Result<std::string> read_file(const std::string& path) {
    auto file = open_file(path, File::Mode::Read);
    if (!file.ok()) return file.error();
    // Read straight into the text, sized by the file: a large file is neither copied
    // as it grows nor read through a second buffer. A file that grows meanwhile is
    // read to its end all the same.
    auto info = file.value().info();
    std::size_t room = std::max<std::size_t>(info.ok() ? static_cast<std::size_t>(info.value().size) : 0, 4096) + 1;
    std::string bytes(room, '\0');
    std::size_t held = 0;
    for (;;) {
        if (held == bytes.size()) bytes.resize(bytes.size() * 2);
        auto got = file.value().read(bytes.data() + held, bytes.size() - held);
        if (!got.ok()) return got.error();
        if (got.value() == 0) break;
        held += got.value();
    }
    bytes.resize(held);
    return bytes;
}

namespace {

Done copy_bytes(File& source, File& target) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        auto got = source.read(buffer.data(), buffer.size());
        if (!got.ok()) return got.error();
        if (got.value() == 0) return cv::done();
        if (Done w = target.write(buffer.data(), got.value()); !w.ok()) return w;
    }
}

}  // namespace

Done copy_file(const std::string& from, const std::string& to) {
    auto info = file_info(from);
    if (!info.ok()) return info.error();
    auto source = open_file(from, File::Mode::Read);
    if (!source.ok()) return source.error();
    auto target = open_file(to, File::Mode::Write);
    if (!target.ok()) return target.error();
    Done copied = copy_bytes(source.value(), target.value());
    Done closed = target.value().close();  // a late write-back failure counts too
    if (copied.ok() && !closed.ok()) copied = closed;
    if (copied.ok() && info.value().executable) copied = set_executable(to);
    if (!copied.ok()) (void)remove_file(to);
    return copied;
}

Done rename_when_free(const std::string& from, const std::string& to, std::chrono::milliseconds wait) {
    const auto step = std::chrono::milliseconds(100);
    auto deadline = std::chrono::steady_clock::now() + wait;
    bool cleared = false;
    for (;;) {
        Done renamed = rename_replace(from, to);
        if (!renamed.ok() && renamed.error().kind == cv::ErrorKind::Denied && !cleared) {
            cleared = true;
            if (clear_read_only(to).ok()) renamed = rename_replace(from, to);
        }
        if (renamed.ok() || renamed.error().kind != cv::ErrorKind::Denied ||
            std::chrono::steady_clock::now() + step > deadline) {
            return renamed;
        }
        std::this_thread::sleep_for(step);
    }
}

Done remove_own_file(const std::string& path) {
    Done removed = remove_file(path);
    if (removed.ok() || removed.error().kind != cv::ErrorKind::Denied || !clear_read_only(path).ok()) return removed;
    return remove_file(path);
}

Done write_file(const std::string& path, std::string_view bytes) {
    auto file = open_file(path, File::Mode::Write);
    if (!file.ok()) return file.error();
    if (Done w = file.value().write(bytes.data(), bytes.size()); !w.ok()) return w;
    return file.value().close();
}

Done write_file_atomically(const std::string& path, std::string_view bytes, const AtomicWrite& how) {
    const std::string temporary = how.temporary.empty() ? path + ".tmp" : how.temporary;
    Done written = write_file(temporary, bytes);
    if (written.ok() && how.executable) written = set_executable(temporary);
    if (written.ok()) written = rename_replace(temporary, path);
    if (!written.ok()) (void)remove_file(temporary);
    return written;
}

}  // namespace install
