// The release manifest's records, the rules its entries must keep, and version
// comparison. Pure; any thread. The manifest check that fetches and verifies the
// documents is in release_check.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/platform.h"
#include "result.h"
#include "update/digits.h"

namespace update {

using cv::Error;
using cv::Result;

// An object named by its digest and size: the chunk index of a file, which lets a
// launcher holding an older version of the file fetch only the chunks it lacks.
struct ObjectRef {
    Digest sha256;
    std::uint64_t size = 0;
    bool operator==(const ObjectRef&) const = default;
};

struct Entry {
    std::string path;  // relative to the game folder; "/" and "\" both separate
    Digest sha256;     // written as 64 lower-case hex digits, also the object's name
    std::uint64_t size = 0;
    bool exec = false;                               // installed with the execute bit on POSIX
    std::optional<ObjectRef> chunks = std::nullopt;  // the file's chunk index, when the release has one
    // The file's compressed form (zstd_frames.h), when the release has one: an object of
    // its own, fetched whole instead of the file's when it is the smaller.
    std::optional<ObjectRef> zstd = std::nullopt;
    bool operator==(const Entry&) const = default;
};

struct Bin {  // one launcher executable, stored as an object like any game file
    Digest sha256;
    std::uint64_t size = 0;
    bool operator==(const Bin&) const = default;
};

struct LauncherRelease {
    std::string version;  // dot-separated numbers
    std::optional<Bin> windows;
    std::optional<Bin> linux;
    bool operator==(const LauncherRelease&) const = default;
};

struct Manifest {
    std::uint32_t format = 0;
    std::string version;
    std::string notes;
    LauncherRelease launcher;
    std::map<std::string, std::vector<Entry>> platforms;
    std::vector<Entry> files;  // in document order
    bool operator==(const Manifest&) const = default;
};

// Told now and then, with an offset, that the text below it will not be read again.
using Spent = std::function<void(std::size_t offset)>;

// Reads one manifest document. A failure's text is the reason alone followed by
// " at line L column C", e.g. "missing field `size` at line 3 column 5". spent, when
// given, may let the text go as the reading passes it.
Result<Manifest> parse_manifest(std::string_view json, const Spent& spent = {});

// What this platform installs: "files", then the entries of platforms[platform]. The
// second form moves them out of a manifest that is no longer needed whole.
std::vector<Entry> entries_to_install(const Manifest& manifest, std::string_view platform);
std::vector<Entry> entries_to_install(Manifest&& manifest, std::string_view platform);

// The launcher executable for this platform ("windows" or "linux"), if listed.
const std::optional<Bin>& launcher_bin(const Manifest& manifest, std::string_view platform);

// A relative path of plain names: not empty; no drive, UNC or device prefix; no
// leading separator; no "." first and no ".." anywhere (empty and later "."
// components are ignored); well-formed UTF-8. No component that Windows would not
// store as the file it names either: a device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM and LPT with 1-9 or a superscript 1-3, any case, any extension), a
// trailing dot or space, a control character or one of : < > " | ? *, or a name longer
// than MAX_NAME_UNITS UTF-16 units; nor, on POSIX, a name of more than that many bytes.
bool is_plain_path(std::string_view path);
inline constexpr std::size_t MAX_NAME_UNITS = 255;

// What a release path names, for telling whether two paths are one file: its names
// after the clean-up of the entry rules (empty and "." components dropped), joined by
// "/", and with ignore_case (as Windows names files) folded by fold_case. So
// "a\b.txt", "a//b.txt" and "a/./b.txt" are all "a/b.txt". Matching release paths
// by their text instead would install a renamed file and then delete it as stale.
std::string path_identity(std::string_view path, bool ignore_case = install::WINDOWS);

// The entry rules: a plain path whose names fit MAX_NAME_UNITS bytes on every platform
// (Linux and Wine hold no more), and a sha256 read from 64 lower-case hexadecimal digits.
bool entry_ok(const Entry& entry);

// Whether a release's whole list can be installed: every entry keeps the entry rules,
// no file is listed twice (compared by path_identity ignoring case on every platform,
// since every release must install on Windows), no file is also the folder of
// another, no name of a folder may be the short (8.3) name that Windows gives another
// name there, no object is listed with two sizes, and the sizes add up within 64 bits.
bool list_ok(const std::vector<Entry>& entries);

// list_ok's first broken rule in words, for the maker ("'a/b' and 'A/B' are one
// file"); none when the list can be installed.
std::optional<std::string> list_fault(const std::vector<Entry>& entries);

// Whether version a is later than b, comparing dot-separated numbers; a piece that is
// not a number counts as 0, and a longer list wins when one is a prefix of the other.
bool newer(std::string_view a, std::string_view b);

}  // namespace update
