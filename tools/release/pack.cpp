// pack: a game folder becomes objects and a manifest on a site folder, with a chunk
// index object beside each large file's, and a compressed form beside each file's
// that compression shrinks.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "common.h"
#include "compress.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/chunk_index.h"
#include "update/crypto.h"
#include "update/release.h"
#include "update/site_layout.h"
#include "update/utf8.h"

namespace release {
namespace {

using update::Bin;
using update::Entry;
using update::ObjectRef;

// A file's content: its SHA-256 and size.
using Content = std::pair<update::Digest, std::uint64_t>;

struct Packer {
    std::string site;    // SITE_DIR
    bool chunks = true;  // whether large files get a chunk index
    std::uint64_t stored = 0;
    std::uint64_t kept = 0;
    std::uint64_t indexes_made = 0;
    std::uint64_t indexes_reused = 0;
    bool compress = true;  // whether files get a compressed form
    int level = DEFAULT_LEVEL;
    std::uint64_t compressed_made = 0, compressed_reused = 0;
    std::uint64_t raw_bytes = 0, compressed_bytes = 0;  // of the contents with a compressed form
    // The indexes that the site's previous manifest names, by content: chunking a large
    // file again costs as long as reading it, so an index still on the site is taken.
    std::map<Content, ObjectRef> previous;
    // The indexes that this release names, by content: one per content, however often
    // it is listed.
    std::map<Content, ObjectRef> indexes;
    // The same for the compressed forms.
    std::map<Content, ObjectRef> previous_compressed;
    std::map<Content, std::optional<ObjectRef>> compressed;

    // Remembers the indexes that manifest names.
    void remember(const update::Manifest& manifest) {
        auto add = [&](const std::vector<Entry>& entries) {
            for (const Entry& e : entries) {
                if (e.chunks) previous[{e.sha256, e.size}] = *e.chunks;
                if (e.zstd) previous_compressed[{e.sha256, e.size}] = *e.zstd;
            }
        };
        add(manifest.files);
        for (const auto& [name, entries] : manifest.platforms) add(entries);
    }

    // Whether the site holds index, whole and for the content of object: the bytes that
    // its name says, and an index of that file. A damaged or missing one is made again.
    bool on_site(const ObjectRef& index, const Bin& object) const {
        auto bytes = install::read_file(install::join(site, update::object_path(index.sha256.hex(), install::SEP)));
        if (!bytes.ok() || bytes.value().size() != index.size) return false;
        if (update::sha256_of(bytes.value()) != index.sha256) return false;
        return update::parse_chunk_index(bytes.value(), object.size, object.sha256).ok();
    }

    // The chunk index of file, stored as object: none for a small file or without
    // chunks; an index this release or the site's previous one has for the content;
    // or one made now and stored as an object of its own.
    Result<std::optional<ObjectRef>> index_for(const std::string& file, const Bin& object) {
        if (!chunks || object.size < CHUNKED_FILE_MIN) return std::optional<ObjectRef>();
        const Content content{object.sha256, object.size};
        if (auto known = indexes.find(content); known != indexes.end()) return std::optional(known->second);
        if (auto before = previous.find(content); before != previous.end() && on_site(before->second, object)) {
            ++indexes_reused;
            indexes[content] = before->second;
            return std::optional(before->second);
        }
        auto chunked = chunk_whole_file(file);
        if (!chunked.ok()) return chunked.error();
        // An index of other bytes than the object's would send every patch back to the
        // whole object, or fail verify.
        if (chunked.value().sha256 != object.sha256 || chunked.value().size != object.size)
            return Error{file + " changed while it was being packed"};
        std::string bytes = update::write_chunk_index({object.size, object.sha256, std::move(chunked.value().chunks)});
        ObjectRef index{update::sha256_of(bytes), bytes.size()};
        if (!index.sha256.known) return Error{file + ": SHA-256 could not be computed"};
        std::string path = install::join(site, update::object_path(index.sha256.hex(), install::SEP));
        // The same name holds the same bytes unless it was damaged: an index is small
        // enough to compare whole.
        if (auto there = install::read_file(path); !there.ok() || there.value() != bytes) {
            std::string dir = install::parent_dir(path);
            if (auto d = install::create_dirs(dir); !d.ok()) return naming(dir, d.error());
            if (Done w = write_file_atomically(path, bytes); !w.ok()) return w.error();
        }
        ++indexes_made;
        indexes[content] = index;
        return std::optional(index);
    }

