#include "update/release.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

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
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return false;
    }
    // Windows stores a name of at most 255 UTF-16 units: a character beyond the BMP
    // takes two, as it takes four bytes in UTF-8. POSIX file systems count 255 bytes.
    std::size_t units = 0;
    for (char c : component) {
        auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
    }
    if (units > MAX_NAME_UNITS || (!install::WINDOWS && component.size() > MAX_NAME_UNITS)) return false;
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

bool entry_ok(const Entry& entry) {
    // POSIX file systems hold 255 bytes a name, and so does Wine, which keeps its files
    // on them: a release keeps that limit on every platform, as it keeps Windows' letter
    // case, or a name that one launcher cannot store is found only once its object is in.
    bool fits = true;
    install::for_each_release_name(entry.path,
                                   [&](std::string_view name) { fits = fits && name.size() <= MAX_NAME_UNITS; });
    return is_plain_path(entry.path) && fits && entry.sha256.known;
}

namespace {

// FNV-1a over the bytes of a path's identity with case folded (path_identity(path,
// true)), name by name: a list's paths are compared by these first, and by their text
// only where two agree.
struct IdentityHash {
    std::uint64_t value = 14695981039346656037ull;

    void add(char c) { value = (value ^ static_cast<unsigned char>(c)) * 1099511628211ull; }
    void add_folded(std::string_view name) {
        bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii) {
            for (char c : fold_case(name)) add(c);
            return;
        }
        for (char c : name) add(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    }
};

// The identity hash of path, after on_folder(hash, names) for each folder of it: the
// hash of its first `names` names.
template <class OnFolder>
std::uint64_t identity_hash(std::string_view path, OnFolder on_folder) {
    IdentityHash hash;
    std::size_t names = 0;
    install::for_each_release_name(path, [&](std::string_view name) {
        if (names > 0) {
            on_folder(hash.value, names);
            hash.add('/');
        }
        hash.add_folded(name);
        ++names;
    });
    return hash.value;
}

// The first `names` names of an identity.
std::string_view first_names(std::string_view identity, std::size_t names) {
    std::size_t at = 0;
    for (; names > 0 && at != std::string_view::npos; --names) at = identity.find('/', at == 0 ? 0 : at + 1);
    return identity.substr(0, at);
}

// work(first, last) over [0, count): on two threads, in halves, when there is a second
// core and the list is long enough to pay for a thread. Whether both halves held.
template <class Work>
bool in_halves(std::size_t count, Work work) {
    if (count < 16'384 || std::thread::hardware_concurrency() < 2) return work(0, count);
    const std::size_t half = count / 2;
    bool second = false;
    std::thread other;
    try {
        other = std::thread([&] { second = work(half, count); });
    } catch (const std::system_error&) {
        return work(0, count);  // no thread to be had: one does it all
    }
    bool first = work(0, half);
    other.join();
    return first && second;
}

// The first place in the list of an object listed with two sizes: an object is its
// bytes, and one of two sizes would fail its every download as damaged. Places in the
// list are sorted, not entries, so that a large list sorts little.
std::optional<std::size_t> object_of_two_sizes(const std::vector<Entry>& entries) {
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(entries[a].sha256.bytes, entries[a].size) < std::tie(entries[b].sha256.bytes, entries[b].size);
    });
    auto it = std::adjacent_find(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return entries[a].sha256 == entries[b].sha256 && entries[a].size != entries[b].size;
    });
    if (it == order.end()) return std::nullopt;
    return *it;
}

// The characters that a short (8.3) name may hold besides letters and digits.
bool short_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Whether name fits the 8.3 form: at most eight characters, then at most one dot and
// three more, all of the short names' own characters. Windows gives such a name no
// second, short name.
bool fits_8_3(std::string_view name) {
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot), ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty()))
        return false;
    return std::all_of(base.begin(), base.end(), short_name_char) &&
           std::all_of(ext.begin(), ext.end(), short_name_char);
}

// What every way of making a short name keeps of a long one, in upper case, with spaces
// and dots dropped and other characters as '_': the first character of the name and
// the first three of its extension. Windows makes "LONGFI~1.PAK" or "LO1A2B~1.PAK" of
// "LongFileName.pak", Wine "LONG~XYZ.PAK".
struct ShortKey {
    char first = 0;
    std::string ext;
    auto operator<=>(const ShortKey&) const = default;
};

std::string clean_for_short(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '.') continue;
        out += short_name_char(c) ? upper(c) : '_';
    }
    return out;
}

// The key that the short names of long carry; none when long has none to give.
std::optional<ShortKey> key_of_long(std::string_view long_name) {
    if (fits_8_3(long_name)) return std::nullopt;
    std::size_t dot = long_name.rfind('.');
    std::string base = clean_for_short(long_name.substr(0, dot == 0 ? long_name.size() : dot));
    if (base.empty()) return std::nullopt;
    std::string ext = dot == std::string_view::npos || dot == 0 ? "" : clean_for_short(long_name.substr(dot + 1));
    return ShortKey{base[0], ext.substr(0, 3)};
}

// The key of a name that may be a short one: an 8.3 name with a '~'.
std::optional<ShortKey> key_of_short(std::string_view short_name) {
    if (short_name.find('~') == std::string_view::npos || !fits_8_3(short_name)) return std::nullopt;
    std::size_t dot = short_name.find('.');
    return ShortKey{upper(short_name[0]),
                    dot == std::string_view::npos ? "" : clean_for_short(short_name.substr(dot + 1))};
}

