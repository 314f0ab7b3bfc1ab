// A fresh folder per test under the system's temporary folder, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace testing_util {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path joined with name by the platform's separator.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// std::filesystem paths from and to UTF-8: a plain narrow string means the ANSI code
// page to the Windows C++ library.
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8(const std::filesystem::path& path);
std::string utf8(const std::u8string& text);

// Writes text to a file, replacing it; reads a whole file ("" when missing).
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

}  // namespace testing_util
