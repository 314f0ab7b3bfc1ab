#include "update/install_entries.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/downloads_folder.h"
#include "update/staging.h"

namespace update {
namespace {

// Moves or copies one downloaded object to its entry's place. made is the folder that
// the last entry went into, which needs no second look: a release lists a folder's
// files together.
cv::Done install_entry(const Entry& entry, const std::string& object, const std::string& dest, bool last_use,
                       std::chrono::milliseconds held_file_wait, std::string& made) {
    std::string folder = install::parent_dir(dest);
    if (!folder.empty() && folder != made) {
        if (cv::Done d = install::create_dirs(folder); !d.ok()) return d;
        made = folder;
    }
    if (last_use) {
        if (entry.exec) {
            if (cv::Done x = install::set_executable(object); !x.ok()) return x;
        }
        return install::rename_when_free(object, dest, held_file_wait);
    }
    // A later entry needs the object too: this one gets a copy, made beside the
    // destination and renamed over it so the file is never seen half written. A copy
    // that does not reach its place is removed, so none is left in the game folder.
    std::string copy = install::join(folder, staging_name(entry.sha256.hex()));
    cv::Done placed = install::copy_file(object, copy);
    if (placed.ok() && entry.exec) placed = install::set_executable(copy);
    if (placed.ok()) placed = install::rename_when_free(copy, dest, held_file_wait);
    if (!placed.ok()) (void)install::remove_file(copy);
    return placed;
}

// What stands in the way of the entry at path below game, in words: a file where one
// of its folders must go, or a folder where it must go. None when nothing does.
std::optional<std::string> what_blocks_the_entry(const std::string& game, std::string_view path) {
    std::vector<std::string_view> names;
    install::for_each_release_name(path, [&](std::string_view name) { names.push_back(name); });
    std::string disk = game, sofar;
    for (std::size_t i = 0; i < names.size(); ++i) {
        disk = install::join(disk, names[i]);
        sofar += (i == 0 ? "" : "/") + std::string(names[i]);
        Result<install::FileInfo> info = install::file_info(disk);
        if (!info.ok()) return std::nullopt;
        bool last = i + 1 == names.size();
        if (!last && !info.value().folder) return sofar + " is a file where a folder must be";
        if (last && info.value().folder) return sofar + " is a folder where a file must be";
    }
    return std::nullopt;
}

// The state could not be saved before the install: the old files stay as they are.
void fail_unsaved(SharedStatus& status, const cv::Error& err) {
    set(status, [&](Status& s) {
        s.phase = Phase::Failed;
        s.message = "The update could not save the installed state: " + cv::text_with_path(err) + ". Press Retry.";
    });
}

// Tells why an entry could not be installed: a file held by the running game asks
// for the game to be closed, anything else fails the run, naming what is in the way
// when something is.
void report_install_failure(SharedStatus& status, const std::string& game, const Entry& entry, const cv::Error& err) {
    std::optional<std::string> blocked =
        err.kind == cv::ErrorKind::Denied ? std::nullopt : what_blocks_the_entry(game, entry.path);
    set(status, [&](Status& s) {
        if (err.kind == cv::ErrorKind::Denied) {
            s.phase = Phase::CloseGame;
            s.message = "Close Corvanthia, then press Retry to finish the update.";
        } else if (blocked) {
            s.phase = Phase::Failed;
            s.message =
                "Could not install " + entry.path + ": " + *blocked + ". Move it out of the way, then press Retry.";
        } else {
            s.phase = Phase::Failed;
            s.message = "Could not install " + entry.path + ": " + err.text;
        }
    });
}

// The records that vouch for files the install is about to replace, made to vouch
// for nothing before the first of them is replaced. Saves are paced, so a kill can
// come long after a replacement and before the next save: a record of the old content
// left over the new bytes would then call the file current as soon as a release lists
// the old content again (a rollback). Each such record keeps its path, so that a file
// the next release no longer lists still goes as stale, but its digest is unknown,
// which equals no entry's, until the install records what it put there. The cost: a
// run that stops before a file was replaced, followed by a release that wants its old
// content, fetches that file again.
class Vouchers {
public:
    // Takes the digest of every record of a file that fetch names, by identity, since
    // the check trusts a record under another spelling of the path too.
    Vouchers(const std::vector<Entry>& fetch, Installed& next) {
        if (next.files.empty()) return;
        std::unordered_map<std::string, std::size_t> entry_of;  // identity -> position in fetch
        entry_of.reserve(fetch.size());
        for (std::size_t i = 0; i < fetch.size(); ++i) entry_of.emplace(path_identity(fetch[i].path), i);
        for (auto& [path, record] : next.files) {
            if (!record.first.known) continue;
            auto found = entry_of.find(path_identity(path));
            if (found == entry_of.end()) continue;
            taken_.push_back({found->second, path, record.first});
            record.first = Digest{};
        }
    }

