#include "update/stale.h"

#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"

namespace update {
namespace {

// The release's files by the folder they lie in, looked at on disk only when an old
// file is to go: most finishes remove nothing, and those that do remove a few files.
class ListedFolders {
public:
    ListedFolders(const std::vector<Entry>& entries, const std::string& game) : game_(game) {
        for (const Entry& e : entries) {
            std::string names = path_identity(e.path, false);
            std::size_t cut = names.rfind('/');
            groups_[cut == std::string::npos ? std::string() : names.substr(0, cut)].entries.push_back(&e);
        }
    }

    // Removes the file at the release path old, unless it is the same file on disk as a
    // listed one in its folder: a name of one file can only be another name in the same
    // folder, or the same name in a folder that is the same folder on disk.
    void remove_unless_listed(const std::string& old) {
        std::string disk = install::join_release_path(game_, old);
        cv::Result<install::FileInfo> file = install::file_info(disk);
        if (!file.ok()) return;  // nothing there to remove
        cv::Result<install::FileInfo> folder = install::file_info(install::parent_dir(disk));
        if (!folder.ok()) return;
        std::vector<Group*> alongside;
        for (auto& [names, group] : groups_) {
            if (!group.folder) group.folder = install::file_info(install::join_release_path(game_, names));
            if (!group.folder->ok() || !install::same_file(group.folder->value(), folder.value())) continue;
            for (const Seen& seen : group.looked_at(game_)) {
                if (install::same_file(seen.info, file.value())) return;  // a listed file by another name
            }
            alongside.push_back(&group);
        }
        if (!install::remove_own_file(disk).ok()) return;
        for (Group* group : alongside) group->touched = true;
    }

    // A listed file that was there before a removal beside it and is not now; none when
    // every one is still in place.
    std::optional<std::string> lost() const {
        for (const auto& [names, group] : groups_) {
            if (!group.touched) continue;
            for (const Seen& seen : *group.seen) {
                if (!install::exists(install::join_release_path(game_, seen.entry->path))) return seen.entry->path;
            }
        }
        return std::nullopt;
    }

private:
    struct Seen {
        const Entry* entry;
        install::FileInfo info;
    };
    struct Group {
        std::vector<const Entry*> entries;
        std::optional<cv::Result<install::FileInfo>> folder;  // the folder on disk, once looked at
        std::optional<std::vector<Seen>> seen;                // its listed files that are there, once looked at
        bool touched = false;                                 // a file beside them was removed

        const std::vector<Seen>& looked_at(const std::string& game) {
            if (!seen) {
                seen.emplace();
                for (const Entry* e : entries) {
                    cv::Result<install::FileInfo> info = install::file_info(install::join_release_path(game, e->path));
                    if (info.ok()) seen->push_back({e, info.value()});
                }
            }
            return *seen;
        }
    };

    const std::string& game_;
    std::map<std::string, Group> groups_;  // by the release's names of the folder, "" for the game folder
};

}  // namespace

cv::Result<bool> drop_unlisted(Installed& state, const std::vector<Entry>& entries, const ListedPaths& listed,
                               const std::string& game) {
    bool dropped = false;
    std::unordered_set<std::string_view> spelled;
    spelled.reserve(entries.size());
    for (const Entry& e : entries) spelled.insert(e.path);
    std::optional<ListedFolders> folders;  // made at the first file to remove
    for (auto it = state.files.begin(); it != state.files.end();) {
        if (spelled.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (!listed.holds(path_identity(it->first)) && is_plain_path(it->first)) {
            if (!folders) folders.emplace(entries, game);
            folders->remove_unless_listed(it->first);
        }
        it = state.files.erase(it);
        dropped = true;
    }
    if (std::optional<std::string> lost = folders ? folders->lost() : std::nullopt) {
        return cv::Error{"removing an old file also removed " + *lost + "; press Retry to fetch it again"};
    }
    return dropped;
}

}  // namespace update
