// The manifest reader on any bytes. Beyond not crashing: a refusal names its position;
// what is read, written out again, reads the same; every path the entry rules accept
// stays below the game folder; an accepted list names each file once; and the state
// that installing it records reads back the same.
#include <cstdint>
#include <string>

#include "properties.h"
#include "update/installed.h"
#include "update/release.h"
#include "update/utf8.h"

namespace {

using update::Entry;
using update::json_string;
using update::Manifest;

// An absent binary becomes an explicit null, not a missing key. The round trip holds only if the
// parser reads null back as no binary.
std::string bin_json(const std::optional<update::Bin>& b) {
    if (!b) return "null";
    return "{\"sha256\":" + json_string(b->sha256.hex()) + ",\"size\":" + std::to_string(b->size) + "}";
}

std::string entries_json(const std::vector<Entry>& list) {
    std::string out = "[";
    for (const Entry& e : list) {
        // out starts as "[", so a size above 1 means an entry is already in it: the first entry
        // gets no comma, each later one does.
        if (out.size() > 1) out += ',';
        out += "{\"path\":" + json_string(e.path) + ",\"sha256\":" + json_string(e.sha256.hex()) +
               ",\"size\":" + std::to_string(e.size) + ",\"exec\":" + (e.exec ? "true" : "false");
        // Unlike the launcher binaries, absent chunks are left out altogether instead of being
        // written as null.
        if (e.chunks) {
            out += ",\"chunks\":{\"sha256\":" + json_string(e.chunks->sha256.hex()) +
                   ",\"size\":" + std::to_string(e.chunks->size) + "}";
        }
        out += "}";
    }
    return out + "]";
}

std::string manifest_json(const Manifest& m) {
    std::string platforms;
    for (const auto& [name, list] : m.platforms) {
        platforms += (platforms.empty() ? "" : ",") + json_string(name) + ":" + entries_json(list);
    }
    return "{\"format\":" + std::to_string(m.format) + ",\"version\":" + json_string(m.version) +
           ",\"notes\":" + json_string(m.notes) + ",\"launcher\":{\"version\":" + json_string(m.launcher.version) +
           ",\"windows\":" + bin_json(m.launcher.windows) + ",\"linux\":" + bin_json(m.launcher.linux) +
           "},\"platforms\":{" + platforms + "},\"files\":" + entries_json(m.files) + "}";
}

// What an update run records once the list is installed.
update::Installed installed_after(const Manifest& m, const std::vector<Entry>& list) {
    update::Installed state;
    state.version = m.version;
    // Entries are keyed by path, so a repeated path would keep only its last hash and size. The
    // list is checked for duplicates before this runs.
    for (const Entry& e : list) state.files[e.path] = {e.sha256, e.size};
    return state;
}

// "... at line L column C" with both numbers from 1.
bool ends_in_position(std::string_view text) {
    // Takes the leading digits off rest and tells whether they form a number from 1: "12 column 5"
    // leaves " column 5" and passes, while "0", "07" and an empty text fail. rest[0] is read only
    // when there is a digit, and before the prefix is removed.
    auto number = [&](std::string_view& rest) {
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        bool ok = digits > 0 && rest[0] != '0';
        rest.remove_prefix(digits);
        return ok;
    };
    // The last match counts, so the same words earlier in the message do no harm. A match at 0
    // fails because no reason would stand before the position.
    std::size_t at = text.rfind(" at line ");
    if (at == 0 || at == std::string_view::npos) return false;
    std::string_view rest = text.substr(at + 9);
    if (!number(rest) || rest.substr(0, 8) != " column ") return false;
    rest.remove_prefix(8);
    return number(rest) && rest.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = update::parse_manifest(text);
    if (!parsed.ok()) {
        fuzz::check(ends_in_position(parsed.error().text), "a refusal does not name its position");
        return 0;
    }
    const Manifest& m = parsed.value();

    // Compares values, not text: spacing, key order or unknown keys in the input may differ from
    // what is written here.
    auto again = update::parse_manifest(manifest_json(m));
    fuzz::check(again.ok() && again.value() == m, "a manifest written out again reads differently");

    for (const auto& [platform, list] : m.platforms) {
        for (const Entry& e : list) {
            // Parsing alone does not apply the path rules, so a parsed manifest may hold refused
            // paths; these are passed over.
            if (update::is_plain_path(e.path)) fuzz::check_accepted_path(e.path);
        }
    }
    for (const Entry& e : m.files) {
        if (update::is_plain_path(e.path)) fuzz::check_accepted_path(e.path);
    }
    // Both names are tried whatever platforms the manifest lists. A list that breaks the rules is
    // a valid outcome and is skipped.
    for (std::string_view platform : {"windows", "linux"}) {
        std::vector<Entry> list = update::entries_to_install(m, platform);
        if (!update::list_ok(list)) continue;
        fuzz::check_accepted_list(list);
        update::Installed state = installed_after(m, list);
        auto read = update::parse_installed(update::installed_json(state));
        fuzz::check(read.has_value() && *read == state, "the state recorded for an accepted list reads differently");
    }
    return 0;
}