    bool any() const { return !taken_.empty(); }

    // Gives back the digests of the entries from position first on: an install that
    // stopped there has not touched their files, and the records tell the truth again.
    void put_back(std::size_t first, Installed& next) const {
        for (const Taken& t : taken_) {
            auto it = next.files.find(t.path);
            if (t.entry >= first && it != next.files.end() && !it->second.first.known) it->second.first = t.digest;
        }
    }

private:
    struct Taken {
        std::size_t entry;  // the first entry of the fetch list that the record vouched for
        std::string path;   // held whole: clearing the way for an entry may drop the record
        Digest digest;
    };
    std::vector<Taken> taken_;
};

// Notes where the install will make staging copies: every entry but the last of an
// object that several share.
void note_copies(const StageInput& input, std::map<Digest, std::size_t> uses) {
    std::vector<std::string> copies;
    for (const Entry& e : input.fetch) {
        if (--uses[e.sha256] > 0) copies.push_back(staging_path(e));
    }
    if (!copies.empty()) note_staging(input.downloads_dir, copies);
}

}  // namespace

bool SavePacer::due(std::size_t i, Clock::time_point now) const {
    return i % SAVE_EVERY == 0 && (!last_end_ || now - *last_end_ >= 10 * last_cost_);
}

void SavePacer::saved(Clock::time_point started, Clock::time_point ended) {
    last_cost_ = ended - started;
    last_end_ = ended;
}

// Moves or copies each downloaded object into its entries' places, in the release's
// order, recording each in next and saving next now and then, so that a run that
// stops half way leaves a state that names what is in place. False when an entry
// could not be installed, with Status telling why.
bool install_entries(const StageInput& input, std::map<Digest, std::size_t>& uses, const ListedPaths& listed,
                     Installed& next, std::chrono::milliseconds held_file_wait, SharedStatus& status) {
    set(status, [&](Status& s) {
        s.phase = Phase::Installing;
        s.message = "Installing…";
        s.files_done = 0;
        s.files_total = input.fetch.size();
    });
    const Vouchers vouchers(input.fetch, next);
    // Not a save of the pacer's: the one after the first entry follows all the same, so
    // that what an install puts in place is recorded from its start.
    SavePacer pacer;
    if (vouchers.any()) {
        if (cv::Done saved = save_installed(next, input.state_file); !saved.ok()) {
            // Nothing is replaced while the saved state would vouch for the old files.
            vouchers.put_back(0, next);
            fail_unsaved(status, saved.error());
            return false;
        }
    }
    note_copies(input, uses);
    std::string made;  // the folder that the last entry went into
    for (std::size_t i = 0; i < input.fetch.size(); ++i) {
        const Entry& entry = input.fetch[i];
        std::string dest = install::join_release_path(input.game_dir, entry.path);
        std::string object = object_file(input.downloads_dir, entry.sha256.hex());
        bool last_use = --uses[entry.sha256] == 0;
        cv::Done installed = install_entry(entry, object, dest, last_use, held_file_wait, made);
        if (!installed.ok()) made.clear();  // whatever went wrong, the next try looks again
        if (!installed.ok() && make_way(input.game_dir, entry.path, listed, next)) {
            // A file of the old release stood where a folder now goes, or the reverse.
            installed = install_entry(entry, object, dest, last_use, held_file_wait, made);
        }
        if (!installed.ok()) {
            vouchers.put_back(i, next);
            (void)save_installed(next, input.state_file);  // remember what is in place so far
            report_install_failure(status, input.game_dir, entry, installed.error());
            return false;
        }
        next.files[entry.path] = {entry.sha256, entry.size};
        if (pacer.due(i, SavePacer::Clock::now())) {
            auto started = SavePacer::Clock::now();
            (void)save_installed(next, input.state_file);
            pacer.saved(started, SavePacer::Clock::now());
        }
        set(status, [&](Status& s) { s.files_done = i + 1; });  // entries finished so far
    }
    return true;
}

}  // namespace update
