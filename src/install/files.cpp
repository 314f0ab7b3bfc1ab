#include "install/files.h"

namespace install {

// The handle's meaning is the platform's; owning it is the same everywhere.
File::~File() { (void)close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Result<std::string> read_file(const std::string& path) {
    auto file = open_file(path, File::Mode::Read);
    if (!file.ok()) return file.error();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        auto got = file.value().read(buffer, sizeof buffer);
        if (!got.ok()) return got.error();
        if (got.value() == 0) return bytes;
        bytes.append(buffer, got.value());
    }
}

Done write_file(const std::string& path, std::string_view bytes) {
    auto file = open_file(path, File::Mode::Write);
    if (!file.ok()) return file.error();
    if (Done w = file.value().write(bytes.data(), bytes.size()); !w.ok()) return w;
    return file.value().close();
}

Done write_file_atomically(const std::string& path, std::string_view bytes) {
    if (Done w = write_file(path + ".tmp", bytes); !w.ok()) return w;
    return rename_replace(path + ".tmp", path);
}

}  // namespace install
