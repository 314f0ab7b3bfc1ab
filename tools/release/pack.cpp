// pack: a game folder becomes objects and a manifest on a site folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/crypto.h"
#include "update/release.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;
using update::Bin;
using update::Entry;

struct Packer {
    std::string objects;  // SITE_DIR/releases/objects
    std::uint64_t stored = 0;
    std::uint64_t kept = 0;

    // Stores one file as its object; an object already there with the right size is kept.
    Result<Bin> store(const std::string& file) {
        auto sha = update::hash_file(file);
        if (!sha.ok()) return Error{file + ": " + sha.error().text};
        std::error_code ec;
        std::uint64_t size = fs::file_size(file, ec);
        if (ec) return Error{file + ": " + ec.message()};
        std::string dir = install::join(objects, sha.value().substr(0, 2));
        std::string object = install::join(dir, sha.value());
        if (fs::is_regular_file(object, ec) && fs::file_size(object, ec) == size && !ec) {
            ++kept;
            return Bin{sha.value(), size};
        }
        if (auto d = install::create_dirs(dir); !d.ok()) return Error{dir + ": " + d.error().text};
        if (auto c = install::copy_file(file, object + ".tmp"); !c.ok()) return Error{object + ": " + c.error().text};
        if (auto r = install::rename_replace(object + ".tmp", object); !r.ok())
            return Error{object + ": " + r.error().text};
        ++stored;
        return Bin{sha.value(), size};
    }

    // Every file below dir, in byte order of the relative path with "/" between names.
    Result<std::vector<Entry>> pack_folder(const std::string& dir) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) return Error{"'" + dir + "' is not a folder"};
        std::vector<std::pair<std::string, fs::path>> files;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory()) continue;
            if (!it->is_regular_file()) return Error{it->path().string() + " is neither a file nor a folder"};
            files.emplace_back(fs::relative(it->path(), dir).generic_string(), it->path());
        }
        if (ec) return Error{dir + ": " + ec.message()};
        std::sort(files.begin(), files.end());
        std::vector<Entry> entries;
        for (const auto& [relative, path] : files) {
            if (!update::is_plain_path(relative))
                return Error{"'" + relative + "' is a path the launcher would reject"};
            auto bin = store(path.string());
            if (!bin.ok()) return bin.error();
            struct stat info{};
            bool exec = ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
            entries.push_back({relative, bin.value().sha256, bin.value().size, exec});
        }
        return entries;
    }
};

std::string entry_json(const Entry& e) {
    return "{\"path\": " + json_string(e.path) + ", \"sha256\": \"" + e.sha256 + "\", \"size\": " +
           std::to_string(e.size) + ", \"exec\": " + (e.exec ? "true" : "false") + "}";
}

std::string entries_json(const std::vector<Entry>& entries, const std::string& indent) {
    if (entries.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += indent + "  " + entry_json(entries[i]) + (i + 1 < entries.size() ? ",\n" : "\n");
    return out + indent + "]";
}

std::string bin_json(const std::optional<Bin>& bin) {
    if (!bin) return "null";
    return "{\"sha256\": \"" + bin->sha256 + "\", \"size\": " + std::to_string(bin->size) + "}";
}

}  // namespace

int pack(const Args& args, std::ostream& out, std::ostream& err) {
    auto version = args.get("--version");
    if (args.positional.size() != 2 || !version) {
        err << "corvanthia-release pack: needs GAME_DIR, SITE_DIR and --version (see --help)\n";
        return 2;
    }
    auto launcher_version = args.get("--launcher-version");
    auto launcher_windows = args.get("--launcher-windows");
    auto launcher_linux = args.get("--launcher-linux");
    if ((launcher_windows || launcher_linux) && !launcher_version) {
        err << "corvanthia-release pack: a launcher executable needs --launcher-version (see --help)\n";
        return 2;
    }
    std::string notes;
    if (auto notes_file = args.get("--notes-file")) {
        auto text = read_file(*notes_file);
        if (!text.ok()) return fail(err, "pack", text.error().text);
        notes = text.value();
    }

    const std::string& site = args.positional[1];
    std::string releases = install::join(site, "releases");
    Packer packer{install::join(releases, "objects")};
    if (auto d = install::create_dirs(packer.objects); !d.ok()) return fail(err, "pack", site + ": " + d.error().text);

    auto files = packer.pack_folder(args.positional[0]);
    if (!files.ok()) return fail(err, "pack", files.error().text);
    std::vector<std::pair<std::string, std::vector<Entry>>> platforms;
    for (const std::string& option : args.all("--platform")) {
        std::size_t eq = option.find('=');
        if (eq == std::string::npos || eq == 0) return fail(err, "pack", "--platform wants NAME=DIR, not '" + option + "'");
        auto entries = packer.pack_folder(option.substr(eq + 1));
        if (!entries.ok()) return fail(err, "pack", entries.error().text);
        platforms.emplace_back(option.substr(0, eq), entries.value());
    }
    std::optional<Bin> windows, linux;
    for (auto [option, bin] : {std::pair{&launcher_windows, &windows}, std::pair{&launcher_linux, &linux}}) {
        if (!*option) continue;
        auto stored = packer.store(**option);
        if (!stored.ok()) return fail(err, "pack", stored.error().text);
        *bin = stored.value();
    }

    std::string json = "{\n  \"format\": 1,\n  \"version\": " + json_string(*version) + ",\n  \"notes\": " +
                       json_string(notes) + ",\n  \"launcher\": {\"version\": " +
                       json_string(launcher_version.value_or("0.0.0")) + ", \"windows\": " + bin_json(windows) +
                       ", \"linux\": " + bin_json(linux) + "},\n  \"platforms\": {";
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        json += (i == 0 ? "\n    " : ",\n    ") + json_string(platforms[i].first) + ": " +
                entries_json(platforms[i].second, "    ");
    }
    json += platforms.empty() ? "},\n" : "\n  },\n";
    json += "  \"files\": " + entries_json(files.value(), "  ") + "\n}\n";

    // A signature of the earlier manifest would only make launchers refuse this one.
    std::error_code ec;
    fs::remove(install::join(releases, "manifest.json.sig"), ec);
    if (auto w = write_file_atomically(install::join(releases, "manifest.json"), json); !w.ok())
        return fail(err, "pack", w.error().text);
    std::uint64_t count = files.value().size();
    for (const auto& p : platforms) count += p.second.size();
    out << "packed version " << *version << ": " << count << " files, " << packer.stored << " objects stored, "
        << packer.kept << " kept; now sign " << install::join(releases, "manifest.json") << "\n";
    return 0;
}

}  // namespace release_tool
