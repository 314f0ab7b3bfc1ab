#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>

#include "test_env.h"

namespace testing_util {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

bool under_wine() { return false; }

std::optional<std::string> short_name(const std::string&) { return std::nullopt; }

FileHold::FileHold(std::string path) : path_(std::move(path)) {
    held_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
}

void FileHold::release() {
    if (held_) held_ = std::system(("chattr -i '" + path_ + "'").c_str()) != 0;
}

SmallDisk::SmallDisk(std::string folder, std::uint64_t bytes) : folder_(std::move(folder)) {
    mkdir(folder_.c_str(), 0755);
    made_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (made_) umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace testing_util
