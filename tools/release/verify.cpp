// verify: a site folder checked as a launcher would check it, then every object, and
// every chunk index against the file it describes.
#include <map>
#include <set>

#include "common.h"
#include "install/files.h"
#include "install/paths.h"
#include "update/chunk_index.h"
#include "update/crypto.h"
#include "update/release.h"
#include "update/release_check.h"
#include "update/site_layout.h"
#include "update/zstd_frames.h"

namespace release {
namespace {

// A chunk index that the manifest names, with the first path that names it, for messages.
struct NamedIndex {
    update::ObjectRef index;
    // From the first entry in the order of the files, then the platforms.
    std::string path;
};

// Used for both sides of a mismatch, so that the two can be compared in one message.
std::string describe(const update::Chunk& chunk) {
    return std::to_string(chunk.length) + " bytes with SHA-256 " + chunk.sha256.hex();
}

// Checks the index object that named names for the file object of cut: the object is
// there with its size and SHA-256, reads as an index of that file, and lists the very
// chunks that cut holds, which the chunker found in the object.
Done check_index(const std::string& site, const NamedIndex& named, const update::Bin& object, const ChunkedFile& cut) {
    const std::string path = install::join(site, update::object_path(named.index.sha256.hex(), install::SEP));
    const std::string what = "the chunk index " + path + " of '" + named.path + "'";
    auto bytes = install::read_file(path);
    if (!bytes.ok()) return Error{what + " is missing: " + bytes.error().text};
    // Compared before hashing, so a truncated index is reported by its length rather than as a
    // wrong hash.
    if (bytes.value().size() != named.index.size)
        return Error{what + " has " + std::to_string(bytes.value().size()) + " bytes, not " +
                     std::to_string(named.index.size)};
    // The path was built from this hash, so this finds damage that leaves the length unchanged.
    if (update::sha256_of(bytes.value()) != named.index.sha256) return Error{what + " does not match its name"};
    auto index = update::parse_chunk_index(bytes.value(), object.size, object.sha256);
    if (!index.ok()) return Error{what + " is refused: " + index.error().text};
    const std::vector<update::Chunk>& listed = index.value().chunks;
    // Goes over the part that both lists have, so the message names the first chunk that differs.
    // With 5 chunks listed and 7 in the file, five pairs are compared; if they agree, the count
    // check below reports 5 against 7.
    for (std::size_t i = 0; i < listed.size() && i < cut.chunks.size(); ++i) {
        if (listed[i].length == cut.chunks[i].length && listed[i].sha256 == cut.chunks[i].sha256) continue;
        return Error{what + " is not the file's chunking: its chunk " + std::to_string(i + 1) + " at byte " +
                     std::to_string(listed[i].offset) + " is " + describe(listed[i]) + ", the file's is " +
                     describe(cut.chunks[i])};
    }
    // Reached only when the shared part agrees, so one list is the beginning of the other.
    if (listed.size() != cut.chunks.size())
        return Error{what + " is not the file's chunking: it lists " + std::to_string(listed.size()) +
                     " chunks, the file has " + std::to_string(cut.chunks.size())};
    return cv::done();
}

// Checks the compressed form that entry names: the object is there with its size and
// SHA-256, and decodes, as a launcher decodes it, to exactly the entry's bytes.
Done check_compressed(const std::string& site, const update::Entry& entry) {
    const update::ObjectRef& form = *entry.zstd;
    const std::string path = install::join(site, update::object_path(form.sha256.hex(), install::SEP));
    const std::string what = "the compressed form " + path + " of '" + entry.path + "'";
    auto file = install::open_file(path, install::File::Mode::Read);
    if (!file.ok()) return Error{what + " is missing: " + file.error().text};
    update::Sha256 packed, decoded;
    update::FrameDecoder decoder(entry.size);
    std::string buffer(1 << 20, '\0');
    std::uint64_t at = 0;
    for (;;) {
        auto got = file.value().read_at(at, buffer.data(), buffer.size());
        if (!got.ok()) return naming(path, got.error());
        if (got.value() == 0) break;
        at += got.value();
        std::string_view piece(buffer.data(), got.value());
        packed.update(piece.data(), piece.size());
        Done fed = decoder.feed(piece, [&](std::string_view bytes) -> Done {
            decoded.update(bytes.data(), bytes.size());
            return cv::done();
        });
        if (!fed.ok()) return Error{what + " is refused: " + fed.error().text};
    }
    if (at != form.size) return Error{what + " has " + std::to_string(at) + " bytes, not " + std::to_string(form.size)};
    if (update::Digest::of_hex(packed.hex_digest()) != form.sha256) return Error{what + " does not match its name"};
    if (!decoder.at_frame_end() || decoder.produced() != entry.size ||
        update::Digest::of_hex(decoded.hex_digest()) != entry.sha256)
        return Error{what + " does not decode to the file"};
    return cv::done();
}

// The site's manifest, read and checked as a launcher checks it: no larger than a
// launcher reads, signed by the key, of a format it knows.
Result<update::Manifest> checked_manifest(const std::string& site, const std::string& key) {
    // A launcher reads no more than these: what lies beyond is never a release to it.
    const std::pair<std::string, std::uint64_t> documents[] = {
        {install::join(site, update::manifest_path(install::SEP)), update::MANIFEST_LIMIT},
        {install::join(site, update::signature_path(install::SEP)), update::SIGNATURE_LIMIT},
    };
    for (const auto& [path, limit] : documents) {
        auto info = install::file_info(path);
        if (info.ok() && info.value().size > limit)
            return Error{path + " has " + std::to_string(info.value().size) + " bytes; a launcher reads at most " +
                         std::to_string(limit)};
    }
    auto manifest = read_file(documents[0].first);
    if (!manifest.ok()) return Error{cv::text_with_path(manifest.error())};
    auto signature = read_file(documents[1].first);
    if (!signature.ok()) return Error{cv::text_with_path(signature.error())};
    auto release = update::verify_release(manifest.value(), signature.value(), key, site);
    if (!release.ok()) return Error{cv::text_with_path(release.error())};
    return release;
}

// Each launcher installs the common files and its platform's list as one whole,
// refused by the same rules here as there.
Done check_lists(const update::Manifest& m) {
    std::set<std::string> platforms{"windows", "linux"};
    for (const auto& [name, entries] : m.platforms) platforms.insert(name);
    for (const std::string& platform : platforms) {
        if (auto fault = update::list_fault(update::entries_to_install(m, platform)))
            return Error{"the " + platform + " launcher would refuse the release: " + *fault};
    }
    return cv::done();
}

using Content = std::pair<update::Digest, std::uint64_t>;

// The indexes named for each content; two entries of one content usually name one.
std::map<Content, std::vector<NamedIndex>> named_indexes(const std::vector<update::Entry>& all) {
    std::map<Content, std::vector<NamedIndex>> indexes;
    for (const update::Entry& e : all) {
        if (!e.chunks) continue;
        std::vector<NamedIndex>& named = indexes[{e.sha256, e.size}];
        bool known = false;
        for (const NamedIndex& n : named) known = known || n.index == *e.chunks;
        if (!known) named.push_back({*e.chunks, e.path});
    }
    return indexes;
}

// The object on the site: there with its size and SHA-256, and, when indexes name
// its content, cut again to the very chunks they list.
Done check_object(const std::string& site, const update::Bin& object, const std::vector<NamedIndex>* indexes) {
    if (!object.sha256.known) return Error{"a launcher's sha256 is not 64 lower-case hex digits"};
    std::string path = install::join(site, update::object_path(object.sha256.hex(), install::SEP));
    auto info = install::file_info(path);
    if (!info.ok()) return Error{"the object " + path + " is missing: " + info.error().text};
    if (info.value().size != object.size)
        return Error{"the object " + path + " has " + std::to_string(info.value().size) + " bytes, not " +
                     std::to_string(object.size)};
    if (indexes == nullptr) {
        auto sha = update::hash_file(path);
        if (!sha.ok()) return naming(path, sha.error());
        if (update::Digest::of_hex(sha.value()) != object.sha256)
            return Error{"the object " + path + " does not match its name"};
        return cv::done();
    }
    // One read gives the object's SHA-256 and its chunks.
    auto cut = chunk_whole_file(path);
    if (!cut.ok()) return Error{cv::text_with_path(cut.error())};
    if (cut.value().sha256 != object.sha256) return Error{"the object " + path + " does not match its name"};
    for (const NamedIndex& n : *indexes) {
        if (Done c = check_index(site, n, object, cut.value()); !c.ok()) return Error{cv::text_with_path(c.error())};
    }
    return cv::done();
}

// What a site holds, counted for the maker.
struct Verified {
    std::size_t files = 0, objects = 0, indexes = 0, compressed = 0;
    std::uint64_t bytes = 0;
};

// Every entry, object, chunk index and compressed form of the manifest m on site.
Result<Verified> check_site(const std::string& site, const update::Manifest& m) {
    if (Done lists = check_lists(m); !lists.ok()) return lists.error();
    Verified v;
    std::vector<update::Entry> all = m.files;
    for (const auto& [name, entries] : m.platforms) all.insert(all.end(), entries.begin(), entries.end());
    for (const update::Entry& e : all) {
        if (!update::entry_ok(e)) return Error{"the entry '" + e.path + "' breaks the launcher's entry rules"};
        v.bytes += e.size;
    }
    v.files = all.size();
    const std::map<Content, std::vector<NamedIndex>> indexes = named_indexes(all);
    for (const auto& [content, named] : indexes) v.indexes += named.size();
    std::vector<update::Bin> objects;
    for (const update::Entry& e : all) objects.push_back({e.sha256, e.size});
    for (const auto* bin : {&m.launcher.windows, &m.launcher.linux}) {
        if (*bin) objects.push_back(**bin);
    }
    std::set<Content> checked;
    for (const update::Bin& object : objects) {
        if (!checked.insert({object.sha256, object.size}).second) continue;
        auto named = indexes.find({object.sha256, object.size});
        if (Done c = check_object(site, object, named == indexes.end() ? nullptr : &named->second); !c.ok())
            return c.error();
    }
    v.objects = checked.size();
    std::set<std::pair<update::Digest, update::Digest>> decoded;  // (compressed form, file)
    for (const update::Entry& e : all) {
        if (!e.zstd || !decoded.insert({e.zstd->sha256, e.sha256}).second) continue;
        if (Done c = check_compressed(site, e); !c.ok()) return Error{cv::text_with_path(c.error())};
    }
    v.compressed = decoded.size();
    return v;
}

}  // namespace

int verify(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.positional.size() != 2) {
        err << "corvanthia-release verify: needs SITE_DIR and PUBLIC_KEY (see --help)\n";
        return 2;
    }
    const std::string& site = args.positional[0];
    auto release = checked_manifest(site, args.positional[1]);
    if (!release.ok()) return fail(err, "verify", release.error().text);
    const update::Manifest& m = release.value();
    auto v = check_site(site, m);
    if (!v.ok()) return fail(err, "verify", v.error().text);
    out << "verified version " << m.version << ": " << v.value().files << " files, " << v.value().bytes << " bytes, "
        << v.value().objects << " objects, " << v.value().indexes << " chunk indexes, " << v.value().compressed
        << " compressed forms, launcher " << m.launcher.version << "\n";
    return 0;
}

}  // namespace release
