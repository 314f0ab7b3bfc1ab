// Setting the process's environment from tests, the same way on both platforms (the
// launcher itself only reads it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testing_util {

// Sets name to value, or removes it when value is none.
void set_env(const std::string& name, const std::optional<std::string>& value);

// Whether the tests run under Wine, which stands for Windows here with a few known
// differences that a test may have to name.
bool under_wine();

// The short (8.3) name that Windows gives the file at path beside its own, when it
// gives one that differs; none on POSIX, whose files have one name each.
std::optional<std::string> short_name(const std::string& path);

// Another program's hold on a file, as a running game or a virus scanner has it: the
// system refuses to replace or delete the file until it is released. Windows: the file
// open without sharing deletion. POSIX: the immutable attribute, which makes the system
// refuse the same way (needs chattr and the rights for it; held() says whether it took).
class FileHold {
public:
    explicit FileHold(std::string path);
    ~FileHold() { release(); }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    bool held() const { return held_; }
    void release();

private:
    std::string path_;
    bool held_ = false;
    std::intptr_t handle_ = -1;  // Windows
};

// A small disk of its own at a folder, for tests of a full disk: on Linux a tmpfs of
// bytes mounted there (needs the rights to mount; made() says whether it took), left
// again at the end. Windows has none to offer.
class SmallDisk {
public:
    SmallDisk(std::string folder, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool made() const { return made_; }

private:
    std::string folder_;
    bool made_ = false;
};

}  // namespace testing_util
