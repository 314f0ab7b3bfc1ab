/*
 * Keeps the places of staging copies as text, one release path a line, and later removes the
 * copies by it. Adding and clearing both read the note into a sorted set, so a path noted twice
 * counts once. Clearing checks the form of each name again before it removes a file.
 */
#include "update/staging.h"

#include <set>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/digits.h"

namespace update {
namespace {

constexpr std::string_view SUFFIX = ".cvnew";

// Whether name is one that staging_name gives.
bool is_staging_name(std::string_view name) {
    // The length, 1 + 64 + 6 = 71, is tested first, so the substr calls below stay in range.
    return name.size() == 1 + 64 + SUFFIX.size() && name[0] == '.' && name.substr(65) == SUFFIX &&
           Digest::of_hex(name.substr(1, 64)).known;
}

// A note that can't be read counts as empty, so a first run needs no special case.
std::set<std::string> noted(const std::string& note) {
    std::set<std::string> paths;
    auto text = install::read_file(note);
    if (!text.ok()) return paths;
    std::string_view rest = text.value();
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty()) paths.emplace(line);
        // A last line without a newline is taken whole, and the loop then ends.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return paths;
}

}  // namespace

std::string staging_name(std::string_view sha256) { return "." + std::string(sha256) + std::string(SUFFIX); }

std::string staging_path(const Entry& entry) {
    std::string path = path_identity(entry.path, false);
    std::size_t slash = path.rfind('/');
    // For "data/a.pak" slash is 4 and folder "data/"; a path without a slash gives an empty
    // folder.
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + staging_name(entry.sha256.hex());
}

void note_staging(const std::string& downloads, const std::vector<std::string>& paths) {
    const std::string note = install::join(downloads, STAGING_NOTE);
    std::set<std::string> all = noted(note);
    std::size_t before = all.size();
    all.insert(paths.begin(), paths.end());
    // The set only grows here, so an equal size means nothing new to write.
    if (all.size() == before) return;
    std::string text;
    for (const std::string& p : all) text += p + "\n";
    (void)install::write_file_atomically(note, text);
}

void clear_staging(const std::string& downloads, const std::string& game, const ListedPaths& listed) {
    const std::string note = install::join(downloads, STAGING_NOTE);
    // The note goes after the copies: a kill in this loop leaves it for a later run.
    for (const std::string& path : noted(note)) {
        std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        // The note is ours, but a file on disk all the same: it removes nothing else.
        if (!is_plain_path(path) || !is_staging_name(name) || listed.holds(path_identity(path))) continue;
        (void)install::remove_file(install::join_release_path(game, path));
    }
    (void)install::remove_file(note);
}

}  // namespace update