    // The compressed form of file, stored as an object: none without compression, or
    // when it would save too little; one this release or the site's previous one has
    // for the content, when the site still holds it whole; or one made now, a frame for
    // each chunk as the launcher cuts the file.
    Result<std::optional<ObjectRef>> compressed_for(const std::string& file, const Bin& object) {
        if (!compress || object.size == 0) return std::optional<ObjectRef>();
        const Content content{object.sha256, object.size};
        if (auto known = compressed.find(content); known != compressed.end()) return known->second;
        if (auto before = previous_compressed.find(content); before != previous_compressed.end()) {
            std::string path = install::join(site, update::object_path(before->second.sha256.hex(), install::SEP));
            auto info = install::file_info(path);
            auto sha = info.ok() && info.value().size == before->second.size ? update::hash_file(path)
                                                                             : Result<std::string>(Error{""});
            if (sha.ok() && update::Digest::of_hex(sha.value()) == before->second.sha256) {
                ++compressed_reused;
                count(object, before->second);
                return compressed[content] = before->second;
            }
        }
        std::vector<update::Chunk> frames;  // none: one frame for a file of at most a chunk
        if (object.size > update::CHUNK_MAX) {
            auto cut = chunk_whole_file(file);
            if (!cut.ok()) return cut.error();
            if (cut.value().sha256 != object.sha256 || cut.value().size != object.size)
                return Error{file + " changed while it was being packed"};
            frames = std::move(cut.value().chunks);
        }
        const std::string objects = install::parent_dir(
            install::parent_dir(install::join(site, update::object_path(object.sha256.hex(), install::SEP))));
        if (auto d = install::create_dirs(objects); !d.ok()) return naming(objects, d.error());
        const std::string tmp = install::join(objects, "." + object.sha256.hex() + ".zst.tmp");
        auto made = compress_file(file, object.size, frames, level, tmp);
        if (!made.ok()) return made.error();
        if (made.value()) {
            std::string path = install::join(site, update::object_path(made.value()->sha256.hex(), install::SEP));
            std::string dir = install::parent_dir(path);
            if (auto d = install::create_dirs(dir); !d.ok()) return naming(dir, d.error());
            if (auto r = install::rename_replace(tmp, path); !r.ok()) return naming(path, r.error());
            ++compressed_made;
            count(object, *made.value());
        }
        return compressed[content] = made.value();
    }

    void count(const Bin& object, const ObjectRef& form) {
        raw_bytes += object.size;
        compressed_bytes += form.size;
    }

    // Stores one file as its object; an object already there with the right size is kept.
    Result<Bin> store(const std::string& file) {
        auto sha = update::hash_file(file);
        if (!sha.ok()) return naming(file, sha.error());
        auto info = install::file_info(file);
        if (!info.ok()) return naming(file, info.error());
        std::uint64_t size = info.value().size;
        std::string object = install::join(site, update::object_path(sha.value(), install::SEP));
        std::string dir = install::parent_dir(object);
        if (auto there = install::file_info(object);
            there.ok() && there.value().regular && there.value().size == size) {
            ++kept;
            return Bin{update::Digest::of_hex(sha.value()), size};
        }
        if (auto d = install::create_dirs(dir); !d.ok()) return naming(dir, d.error());
        if (auto c = install::copy_file(file, object + ".tmp"); !c.ok()) return naming(object, c.error());
        if (auto r = install::rename_replace(object + ".tmp", object); !r.ok()) return naming(object, r.error());
        ++stored;
        return Bin{update::Digest::of_hex(sha.value()), size};
    }

    // One file found below the game folder.
    struct Found {
        std::string release_path;  // names joined by "/"
        std::string path;          // on disk
        bool exec = false;
    };

