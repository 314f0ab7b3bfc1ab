#include "temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "install/paths.h"
#include "install/platform.h"

namespace testing_util {
namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path dir = fs::temp_directory_path() /
                   ("cv-test-" + std::to_string(stamp) + "-" + std::to_string(std::random_device{}()) + "-" +
                    std::to_string(counter++));
    fs::create_directories(dir);
    path_ = utf8(dir);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(fs_path(path_), ec);
}

std::string TempDir::operator/(const std::string& name) const {
    std::string native = name;  // "a/b" in a test means the platform's own separator
    std::replace(native.begin(), native.end(), '/', install::SEP);
    return install::join(path_, native);
}

fs::path fs_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8(const fs::path& path) { return utf8(path.u8string()); }

std::string utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

std::string missing_text(const std::string& path) { return install::file_info(path).error().text; }

bool same_place(const std::string& a, const std::string& b) {
    auto ca = install::canonical_path(a);
    auto cb = install::canonical_path(b);
    return ca.ok() && cb.ok() && install::same_file_path(ca.value(), cb.value());
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream file(fs_path(path), std::ios::binary | std::ios::trunc);
    file << text;
}

std::string read_file(const std::string& path) {
    std::ifstream file(fs_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace testing_util
