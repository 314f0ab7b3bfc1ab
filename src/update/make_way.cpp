#include "update/make_way.h"

#include <unordered_map>
#include <vector>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/release.h"

namespace update {
namespace {

// Removal of what the release no longer lists, by what the state records.
struct Clearing {
    const ListedPaths& listed;
    Installed& state;
    std::unordered_map<std::string, std::string> recorded;  // identity -> the state's key
    bool removed = false;

    Clearing(const ListedPaths& l, Installed& s) : listed(l), state(s) {
        for (const auto& [path, record] : state.files) recorded.emplace(path_identity(path), path);
    }

    // The file at disk, whose release path is path: removed when it is an old one.
    void remove_file(const std::string& disk, const std::string& path) {
        std::string identity = path_identity(path);
        auto it = recorded.find(identity);
        if (it == recorded.end() || listed.holds(identity)) return;  // not ours to remove
        if (!install::remove_own_file(disk).ok()) return;
        state.files.erase(it->second);
        recorded.erase(it);
        removed = true;
    }

    // Empties the folder at disk of old files, then removes it and every folder in it
    // that ends up empty. A player's own file keeps its folders.
    void remove_folder(const std::string& disk, const std::string& path) {
        auto names = install::list_dir(disk);
        if (!names.ok()) return;
        for (const std::string& name : names.value()) {
            std::string child = install::join(disk, name);
            std::string child_path = path + "/" + name;
            auto info = install::file_info(child);
            if (info.ok() && info.value().folder) {
                remove_folder(child, child_path);
            } else {
                remove_file(child, child_path);
            }
        }
        if (install::remove_dir(disk).ok()) removed = true;
    }
};

}  // namespace

bool ListedPaths::holds(const std::string& identity) const {
    std::call_once(built_, [this] {
        identities_.reserve(entries_.size());
        for (const Entry& e : entries_) identities_.insert(path_identity(e.path));
    });
    return identities_.count(identity) != 0;
}

bool make_way(const std::string& game, std::string_view path, const ListedPaths& listed, Installed& state) {
    std::vector<std::string> names;
    std::string clean = path_identity(path, false);
    for (std::size_t start = 0; start <= clean.size();) {
        std::size_t end = clean.find('/', start);
        if (end == std::string::npos) end = clean.size();
        names.push_back(clean.substr(start, end - start));
        start = end + 1;
    }
    Clearing clearing(listed, state);
    std::string disk = game;
    std::string sofar;
    for (std::size_t i = 0; i < names.size(); ++i) {
        disk = install::join(disk, names[i]);
        sofar = sofar.empty() ? names[i] : sofar + "/" + names[i];
        auto info = install::file_info(disk);
        if (!info.ok()) break;  // nothing there: the way is clear from here on
        bool last = i + 1 == names.size();
        if (!last && !info.value().folder) {
            clearing.remove_file(disk, sofar);  // a file where a folder must be
            break;
        }
        if (last && info.value().folder) clearing.remove_folder(disk, sofar);  // a folder where the file must be
    }
    return clearing.removed;
}

}  // namespace update