    // Adds every file below dir to files; relative is dir's own release path ("" at the top).
    static Done walk(const std::string& dir, const std::string& relative, std::vector<Found>& files) {
        auto names = install::list_dir(dir);
        if (!names.ok()) return naming(dir, names.error());
        for (const std::string& name : names.value()) {
            std::string path = install::join(dir, name);
            std::string release_path = relative.empty() ? name : relative + "/" + name;
            auto info = install::file_info(path);
            if (!info.ok()) return naming(path, info.error());
            if (info.value().regular) {
                files.push_back({release_path, path, info.value().executable});
                continue;
            }
            if (!info.value().folder) return Error{path + " is neither a file nor a folder"};
            if (Done inner = walk(path, release_path, files); !inner.ok()) return inner;
        }
        return cv::done();
    }

    // Every file below dir, in byte order of the relative path with "/" between names.
    Result<std::vector<Entry>> pack_folder(const std::string& dir) {
        if (auto info = install::file_info(dir); !info.ok() || !info.value().folder)
            return Error{"'" + dir + "' is not a folder"};
        std::vector<Found> files;
        if (Done w = walk(dir, "", files); !w.ok()) return w.error();
        std::sort(files.begin(), files.end(),
                  [](const Found& a, const Found& b) { return a.release_path < b.release_path; });
        std::vector<Entry> entries;
        for (const Found& f : files) {
            if (!update::is_plain_path(f.release_path))
                return Error{"'" + f.release_path + "' is a path the launcher would reject"};
            auto bin = store(f.path);
            if (!bin.ok()) return bin.error();
            auto index = index_for(f.path, bin.value());
            if (!index.ok()) return index.error();
            auto zstd = compressed_for(f.path, bin.value());
            if (!zstd.ok()) return zstd.error();
            entries.push_back(
                {f.release_path, bin.value().sha256, bin.value().size, f.exec, index.value(), zstd.value()});
        }
        return entries;
    }
};

std::string entry_json(const Entry& e) {
    std::string json = "{\"path\": " + update::json_string(e.path) + ", \"sha256\": \"" + e.sha256.hex() +
                       "\", \"size\": " + std::to_string(e.size) + ", \"exec\": " + (e.exec ? "true" : "false");
    if (e.chunks) {
        json += ", \"chunks\": {\"sha256\": \"" + e.chunks->sha256.hex() +
                "\", \"size\": " + std::to_string(e.chunks->size) + "}";
    }
    if (e.zstd) {
        json += ", \"zstd\": {\"sha256\": \"" + e.zstd->sha256.hex() + "\", \"size\": " + std::to_string(e.zstd->size) +
                "}";
    }
    return json + "}";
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
    return "{\"sha256\": \"" + bin->sha256.hex() + "\", \"size\": " + std::to_string(bin->size) + "}";
}

using Lists = std::vector<std::pair<std::string, std::vector<Entry>>>;  // platform -> its files

// Each --platform NAME=DIR's files, packed.
Result<Lists> pack_platforms(Packer& packer, const std::vector<std::string>& options) {
    Lists platforms;
    for (const std::string& option : options) {
        std::size_t eq = option.find('=');
        if (eq == std::string::npos || eq == 0) return Error{"--platform wants NAME=DIR, not '" + option + "'"};
        auto entries = packer.pack_folder(option.substr(eq + 1));
        if (!entries.ok()) return Error{cv::text_with_path(entries.error())};
        platforms.emplace_back(option.substr(0, eq), entries.value());
    }
    return platforms;
}

// What every launcher would refuse is not published: each platform's whole list, and
// the common files alone for a platform that has no list of its own.
Done publishable(const std::vector<Entry>& files, const Lists& platforms) {
    if (auto fault = update::list_fault(files)) return Error{"the files: " + *fault};
    for (const auto& [name, entries] : platforms) {
        std::vector<Entry> all = files;
        all.insert(all.end(), entries.begin(), entries.end());
        if (auto fault = update::list_fault(all)) return Error{"the " + name + " list: " + *fault};
    }
    return cv::done();
}

// The manifest's "platforms" and "files", one entry a line, and its end.
std::string lists_json(const Lists& platforms, const std::vector<Entry>& files) {
    std::string json = "  \"platforms\": {";
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        json += (i == 0 ? "\n    " : ",\n    ") + update::json_string(platforms[i].first) + ": " +
                entries_json(platforms[i].second, "    ");
    }
    json += platforms.empty() ? "},\n" : "\n  },\n";
    return json + "  \"files\": " + entries_json(files, "  ") + "\n}\n";
}

// Seconds since started, with one decimal, for the maker's eyes.
std::string seconds_since(std::chrono::steady_clock::time_point started) {
    auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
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
        if (!text.ok()) return fail(err, "pack", cv::text_with_path(text.error()));
        notes = text.value();
    }

