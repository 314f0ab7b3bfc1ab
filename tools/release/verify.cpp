// verify: a site folder checked as a launcher would check it, and then every object.
#include <set>

#include "common.h"
#include "install/paths.h"
#include "update/crypto.h"
#include "update/release.h"
#include "update/release_check.h"
#include "update/site_layout.h"

namespace release {
int verify(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.positional.size() != 2) {
        err << "corvanthia-release verify: needs SITE_DIR and PUBLIC_KEY (see --help)\n";
        return 2;
    }
    const std::string& site = args.positional[0];
    auto manifest = read_file(install::join(site, update::manifest_path(install::SEP)));
    if (!manifest.ok()) return fail(err, "verify", manifest.error().text);
    auto signature = read_file(install::join(site, update::signature_path(install::SEP)));
    if (!signature.ok()) return fail(err, "verify", signature.error().text);
    auto release = update::verify_release(manifest.value(), signature.value(), args.positional[1], site);
    if (!release.ok()) return fail(err, "verify", release.error().text);

    const update::Manifest& m = release.value();
    std::vector<update::Entry> all = m.files;
    for (const auto& [name, entries] : m.platforms) all.insert(all.end(), entries.begin(), entries.end());
    std::uint64_t bytes = 0;
    for (const update::Entry& e : all) {
        if (!update::entry_ok(e)) return fail(err, "verify", "the entry '" + e.path + "' breaks the launcher's entry rules");
        bytes += e.size;
    }
    std::vector<update::Bin> objects;
    for (const update::Entry& e : all) objects.push_back({e.sha256, e.size});
    for (const auto* bin : {&m.launcher.windows, &m.launcher.linux}) {
        if (*bin) objects.push_back(**bin);
    }
    std::set<std::pair<update::Digest, std::uint64_t>> checked;
    for (const update::Bin& object : objects) {
        if (!object.sha256.known) return fail(err, "verify", "a launcher's sha256 is not 64 lower-case hex digits");
        if (!checked.insert({object.sha256, object.size}).second) continue;
        std::string path = install::join(site, update::object_path(object.sha256.hex(), install::SEP));
        auto info = install::file_info(path);
        if (!info.ok()) return fail(err, "verify", "the object " + path + " is missing: " + info.error().text);
        std::uint64_t size = info.value().size;
        if (size != object.size)
            return fail(err, "verify", "the object " + path + " has " + std::to_string(size) + " bytes, not " +
                                 std::to_string(object.size));
        auto sha = update::hash_file(path);
        if (!sha.ok()) return fail(err, "verify", path + ": " + sha.error().text);
        if (update::Digest::of_hex(sha.value()) != object.sha256) return fail(err, "verify", "the object " + path + " does not match its name");
    }
    out << "verified version " << m.version << ": " << all.size() << " files, " << bytes << " bytes, "
        << checked.size() << " objects, launcher " << m.launcher.version << "\n";
    return 0;
}

}  // namespace release
