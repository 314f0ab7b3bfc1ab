#include "update/installed.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"

namespace update {
namespace {

std::optional<Installed> parse(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    Installed installed;
    bool have_version = false;
    bool have_files = false;
    for (const auto& member : doc.GetObject()) {
        std::string_view name(member.name.GetString(), member.name.GetStringLength());
        if (name == "version") {
            if (have_version || !member.value.IsString()) return std::nullopt;
            have_version = true;
            installed.version.assign(member.value.GetString(), member.value.GetStringLength());
        } else if (name == "files") {
            if (have_files || !member.value.IsObject()) return std::nullopt;
            have_files = true;
            for (const auto& file : member.value.GetObject()) {
                const auto& v = file.value;
                // Exactly [string, integer 0..2^64-1]; a fraction or a negative is no integer.
                if (!v.IsArray() || v.Size() != 2 || !v[0].IsString() || !v[1].IsUint64()) return std::nullopt;
                // A path given twice: the later value wins.
                installed.files[std::string(file.name.GetString(), file.name.GetStringLength())] = {
                    std::string(v[0].GetString(), v[0].GetStringLength()), v[1].GetUint64()};
            }
        }
    }
    if (!have_version || !have_files) return std::nullopt;
    return installed;
}

}  // namespace

Installed load_installed(const std::string& path) {
    auto json = install::read_file(path);
    if (!json.ok()) return {};
    return parse(json.value()).value_or(Installed{});
}

std::string installed_json(const Installed& installed) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);  // UTF-8 in, UTF-8 out: no \u escapes
    auto string = [&](const std::string& s) { writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
    writer.StartObject();
    writer.Key("version");
    string(installed.version);
    writer.Key("files");
    writer.StartObject();
    for (const auto& [path, record] : installed.files) {
        writer.Key(path.data(), static_cast<rapidjson::SizeType>(path.size()));
        writer.StartArray();
        string(record.first);
        writer.Uint64(record.second);
        writer.EndArray();
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

cv::Done save_installed(const Installed& installed, const std::string& path) {
    // state.json -> state.json.tmp: the extension replaced by "json.tmp", beside it.
    std::string name = install::file_name(path);
    std::string tmp = install::join(install::parent_dir(path), name.substr(0, name.rfind('.')) + ".json.tmp");
    if (cv::Done w = install::write_file(tmp, installed_json(installed)); !w.ok()) return w;
    return install::rename_replace(tmp, path);
}

bool game_installed(const std::string& root) {
    if (!install::exists(install::join(install::game_dir_in(root), "tarnel-player.exe"))) return false;
    return !load_installed(install::state_file_in(root)).version.empty();
}

}  // namespace update