    const std::string& site = args.positional[1];
    const std::string manifest_file = install::join(site, update::manifest_path(install::SEP));
    if (auto d = install::create_dirs(install::parent_dir(manifest_file)); !d.ok())
        return fail(err, "pack", naming(site, d.error()).text);
    Packer packer;
    packer.site = site;
    packer.chunks = !args.has("--no-chunks");
    packer.compress = !args.has("--no-compress");
    if (auto level = args.get("--level")) {
        auto n = update::parse_decimal(*level);
        if (!n || *n < 1 || *n > 19)
            return fail(err, "pack", "--level wants a number from 1 to 19, not '" + *level + "'");
        packer.level = static_cast<int>(*n);
    }
    const auto started = std::chrono::steady_clock::now();
    if (packer.chunks || packer.compress) {
        // Only a hint of indexes and compressed forms to reuse: each is checked against the
        // site before it is named again, so a previous manifest that is missing or
        // unreadable costs time only.
        if (auto before = install::read_file(manifest_file); before.ok()) {
            if (auto m = update::parse_manifest(before.value()); m.ok()) packer.remember(m.value());
        }
    }

    auto files = packer.pack_folder(args.positional[0]);
    if (!files.ok()) return fail(err, "pack", cv::text_with_path(files.error()));
    auto platforms = pack_platforms(packer, args.all("--platform"));
    if (!platforms.ok()) return fail(err, "pack", platforms.error().text);
    if (Done ok = publishable(files.value(), platforms.value()); !ok.ok()) return fail(err, "pack", ok.error().text);
    std::optional<Bin> windows, linux;
    for (auto [option, bin] : {std::pair{&launcher_windows, &windows}, std::pair{&launcher_linux, &linux}}) {
        if (!*option) continue;
        auto stored = packer.store(**option);
        if (!stored.ok()) return fail(err, "pack", cv::text_with_path(stored.error()));
        *bin = stored.value();
    }

    const std::string json = "{\n  \"format\": 1,\n  \"version\": " + update::json_string(*version) +
                             ",\n  \"notes\": " + update::json_string(notes) + ",\n  \"launcher\": {\"version\": " +
                             update::json_string(launcher_version.value_or("0.0.0")) +
                             ", \"windows\": " + bin_json(windows) + ", \"linux\": " + bin_json(linux) + "},\n" +
                             lists_json(platforms.value(), files.value());

    // A signature of the earlier manifest would only make launchers refuse this one.
    (void)install::remove_file(install::join(site, update::signature_path(install::SEP)));
    if (auto w = write_file_atomically(manifest_file, json); !w.ok())
        return fail(err, "pack", cv::text_with_path(w.error()));
    std::uint64_t count = files.value().size();
    for (const auto& p : platforms.value()) count += p.second.size();
    out << "packed version " << *version << ": " << count << " files, " << packer.stored << " objects stored, "
        << packer.kept << " kept, " << packer.indexes_made << " chunk indexes made, " << packer.indexes_reused
        << " reused, " << packer.compressed_made << " compressed forms made, " << packer.compressed_reused
        << " reused (" << packer.compressed_bytes << " of " << packer.raw_bytes << " bytes, level " << packer.level
        << ") in " << seconds_since(started) << " on " << std::max(1u, std::thread::hardware_concurrency())
        << " cores; now sign " << manifest_file << "\n";
    return 0;
}

}  // namespace release
