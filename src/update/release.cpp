#include "update/release.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "install/paths.h"
#include "update/digits.h"
#include "update/utf8.h"

namespace update {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device, not a file, for these names whatever follows the first dot
// (and spaces before it): "nul.txt" and "CON .log" are devices too.
bool is_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string name;
    for (char c : stem) name += upper(c);
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(plain.begin(), plain.end(), name) != plain.end()) return true;
    if (name.rfind("COM", 0) != 0 && name.rfind("LPT", 0) != 0) return false;
    std::string_view number = std::string_view(name).substr(3);
    // Windows counts the superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3) as port numbers too.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool stores_as_named(std::string_view component) {
    if (component.back() == '.' || component.back() == ' ') return false;
    for (char c : component) {
        if (c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return !is_device_name(component);
}

// One piece of a version: trimmed, one optional '+', then a 64-bit decimal; else 0.
std::uint64_t version_piece(std::string_view piece) {
    piece = trim_space(piece);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    return parse_decimal(piece).value_or(0);
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        std::size_t dot = text.find('.');
        numbers.push_back(version_piece(text.substr(0, dot)));
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::vector<Entry> entries_to_install(const Manifest& manifest, std::string_view platform) {
    std::vector<Entry> entries = manifest.files;
    auto it = manifest.platforms.find(std::string(platform));
    if (it != manifest.platforms.end()) entries.insert(entries.end(), it->second.begin(), it->second.end());
    return entries;
}

std::vector<Entry> entries_to_install(Manifest&& manifest, std::string_view platform) {
    std::vector<Entry> entries = std::move(manifest.files);
    auto it = manifest.platforms.find(std::string(platform));
    if (it != manifest.platforms.end()) {
        entries.insert(entries.end(), std::make_move_iterator(it->second.begin()),
                       std::make_move_iterator(it->second.end()));
    }
    return entries;
}

const std::optional<Bin>& launcher_bin(const Manifest& manifest, std::string_view platform) {
    return platform == "windows" ? manifest.launcher.windows : manifest.launcher.linux;
}

bool is_plain_path(std::string_view path) {
    // A leading separator also catches UNC ("\\server") and device ("\\?\", "\\.\")
    // prefixes; a drive ("C:\", "C:x") is caught by the ":" of its first component.
    // A name that is not well-formed UTF-8 has no UTF-16 form to be stored under, and
    // could not be written back into the installed state either.
    if (path.empty() || is_sep(path.front()) || !is_valid_utf8(path)) return false;
    bool first = true;
    while (!path.empty()) {
        std::size_t end = 0;
        while (end < path.size() && !is_sep(path[end])) ++end;
        std::string_view component = path.substr(0, end);
        path.remove_prefix(end < path.size() ? end + 1 : end);
        if (component.empty()) continue;
        if (component == "..") return false;
        if (component == ".") {
            if (first) return false;
            continue;
        }
        if (!stores_as_named(component)) return false;
        first = false;
    }
    return !first;  // at least one name
}

std::string path_identity(std::string_view path, bool ignore_case) {
    std::string names;
    names.reserve(path.size());
    install::for_each_release_name(path, [&](std::string_view name) {
        if (!names.empty()) names += '/';
        names += name;
    });
    return ignore_case ? fold_case(names) : names;
}

bool entry_ok(const Entry& entry) { return is_plain_path(entry.path) && is_sha256_hex(entry.sha256); }

namespace {

// Texts looked up by a view of their bytes: a folder's name is a piece of a path.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace

bool list_ok(const std::vector<Entry>& entries) {
    std::unordered_set<std::string, TextHash, std::equal_to<>> files;
    files.reserve(entries.size());
    std::uint64_t total = 0;
    for (const Entry& e : entries) {
        if (!entry_ok(e)) return false;
        if (e.size > UINT64_MAX - total) return false;
        total += e.size;
        // Case folded everywhere: every release must install on Windows as well.
        if (!files.insert(path_identity(e.path, true)).second) return false;
    }
    for (std::string_view file : files) {
        for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
            if (files.find(file.substr(0, slash)) != files.end()) return false;  // a file that is another's folder
        }
    }
    return true;
}

bool newer(std::string_view a, std::string_view b) {
    std::vector<std::uint64_t> x = version_numbers(a);
    std::vector<std::uint64_t> y = version_numbers(b);
    return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

}  // namespace update
