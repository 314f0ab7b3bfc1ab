/*
 * Builds relative release paths by handing fixed names to one joiner, so the URL and disk forms
 * differ only in sep.
 */
#include "update/site_layout.h"

namespace update {
namespace {

constexpr std::string_view RELEASES_DIR = "releases";
constexpr std::string_view MANIFEST_FILE = "manifest.json";
constexpr std::string_view SIGNATURE_FILE = "manifest.json.sig";
constexpr std::string_view OBJECTS_DIR = "objects";

// A separator is added only once path is non-empty, so none leads.
std::string joined(std::initializer_list<std::string_view> names, char sep) {
    std::string path;
    for (std::string_view name : names) {
        if (!path.empty()) path += sep;
        path += name;
    }
    return path;
}

}  // namespace

std::string manifest_path(char sep) { return joined({RELEASES_DIR, MANIFEST_FILE}, sep); }

std::string signature_path(char sep) { return joined({RELEASES_DIR, SIGNATURE_FILE}, sep); }

std::string object_path(std::string_view sha256, char sep) {
    // For "ab12" this gives releases/objects/ab/ab12: the file name keeps the two digits.
    return joined({RELEASES_DIR, OBJECTS_DIR, sha256.substr(0, 2), sha256}, sep);
}

}  // namespace update
