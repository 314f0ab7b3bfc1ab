#include "update/downloads_folder.h"

#include "install/paths.h"
#include "update/digits.h"

namespace update {

std::string object_file(std::string_view dir, std::string_view sha256) { return install::join(dir, sha256); }

std::string partial_file(std::string_view dir, std::string_view sha256) {
    return install::join(dir, partial_name(sha256));
}

std::string partial_name(std::string_view sha256) { return std::string(sha256) + std::string(PARTIAL_SUFFIX); }

std::string_view object_of(std::string_view name) {
    if (name.size() == 64 + PARTIAL_SUFFIX.size() && name.substr(64) == PARTIAL_SUFFIX) name = name.substr(0, 64);
    return name.size() == 64 && Digest::of_hex(name).known ? name : std::string_view();
}

}  // namespace update
