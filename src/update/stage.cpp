#include "update/stage.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/download.h"
#include "update/downloads_folder.h"
#include "update/format.h"
#include "update/guarded.h"
#include "update/make_way.h"
#include "update/patch.h"
#include "update/room.h"
#include "update/staging.h"

namespace update {
namespace {

struct ObjectToFetch {
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<Patch> patch;  // built from an old file's chunks, when that pays
};

// What the download threads share: the work list and the first failure, each behind
// its own lock, and the two counters.
struct DownloadPool {
    // The names in the downloads folder at the start, when it could be listed: an
    // object that none of them names is fetched without looking for it on disk.
    std::optional<std::unordered_set<std::string>> present;
    Guarded<std::vector<ObjectToFetch>> work;
    FailureRecord first_error;
    ByteCounter bytes{0};   // fetched from the site
    ByteCounter copied{0};  // taken from the game's own files, or found in the downloads
    std::atomic<std::uint64_t> files{0};
    // The monitor waits on these instead of sleeping its interval out, so the install
    // starts as soon as the last download has ended, not up to an interval later.
    std::mutex finish_mu;
    std::condition_variable finish_cv;
    int finished = 0;  // download threads ended, guarded by finish_mu

    void thread_ended() {
        {
            std::lock_guard lock(finish_mu);
            ++finished;
        }
        finish_cv.notify_all();
    }
};

void download_thread(DownloadPool& pool, HttpClient& client, const std::string& downloads, const CancelFlag& cancel) {
    for (;;) {
        bool failed = true;
        pool.first_error.with([&](const std::optional<cv::Error>& e) { failed = e.has_value(); });
        if (failed || is_cancelled(cancel)) return;
        std::optional<ObjectToFetch> next;
        pool.work.with([&](std::vector<ObjectToFetch>& work) {
            if (work.empty()) return;
            next = std::move(work.back());  // from the end towards the start
            work.pop_back();
        });
        if (!next) return;
        Known known{.folder_exists = true};
        if (pool.present) {
            known.no_object = pool.present->count(next->sha256) == 0;
            known.no_partial = pool.present->count(partial_name(next->sha256)) == 0;
        }
        Result<std::string> got =
            next->patch ? build_object(client, downloads, next->sha256, next->size, *next->patch, pool.bytes,
                                       pool.copied, cancel, known)
                        : fetch_object(client, downloads, next->sha256, next->size, pool.bytes, cancel, known);
        if (!got.ok()) {
            keep_first(pool.first_error, got.error());
            return;
        }
        pool.files.fetch_add(1, std::memory_order_relaxed);
    }
}

// Called in a download thread's handler of an exception: its object may be missing
// now, so the stage must not install. Never throws, so the thread still ends well.
void keep_thread_fault(FailureRecord& record) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            keep_first(record, cv::Error{std::string("a download thread failed: ") + e.what()});
            return;
        } catch (...) {}
        keep_first(record, cv::Error{"a download thread failed"});
    } catch (...) {
        // Not even the text could be made. The object is missing from the downloads
        // folder, so installing its entry fails and says so.
    }
}

