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
    // path joined with name by the platform's separator; "/" in name becomes it too.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// std::filesystem paths from and to UTF-8: a plain narrow string means the ANSI code
// page to the Windows C++ library.
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8(const std::filesystem::path& path);
std::string utf8(const std::u8string& text);

// The system's own words for a file or folder that is not at path ("No such file or
// directory", "File not found."), for tests that check a failure passes them on.
std::string missing_text(const std::string& path);

// Whether two paths name the same folder or file, after resolving each.
bool same_place(const std::string& a, const std::string& b);

// Writes text to a file, replacing it; reads a whole file ("" when missing).
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

}  // namespace testing_util
