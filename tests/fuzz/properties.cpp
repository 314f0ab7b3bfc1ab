/*
 * Puts paths and lists that the update code has already accepted through a second set of checks,
 * and traps at the first one that fails. A path is judged by its components, then joined to a
 * made-up root, and the result is held against lexical normalisation and the path's identity. The
 * splitting and the device names are worked out here, so a slip in the entry rules is not simply
 * repeated. The list check builds on identities too, and finds clashes by their sorted order.
 */
#include "properties.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "install/paths.h"

namespace fuzz {
namespace {

constexpr std::string_view ROOT = "/fuzz/root";

// Splits at either slash on every platform and keeps empty pieces: "a//b\c" gives "a", "", "b",
// "c". The views point into the caller's text.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t end = path.find_first_of("/\\");
        out.push_back(path.substr(0, end));
        if (end == std::string_view::npos) return out;
        path.remove_prefix(end + 1);
    }
}

// Written apart from the entry rules on purpose: what Windows opens as a device
// rather than a file, whatever extension or trailing spaces follow the name.
bool names_a_device(std::string_view component) {
    // Cuts at the first dot, then drops trailing spaces, so "nul .tar.gz" becomes "nul" and then
    // "NUL".
    std::string stem(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const std::set<std::string> devices = [] {
        std::set<std::string> names = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (std::string port : {"COM", "LPT"}) {
            for (char d = '1'; d <= '9'; ++d) names.insert(port + d);
            for (std::string sup : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) names.insert(port + sup);
        }
        return names;
    }();
    return devices.count(stem) != 0;
}

}  // namespace

void check(bool holds, std::string_view what) {
    if (holds) return;
    // The precision is needed because a string_view need not end in a null byte.
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    __builtin_trap();
}

void check_accepted_path(std::string_view path) {
    check(!path.empty() && path.front() != '/' && path.front() != '\\', "an accepted path is absolute or empty");
    bool first = true;
    for (std::string_view c : components(path)) {
        if (c.empty()) continue;
        check(c != "..", "an accepted path climbs with ..");
        // first stays true until a real name is seen, so "a/./b" passes and "./a" does not.
        if (c == ".") {
            check(!first, "an accepted path starts with .");
            continue;
        }
        first = false;
        check(c.find(':') == std::string_view::npos, "an accepted path names a drive or a stream");
        check(!names_a_device(c), "an accepted path names a device");
        for (char ch : c) check(static_cast<unsigned char>(ch) >= 0x20, "an accepted path holds a control character");
        check(c.back() != '.' && c.back() != ' ', "an accepted name ends in a dot or a space");
    }
    check(!first, "an accepted path names no file");

    std::string joined = install::join_release_path(ROOT, path);
    // The separator is part of the prefix, so a sibling such as "/fuzz/root2" does not count as
    // below, and the size test rules out the root itself.
    std::string below = std::string(ROOT) + install::SEP;
    check(joined.compare(0, below.size(), below) == 0 && joined.size() > below.size(),
          "an accepted path joined to the root is not below it");
    // Normalising first folds any ".." inside the path. A result that then begins with ".." lies
    // outside the root, and "." is the root itself.
    std::filesystem::path relative = std::filesystem::path(joined).lexically_normal().lexically_relative(ROOT);
    check(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".",
          "an accepted path joined to the root normalises to somewhere else");

    std::string identity = joined.substr(below.size());
    for (char& c : identity) c = c == install::SEP ? '/' : c;
    check(identity == update::path_identity(path, false), "the join of an accepted path is not its identity");
    check(update::path_identity(identity, false) == identity, "a path's identity is not its own identity");
    check(update::is_plain_path(identity), "the identity of an accepted path is refused");
}

void check_accepted_list(const std::vector<update::Entry>& entries) {
    std::set<std::string> files;
    for (const update::Entry& e : entries) {
        check(update::entry_ok(e), "an accepted list holds a bad entry");
        check(files.insert(update::path_identity(e.path, true)).second, "an accepted list names one file twice");
    }
    // Sorted, the names below a folder come first among those not before "folder/".
    for (const std::string& file : files) {
        // Looking only at the next name would miss clashes: in "a", "a-b", "a/b" the neighbour of
        // "a" is "a-b", since '-' sorts before '/'. Searching for "a/" lands on "a/b", whose first
        // two characters match, and the check fails.
        auto below = files.lower_bound(file + '/');
        check(below == files.end() || below->compare(0, file.size() + 1, file + '/') != 0,
              "an accepted list holds a file that is another's folder");
    }
}

}  // namespace fuzz
