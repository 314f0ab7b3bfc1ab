// The manifest reader on any bytes. Beyond not crashing: a refusal names its position;
// what is read, written out again, reads the same; every path the entry rules accept
// stays below the game folder; an accepted list names each file once; and the state
// that installing it records reads back the same.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

#include "properties.h"
#include "update/installed.h"
#include "update/release.h"

namespace {

using rapidjson::SizeType;
using update::Entry;
using update::Manifest;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void string(Writer& w, const std::string& s) { w.String(s.data(), static_cast<SizeType>(s.size())); }

void bin(Writer& w, const char* name, const std::optional<update::Bin>& b) {
    w.Key(name);
    if (!b) {
        w.Null();
        return;
    }
    w.StartObject();
    w.Key("sha256");
    string(w, b->sha256);
    w.Key("size");
    w.Uint64(b->size);
    w.EndObject();
}

void entries(Writer& w, const std::vector<Entry>& list) {
    w.StartArray();
    for (const Entry& e : list) {
        w.StartObject();
        w.Key("path");
        string(w, e.path);
        w.Key("sha256");
        string(w, e.sha256);
        w.Key("size");
        w.Uint64(e.size);
        w.Key("exec");
        w.Bool(e.exec);
        w.EndObject();
    }
    w.EndArray();
}

std::string manifest_json(const Manifest& m) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("format");
    w.Uint(m.format);
    w.Key("version");
    string(w, m.version);
    w.Key("notes");
    string(w, m.notes);
    w.Key("launcher");
    w.StartObject();
    w.Key("version");
    string(w, m.launcher.version);
    bin(w, "windows", m.launcher.windows);
    bin(w, "linux", m.launcher.linux);
    w.EndObject();
    w.Key("platforms");
    w.StartObject();
    for (const auto& [name, list] : m.platforms) {
        w.Key(name.data(), static_cast<SizeType>(name.size()));
        entries(w, list);
    }
    w.EndObject();
    w.Key("files");
    entries(w, m.files);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// What an update run records once the list is installed.
update::Installed installed_after(const Manifest& m, const std::vector<Entry>& list) {
    update::Installed state;
    state.version = m.version;
    for (const Entry& e : list) state.files[e.path] = {e.sha256, e.size};
    return state;
}

// "... at line L column C" with both numbers from 1.
bool ends_in_position(std::string_view text) {
    auto number = [&](std::string_view& rest) {
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        bool ok = digits > 0 && rest[0] != '0';
        rest.remove_prefix(digits);
        return ok;
    };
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

    auto again = update::parse_manifest(manifest_json(m));
    fuzz::check(again.ok() && again.value() == m, "a manifest written out again reads differently");

    for (const auto& [platform, list] : m.platforms) {
        for (const Entry& e : list) {
            if (update::is_plain_path(e.path)) fuzz::check_accepted_path(e.path);
        }
    }
    for (const Entry& e : m.files) {
        if (update::is_plain_path(e.path)) fuzz::check_accepted_path(e.path);
    }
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