std::string_view last_name(std::string_view path) {
    std::string_view last;
    install::for_each_release_name(path, [&](std::string_view name) { last = name; });
    return last;
}

// The identity of a path's folder, case folded.
std::string folder_identity(std::string_view path) {
    std::string identity = path_identity(path, true);
    std::size_t slash = identity.rfind('/');
    return slash == std::string::npos ? "" : identity.substr(0, slash);
}

// Two entries in one folder of which one may be the short name that Windows gives the
// other: one file on disk. Few names hold a '~' and fit 8.3; only a long name with one
// of their keys is looked at further, so that a large list costs one pass.
std::optional<std::pair<std::size_t, std::size_t>> short_name_alias(const std::vector<Entry>& entries) {
    std::map<ShortKey, std::vector<std::pair<std::size_t, std::string>>> shorts;  // key -> (entry, its folder)
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto key = key_of_short(last_name(entries[i].path)))
            shorts[*key].emplace_back(i, folder_identity(entries[i].path));
    }
    if (shorts.empty()) return std::nullopt;
    for (std::size_t l = 0; l < entries.size(); ++l) {
        auto key = key_of_long(last_name(entries[l].path));
        if (!key) continue;
        auto found = shorts.find(*key);
        if (found == shorts.end()) continue;
        const std::string folder = folder_identity(entries[l].path);
        for (const auto& [s, its_folder] : found->second) {
            if (its_folder == folder) return std::pair{s, l};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> list_fault(const std::vector<Entry>& entries) {
    auto quoted = [&](std::size_t i) { return "'" + entries[i].path + "'"; };
    // Each file's identity hash beside its place in the list, in hash order. Case is
    // folded everywhere: every release must install on Windows as well.
    using Hashed = std::pair<std::uint64_t, std::size_t>;
    std::vector<Hashed> files(entries.size());
    std::uint64_t totals[2] = {0, 0};              // of each half
    std::size_t broken[2] = {SIZE_MAX, SIZE_MAX};  // the first entry of each half that breaks the rules
    in_halves(entries.size(), [&](std::size_t first, std::size_t last) {
        const int half = first == 0 ? 0 : 1;
        for (std::size_t i = first; i < last; ++i) {
            const Entry& e = entries[i];
            if (!entry_ok(e) || e.size > UINT64_MAX - totals[half]) {
                broken[half] = i;
                return false;
            }
            totals[half] += e.size;
            files[i] = {identity_hash(e.path, [](std::uint64_t, std::size_t) {}), i};
        }
        return true;
    });
    for (std::size_t b : broken) {
        if (b != SIZE_MAX && !entry_ok(entries[b])) return quoted(b) + " breaks the entry rules";
        if (b != SIZE_MAX) return "the sizes add up past 64 bits";
    }
    if (totals[1] > UINT64_MAX - totals[0]) return "the sizes add up past 64 bits";
    if (auto twice = object_of_two_sizes(entries))
        return "the object " + entries[*twice].sha256.hex() + " is listed with two sizes";
    std::sort(files.begin(), files.end());
    auto identity = [&](std::size_t i) { return path_identity(entries[i].path, true); };

    // A file listed twice: two of one hash with one identity. A run of one hash is
    // almost always a single file.
    for (std::size_t start = 0, end; start < files.size(); start = end) {
        for (end = start + 1; end < files.size() && files[end].first == files[start].first; ++end) {
            for (std::size_t k = start; k < end; ++k) {
                if (identity(files[k].second) == identity(files[end].second))
                    return quoted(files[k].second) + " and " + quoted(files[end].second) + " are one file";
            }
        }
    }

    // A file that is another's folder: a folder of some path with a file's identity.
    std::size_t clashes[2][2] = {{SIZE_MAX, 0}, {SIZE_MAX, 0}};  // of each half: the path, the file
    in_halves(entries.size(), [&](std::size_t first, std::size_t last) {
        auto& clash = clashes[first == 0 ? 0 : 1];
        for (std::size_t i = first; i < last; ++i) {
            const std::string& path = entries[i].path;
            identity_hash(path, [&](std::uint64_t hash, std::size_t names) {
                auto [lo, hi] = std::equal_range(files.begin(), files.end(), Hashed{hash, 0},
                                                 [](const Hashed& a, const Hashed& b) { return a.first < b.first; });
                for (auto it = lo; it != hi && clash[0] == SIZE_MAX; ++it) {
                    if (first_names(path_identity(path, true), names) == identity(it->second))
                        clash[0] = i, clash[1] = it->second;
                }
            });
            if (clash[0] != SIZE_MAX) return false;
        }
        return true;
    });
    for (const auto& clash : clashes) {
        if (clash[0] != SIZE_MAX) return quoted(clash[1]) + " is a file and a folder of " + quoted(clash[0]);
    }
    if (auto alias = short_name_alias(entries))
        return quoted(alias->first) + " may be the short name that Windows gives " + quoted(alias->second);
    return std::nullopt;
}

bool list_ok(const std::vector<Entry>& entries) { return !list_fault(entries); }

bool newer(std::string_view a, std::string_view b) {
    std::vector<std::uint64_t> x = version_numbers(a);
    std::vector<std::uint64_t> y = version_numbers(b);
    return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

}  // namespace update
