#include "install/files.h"

namespace install {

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