// Runs the download threads and samples progress into Status until all have ended.
void download_all(DownloadPool& pool, HttpClient& client, const std::string& downloads, SharedStatus& status,
                  const CancelFlag& cancel) {
    std::vector<std::thread> threads;
    threads.reserve(WORKER_COUNT);  // so that only starting a thread can fail below
    for (int i = 0; i < WORKER_COUNT; ++i) {
        try {
            threads.emplace_back([&] {
                try {
                    download_thread(pool, client, downloads, cancel);
                } catch (...) {
                    keep_thread_fault(pool.first_error);
                }
                pool.thread_ended();
            });
        } catch (...) {
            pool.thread_ended();  // the system refused a thread: the others carry on
        }
    }
    if (threads.empty()) keep_first(pool.first_error, cv::Error{"no download thread could be started"});

    // The threads hold references into this frame: whatever happens to the reports,
    // this waits for all of them before it lets an exception go on up.
    std::exception_ptr report_failed;
    Speedometer speedometer;
    std::unique_lock lock(pool.finish_mu);
    while (pool.finished < WORKER_COUNT) {  // tested first: no sample after the last thread
        pool.finish_cv.wait_for(lock, SAMPLE_INTERVAL, [&] { return pool.finished == WORKER_COUNT; });
        if (report_failed) continue;
        lock.unlock();
        try {
            // Bytes copied from the game's own files move the bar, never the speed.
            std::uint64_t fetched = pool.bytes.load(std::memory_order_relaxed);
            std::uint64_t done = fetched + pool.copied.load(std::memory_order_relaxed);
            double speed = speedometer.add(Speedometer::Clock::now(), fetched);
            std::uint64_t files = pool.files.load(std::memory_order_relaxed);
            set(status, [&](Status& s) {
                s.bytes_done = std::min(done, s.bytes_total);  // an object counted twice on a retry
                s.speed = speed;
                s.files_done = files;
            });
        } catch (...) {
            report_failed = std::current_exception();
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    if (report_failed) std::rethrow_exception(report_failed);
}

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

// The stage's work: each object once, in the order of first use, with the size of its
// first use, and how many entries use each.
struct Plan {
    std::vector<ObjectToFetch> objects;
    std::vector<const Entry*> first_use;  // by object
    std::map<Digest, std::size_t> uses;   // by sha256
    std::uint64_t bytes = 0;              // of all the objects
};

Plan plan_of(const std::vector<Entry>& fetch) {
    Plan plan;
    for (const Entry& e : fetch) {
        if (plan.uses[e.sha256]++ == 0) {
            plan.objects.push_back({e.sha256.hex(), e.size, std::nullopt});
            plan.first_use.push_back(&e);
            plan.bytes += e.size;
        }
    }
    return plan;
}

// Removes what earlier runs left in the downloads folder that this stage will not use:
// the objects and partial files of a release since replaced. A run that succeeds
// clears them at its end, but a disk that they fill would let no run succeed.
void clear_leftovers(const Plan& plan, const StageInput& input, std::unordered_set<std::string>& present) {
    std::unordered_set<std::string> used;
    for (const ObjectToFetch& o : plan.objects) used.insert(o.sha256);
    for (const Entry& e : input.fetch) {
        if (e.chunks) used.insert(e.chunks->sha256.hex());
    }
    for (auto it = present.begin(); it != present.end();) {
        std::string_view object = object_of(*it);
        bool unused = !object.empty() && used.count(std::string(object)) == 0;
        if (unused && install::remove_file(install::join(input.downloads_dir, *it)).ok()) {
            it = present.erase(it);
        } else {
            ++it;
        }
    }
}

// Where the game folder lies: the folder itself, or the nearest folder above it that
// exists yet (the root, on a first install).
std::string existing_folder_of(std::string path) {
    for (;;) {
        if (install::exists(path)) return path;
        std::string parent = install::parent_dir(path);
        if (parent.empty() || parent == path) return path;
        path = std::move(parent);
    }
}

// What the stage will write, and the room for it: the downloads folder takes what it
// lacks of each object, the game folder a copy for each entry but the last of an
// object. Objects finished in the downloads folder take nothing there.
std::optional<Shortfall> lacking_room(const Plan& plan, const std::string& downloads, const std::string& game,
                                      const std::optional<std::unordered_set<std::string>>& present) {
    std::vector<ObjectRoom> objects;
    objects.reserve(plan.objects.size());
    for (const ObjectToFetch& o : plan.objects) {
        auto on_disk = [&](const std::string& name) -> std::optional<std::uint64_t> {
            if (present && present->count(name) == 0) return std::nullopt;
            auto info = install::file_info(install::join(downloads, name));
            return info.ok() ? std::optional(info.value().size) : std::nullopt;
        };
        std::uint64_t held = 0;
        if (on_disk(o.sha256) == o.size) {
            held = o.size;
        } else if (auto part = on_disk(partial_name(o.sha256)); part && *part <= o.size) {
            held = *part;
        }
        objects.push_back({o.size, held, plan.uses.at(Digest::of_hex(o.sha256)) - 1});
    }
    const std::string game_folder = existing_folder_of(game);
    auto free_of = [](const std::string& path) -> std::optional<std::uint64_t> {
        Result<std::uint64_t> free = install::free_space(path);
        return free.ok() ? std::optional(free.value()) : std::nullopt;
    };
    FreeRoom free{free_of(downloads), free_of(game_folder), true};
    auto a = install::file_info(downloads), b = install::file_info(game_folder);
    free.same_disk = !a.ok() || !b.ok() || a.value().volume == b.value().volume;
    return room_shortfall(objects, free);
}

// Plans each object that an entry's chunk index and the file already at its path let
// be built from that file's chunks: the figures are known before anything is fetched
// but the small indexes. The indexes are fetched and the old files cut on up to
// WORKER_COUNT threads at once, so that slow or missing indexes do not add up. False
// when cancelled.
bool plan_patches(Plan& plan, const StageInput& input, HttpClient& client, SharedStatus& status,
                  const CancelFlag& cancel) {
    std::vector<std::size_t> candidates;  // objects with an index and an old file to cut
    for (std::size_t i = 0; i < plan.objects.size(); ++i) {
        const Entry& entry = *plan.first_use[i];
        if (!entry.chunks) continue;
        auto info = install::file_info(install::join_release_path(input.game_dir, entry.path));
        if (info.ok() && info.value().regular && info.value().size > 0) candidates.push_back(i);
    }
    if (candidates.empty()) return true;
    set(status, [](Status& s) { s.message = "Comparing the update with the installed files…"; });
    ByteCounter indexes{0};
    std::atomic<std::size_t> next{0};
    auto work = [&]() noexcept {
        for (std::size_t k; (k = next.fetch_add(1)) < candidates.size() && !is_cancelled(cancel);) {
            const std::size_t i = candidates[k];
            const Entry& entry = *plan.first_use[i];
            try {
                std::string old_file = install::join_release_path(input.game_dir, entry.path);
                plan.objects[i].patch =
                    plan_object_patch(client, input.downloads_dir, entry, old_file, indexes, cancel);
            } catch (...) {
                // No plan, no patch: the object is fetched whole, as without an index.
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(WORKER_COUNT, candidates.size()); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;  // the threads there are share the work
        }
    }
    work();
    for (std::thread& h : helpers) h.join();
    return !is_cancelled(cancel);
}

void report_downloading(SharedStatus& status, const StageInput& input, const Plan& plan) {
    // What will be fetched is what the player downloads; what is copied from the game's
    // own files moves the bar too.
    std::uint64_t fetch = 0;
    for (const ObjectToFetch& o : plan.objects) fetch += o.patch ? o.patch->plan.fetch_bytes : o.size;
    std::string what = input.installed_version.empty() ? "Downloading Corvanthia " : "Downloading update ";
    set(status, [&](Status& s) {
        s.phase = Phase::Downloading;
        s.message = what + input.release_version + " (" + download_size_text(fetch) + ")…";
        s.bytes_done = 0;
        s.bytes_total = plan.bytes;
        s.files_done = 0;
        s.files_total = plan.objects.size();
    });
}

// Downloads every object into downloads, pool.present naming what the folder held at
// the start. The failure that stops the stage, if any: a download's, a thread's, or
// objects that no thread got to.
std::optional<cv::Error> download_objects(const std::vector<ObjectToFetch>& objects, DownloadPool& pool,
                                          HttpClient& client, const std::string& downloads, SharedStatus& status,
                                          const CancelFlag& cancel) {
    pool.work.with([&](std::vector<ObjectToFetch>& work) { work = objects; });
    download_all(pool, client, downloads, status, cancel);
    std::optional<cv::Error> failure = first_failure(pool.first_error);
    if (!failure) {
        std::optional<std::vector<ObjectToFetch>> left = pool.work.copy();  // none: a thread broke it
        if (!left || !left->empty()) failure = cv::Error{"not every object was downloaded"};
    }
    return failure;
}

void report_download_failure(SharedStatus& status, const cv::Error& failure) {
    set(status, [&](Status& s) {
        s.phase = Phase::Failed;
        // A failure of the disk names its file ("….part: No space left on device").
        s.message =
            "The download stopped: " + cv::text_with_path(failure) + ". Press Retry to continue where it left off.";
    });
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
    SavePacer pacer;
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

}  // namespace

void keep_first(FailureRecord& record, const cv::Error& error) noexcept {
    try {
        record.with([&](std::optional<cv::Error>& first) {
            if (!first) first = error;
        });
    } catch (...) {
        // Storing failed half way: the record is poisoned now, which counts as a failure.
    }
}

std::optional<cv::Error> first_failure(const FailureRecord& record) {
    std::optional<std::optional<cv::Error>> kept = record.copy();
    if (!kept) return cv::Error{"a download thread failed"};  // poisoned: a thread left it half stored
    return *kept;
}

bool SavePacer::due(std::size_t i, Clock::time_point now) const {
    return i % SAVE_EVERY == 0 && (!last_end_ || now - *last_end_ >= 10 * last_cost_);
}

void SavePacer::saved(Clock::time_point started, Clock::time_point ended) {
    last_cost_ = ended - started;
    last_end_ = ended;
}

double Speedometer::add(Clock::time_point now, std::uint64_t bytes) {
    samples_.emplace_back(now, bytes);
    while (samples_.size() > 2 && now - samples_.front().first > SPEED_WINDOW) samples_.pop_front();
    const auto& [first_at, first_bytes] = samples_.front();
    const auto& [last_at, last_bytes] = samples_.back();
    if (last_at <= first_at) return 0;
    double seconds = std::chrono::duration<double>(last_at - first_at).count();
    return static_cast<double>(last_bytes > first_bytes ? last_bytes - first_bytes : 0) / seconds;
}

bool download_and_install(const StageInput& input, const ListedPaths& listed, Installed& next, HttpClient& client,
                          SharedStatus& status, const CancelFlag& cancel) {
    Plan plan = plan_of(input.fetch);
    if (cv::Done made = install::create_dirs(input.downloads_dir); !made.ok()) {
        report_download_failure(status, made.error());
        return false;
    }
    DownloadPool pool;
    if (auto names = install::list_dir(input.downloads_dir); names.ok()) {
        pool.present.emplace(std::make_move_iterator(names.value().begin()),
                             std::make_move_iterator(names.value().end()));
    }
    if (pool.present) clear_leftovers(plan, input, *pool.present);
    // A disk too small for the update is told before an hour of downloading, not after.
    if (std::optional<Shortfall> lacking = lacking_room(plan, input.downloads_dir, input.game_dir, pool.present)) {
        set(status, [&](Status& s) {
            s.phase = Phase::Failed;
            s.message = shortfall_message(*lacking);
        });
        return false;
    }
    if (!plan_patches(plan, input, client, status, cancel)) return false;
    report_downloading(status, input, plan);
    std::optional<cv::Error> failure =
        download_objects(plan.objects, pool, client, input.downloads_dir, status, cancel);
    if (is_cancelled(cancel)) return false;
    if (failure) {
        report_download_failure(status, *failure);
        return false;
    }
    return install_entries(input, plan.uses, listed, next, client.settings().held_file_wait, status);
}

}  // namespace update
