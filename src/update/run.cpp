#include "update/run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "install/files.h"
#include "install/handover.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/crypto.h"
#include "update/download.h"
#include "update/installed.h"
#include "update/release_check.h"
#include "update/stage.h"
#include "update/stale.h"
#include "update/digits.h"

namespace update {
namespace {


constexpr std::string_view LOCK_FILE = "update.lock";
constexpr std::chrono::milliseconds LOCK_POLL{100};

// The folders and files of one install root that a run works on.
struct Places {
    std::string root;
    std::string game;
    std::string downloads;
    std::string state;
};

Places places_in(const std::string& root) {
    return {root, install::game_dir_in(root), install::downloads_dir_in(root), install::state_file_in(root)};
}

void fail(SharedStatus& status, std::string message) {
    set(status, [&](Status& s) {
        s.phase = Phase::Failed;
        s.message = std::move(message);
    });
}

// The run's first word: a fresh record that names what is installed.
void report_checking(SharedStatus& status, const std::string& version) {
    set(status, [&](Status& s) {
        s = Status{};
        s.message = "Checking for updates…";
        if (!version.empty()) s.version = version;
    });
}

// A state file larger than this is read only once the release's text is gone: a large
// game's records and its release's text and list together would take three times
// the memory of either list.
constexpr std::uint64_t STATE_READ_ALONGSIDE = 16u << 20;

// One try at the root's lock, the root made first: the lock, none while another
// holds it, or the failure.
Result<std::optional<install::FileLock>> try_lock_root(const std::string& root) {
    if (cv::Done d = install::create_dirs(root); !d.ok()) return d.error();
    return install::try_lock_file(install::join(root, LOCK_FILE));
}

// The root's lock when nobody holds it; none otherwise, whatever the reason.
std::optional<install::FileLock> root_if_free(const std::string& root) {
    auto got = try_lock_root(root);
    if (!got.ok() || !got.value()) return std::nullopt;
    return std::move(*got.value());
}

// The run's hold on its install root for its whole length: a second run on the same
// root (another window, the release tool) would otherwise write the same partial
// downloads and game files at the same time. Waits while another holds it, saying so,
// until the cancel flag stops the wait; waited tells whether it had to. None when the
// run must end, with Status telling why unless it was cancelled.
std::optional<install::FileLock> hold_root(const Places& at, SharedStatus& status, const CancelFlag& cancel,
                                           bool& waited) {
    for (;;) {
        auto got = try_lock_root(at.root);
        if (!got.ok()) {
            fail(status, "The update could not start: " + cv::text_with_path(got.error()) + ".");
            return std::nullopt;
        }
        if (got.value()) return std::move(*got.value());
        if (!waited) set(status, [](Status& s) { s.message = "Waiting for another update of Corvanthia to finish…"; });
        waited = true;
        if (is_cancelled(cancel)) return std::nullopt;
        std::this_thread::sleep_for(LOCK_POLL);
    }
}

// What of the player's stands where the run's own folders or state file belong: the
// run cannot clear it, and going on would fetch the whole game again at every run.
std::optional<std::string> in_the_way(const Places& at) {
    auto info = [](const std::string& path) { return install::file_info(path); };
    if (auto game = info(at.game); game.ok() && !game.value().folder) return at.game + " is a file, not the game folder";
    if (auto downloads = info(at.downloads); downloads.ok() && !downloads.value().folder) {
        return at.downloads + " is a file, not the downloads folder";
    }
    if (auto state = info(at.state); state.ok() && !state.value().regular) {
        return at.state + " is a folder, not the installed-state file";
    }
    return std::nullopt;
}

// The checked release, with its version and notes told; none when the run must end,
// with Status telling why (release_failure).
std::optional<Manifest> checked_release(Result<Manifest> checked, SharedStatus& status, const Settings& settings) {
    if (!checked.ok()) {
        if (auto told = release_failure(checked.error(), settings.site_host)) {
            set(status, [&](Status& s) {
                s.phase = told->phase;
                s.message = std::move(told->message);
            });
        }
        return std::nullopt;
    }
    set(status, [&](Status& s) {
        s.latest = checked.value().version;
        s.notes = checked.value().notes;
    });
    return std::move(checked.value());
}

enum class SelfUpdate { NotDone, Cancelled };

// Downloads a newer launcher and hands over to it. Returns only when it did not
// happen; every failure but a cancel is forgotten without a word, since the game's
// update goes on with the launcher that runs.
SelfUpdate update_launcher(const Manifest& manifest, HttpClient& client, SharedStatus& status,
                           const CancelFlag& cancel, const Settings& settings) {
    const std::optional<Bin>& bin = launcher_bin(manifest, settings.platform);
    if (!bin || !newer(manifest.launcher.version, settings.own_version) || !bin->sha256.known ||
        !install::is_installed_copy(settings.root)) {
        return SelfUpdate::NotDone;
    }
    set(status, [&](Status& s) {
        s.phase = Phase::UpdatingLauncher;
        s.message = "Updating the launcher to " + manifest.launcher.version + "…";
        s.bytes_total = bin->size;
    });
    ByteCounter unseen{0};  // the launcher's bytes are not shown
    std::string downloads = install::downloads_dir_in(settings.root);
    Result<std::string> object = fetch_object(client, downloads, bin->sha256.hex(), bin->size, unseen, cancel);
    if (!object.ok()) return object.error().kind == cv::ErrorKind::Cancelled ? SelfUpdate::Cancelled : SelfUpdate::NotDone;

    std::string launcher = install::launcher_path_in(settings.root);
    std::string staging = install::join(install::parent_dir(launcher), std::string(install::LAUNCHER_EXE) + ".new");
    bool handed_over = install::copy_file(object.value(), staging).ok() && install::set_executable(staging).ok() &&
                       install::replace_self(staging).ok();
    if (handed_over) {
        (void)install::remove_file(object.value());
        // The new launcher runs already. End here, from this thread, without running
        // destructors that the window thread may still be using.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    (void)install::remove_file(staging);
    return SelfUpdate::NotDone;
}

// What this platform installs of the release, or none (with Status telling why) when
// the list cannot be installed as a whole.
std::optional<std::vector<Entry>> release_list(Manifest&& manifest, SharedStatus& status, const Settings& settings) {
    std::vector<Entry> entries = entries_to_install(std::move(manifest), settings.platform);
    if (!list_ok(entries)) {
        fail(status, "The release list has a bad entry; nothing was changed.");
        return std::nullopt;
    }
    return entries;
}

// The installed records by the identity of their paths.
class Records {
public:
    explicit Records(const Installed& installed) : installed_(installed) {}

    using Cursor = std::map<std::string, FileRecord>::const_iterator;

    // The record under exactly path's text; null when there is none. cursor is where
    // the last search of the caller's thread ended: a release and its state list most
    // files in the same order, so the record is often the next one.
    const FileRecord* exact(const std::string& path, std::optional<Cursor>& cursor) const {
        const auto& files = installed_.files;
        if (cursor && *cursor != files.end() && ++*cursor != files.end() && (*cursor)->first == path) {
            return &(*cursor)->second;
        }
        auto it = files.find(path);
        cursor = it;
        return it == files.end() ? nullptr : &it->second;
    }

    // The record of another spelling of the same file. The spellings are worked out at
    // the first call only: a state written by this release, the usual case, needs none.
    const FileRecord* by_identity(const std::string& path) const {
        std::call_once(built_, [this] {
            by_identity_.reserve(installed_.files.size());
            for (const auto& [p, record] : installed_.files) by_identity_.emplace(path_identity(p), &record);
        });
        auto it = by_identity_.find(path_identity(path));
        return it == by_identity_.end() ? nullptr : it->second;
    }

private:
    const Installed& installed_;
    mutable std::once_flag built_;
    mutable std::unordered_map<std::string, const FileRecord*> by_identity_;
};

// Calls look(i, worker) for every i below count on up to `threads` threads (worker is
// the thread's number, from 0), each taking the next `batch` indices as it finishes
// the last, so that large and small files share out evenly, and report(done) after
// each look of the calling thread and once at the end: Status changes stay on the
// run's own thread. Stops early when cancelled; false then.
template <typename Look, typename Report>
bool look_at_each(std::size_t count, unsigned threads, std::size_t batch, const CancelFlag& cancel, Look look,
                  Report report) {
    std::atomic<std::size_t> next{0}, done{0};
    auto work = [&](unsigned worker) {
        for (std::size_t first; (first = next.fetch_add(batch, std::memory_order_relaxed)) < count;) {
            for (std::size_t i = first; i < std::min(count, first + batch); ++i) {
                if (is_cancelled(cancel)) return;
                look(i, worker);
                std::size_t now = done.fetch_add(1, std::memory_order_relaxed) + 1;
                if (worker == 0) report(now);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& h : helpers) h.join();
    if (is_cancelled(cancel)) return false;
    report(count);
    return true;
}

// Threads for looking at the game's files: the disk and the hashing are shared by
// every core. A thread pays for itself with some 64 files to look at or 8 MiB to hash.
unsigned looking_threads(std::size_t files, std::uint64_t bytes_to_hash) {
    std::uint64_t cores = std::min(std::max(1u, std::thread::hardware_concurrency()), 4u);
    std::uint64_t worth = std::max<std::uint64_t>(files / 64, bytes_to_hash / (8u << 20));
    return static_cast<unsigned>(std::clamp<std::uint64_t>(worth, 1, std::max<std::uint64_t>(1, std::min<std::uint64_t>(cores, files))));
}

// The size test of a check reads this: the size of a regular file (after links), none
// for anything else or for nothing that could be read.
std::optional<std::uint64_t> regular_size(const Result<install::FileInfo>& info) {
    if (!info.ok() || !info.value().regular) return std::nullopt;
    return info.value().size;
}

// Looks at the game's files one after another, holding the folder of the last one
// open: a release lists a folder's files together, and a name is found in an open
// folder without walking the whole path again. One per looking thread.
class FileLooker {
public:
    explicit FileLooker(const std::string& game) : game_(game) {}

    // Where the records of this thread's last search ended, and its last early look.
    std::optional<Records::Cursor> cursor;
    std::size_t early = 0;

    Result<install::FileInfo> info_of(const std::string& release_path) {
        std::size_t cut = release_path.find_last_of("/\\");
        const char* name = release_path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
        std::string_view parent(release_path.data(), cut == std::string::npos ? 0 : cut);
        if (*name == '\0' || std::string_view(name) == ".") {  // the path's last name comes earlier
            return install::file_info(install::join_release_path(game_, release_path));
        }
        if (!opened_ || parent != parent_) {
            parent_.assign(parent);
            opened_ = install::open_folder(install::join_release_path(game_, parent_));
        }
        // A folder that cannot be opened (it is missing, say) holds no file that could be
        // looked at: a path through it fails as well. A first install asks no more.
        if (!opened_->ok()) return opened_->error();
        return opened_->value().info(name);
    }

private:
    const std::string& game_;
    std::string parent_;  // the release's text for the folder last opened
    std::optional<Result<install::Folder>> opened_;
};

// The recorded files, looked at while the release is still on its way: for a large
// game the wait is long enough for much of a check's looking, on a core that would
// otherwise wait. In the state's order; a file is known by its record's path.
class EarlyLooks {
public:
    struct Look {
        const std::string* path;  // the record's own path
        bool looked = false;
        std::optional<std::uint64_t> size;  // regular_size of the file
    };

    // Looks at the files of installed's plain paths, in order, until done() says to stop.
    template <typename Done>
    EarlyLooks(const Installed& installed, const std::string& game, Done done) {
        looks_.reserve(installed.files.size());
        for (const auto& record : installed.files) looks_.push_back({&record.first, false, std::nullopt});
        FileLooker looker(game);
        for (std::size_t i = 0; i < looks_.size(); ++i) {
            if (i % 256 == 0 && done()) break;
            const std::string& path = *looks_[i].path;
            if (!is_plain_path(path)) continue;
            looks_[i].looked = true;
            looks_[i].size = regular_size(looker.info_of(path));
        }
    }

    // What was found of the file whose record has the path text path, if it was looked
    // at. at is where the caller's last question was answered: the next one is
    // usually the next file.
    const Look* of(const std::string& path, std::size_t& at) const {
        if (at + 1 < looks_.size() && *looks_[at + 1].path == path) {
            ++at;
        } else {
            auto it = std::lower_bound(looks_.begin(), looks_.end(), path,
                                       [](const Look& l, const std::string& p) { return *l.path < p; });
            if (it == looks_.end() || *it->path != path) return nullptr;
            at = static_cast<std::size_t>(it - looks_.begin());
        }
        return looks_[at].looked ? &looks_[at] : nullptr;
    }

private:
    std::vector<Look> looks_;
};

// What a check found: the entries whose file is missing or out of date, and whether
// the installed state records exactly the release's entries, each under its own path
// with its digest and size (then finishing the release changes nothing in it).
struct Findings {
    std::vector<Entry> fetch;
    bool recorded_as_is = false;
};

// A check trusts a file of the right size whose record names the entry's digest; a
// repair hashes every file of the right size, telling how far it got. Files are looked
// at on several threads. None when cancelled.
std::optional<Findings> out_of_date(const std::vector<Entry>& entries, const HeldState& held, bool repair,
                                    const Places& at, const EarlyLooks* early, SharedStatus& status,
                                    const CancelFlag& cancel) {
    if (repair) {
        set(status, [&](Status& s) {
            s.phase = Phase::Verifying;
            s.message = "Checking every installed file…";
            s.files_total = entries.size();
        });
    }
    const Records records(held.installed);
    // A repair hashes the largest files first, so that no thread is left with a large
    // one at the end while the others wait. A check takes the release's order.
    std::vector<std::size_t> order;
    std::uint64_t bytes_to_hash = 0;
    if (repair) {
        order.resize(entries.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });
        for (const Entry& e : entries) bytes_to_hash += e.size;
    }
    const unsigned threads = looking_threads(entries.size(), bytes_to_hash);
    std::vector<FileLooker> lookers;
    lookers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) lookers.emplace_back(at.game);
    // Two bits of each entry, one byte each, so that threads write apart.
    constexpr char CURRENT = 1, RECORDED_AS_IS = 2;
    std::vector<char> found(entries.size(), 0);
    auto look = [&](std::size_t k, unsigned worker) {
        const std::size_t i = repair ? order[k] : k;
        const Entry& e = entries[i];
        FileLooker& looker = lookers[worker];
        const bool listed = held.listed_as_is(i);  // then there is no record of its own
        const FileRecord* exact = listed ? nullptr : records.exact(e.path, looker.cursor);
        bool as_is = listed || (exact != nullptr && exact->first == e.sha256 && exact->second == e.size);
        // A file looked at early is known by its record: the same text names the same file.
        const EarlyLooks::Look* seen = exact != nullptr && early != nullptr ? early->of(e.path, looker.early) : nullptr;
        bool ok = (seen != nullptr ? seen->size : regular_size(looker.info_of(e.path))) == e.size;
        if (repair && ok) {
            auto digest = hash_file(install::join_release_path(at.game, e.path));
            ok = digest.ok() && Digest::of_hex(digest.value()) == e.sha256;
        } else if (ok && !listed) {
            const FileRecord* recorded = exact != nullptr ? exact : records.by_identity(e.path);
            ok = recorded != nullptr && recorded->first == e.sha256;
        }
        found[i] = static_cast<char>((ok ? CURRENT : 0) | (as_is ? RECORDED_AS_IS : 0));
    };
    auto report = [&](std::size_t done) {
        if (repair) set(status, [&](Status& s) { s.files_done = done; });
    };
    // A check takes its files a run at a time, so that each thread keeps to a folder;
    // a repair takes one file at a time, since one file may take long to hash.
    const std::size_t batch = repair ? 1 : 64;
    if (!look_at_each(entries.size(), threads, batch, cancel, look, report)) return std::nullopt;
    Findings findings;
    std::size_t as_is = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if ((found[i] & CURRENT) == 0) findings.fetch.push_back(entries[i]);
        if ((found[i] & RECORDED_AS_IS) != 0) ++as_is;
    }
    // The release's paths are distinct, so as many exact records as the state holds
    // leave no record that the release does not spell.
    findings.recorded_as_is = as_is == entries.size() && held.records() == entries.size();
    return findings;
}

void empty_folder(const std::string& dir) {
    auto names = install::list_dir(dir);
    if (!names.ok()) return;
    for (const std::string& name : names.value()) (void)install::remove_file(install::join(dir, name));
}

// Records the release as installed. A failure is not told: every file is in place
// already, and a state that was not saved costs the next check a download of what it
// does not find recorded, never a wrong game. A state that already says all this is
// not written again: for a large game that is most of a check.
void record_release(Installed& state, const std::vector<Entry>& entries, const std::string& version,
                    const Places& at, bool changed) {
    changed = changed || state.version != version;
    state.version = version;
    for (const Entry& e : entries) {
        auto [it, added] = state.files.try_emplace(e.path, e.sha256, e.size);
        if (!added && (it->second.first != e.sha256 || it->second.second != e.size)) {
            it->second = {e.sha256, e.size};
            changed = true;
        }
        changed = changed || added;
    }
    if (changed) (void)save_installed(state, at.state);
}

void report_up_to_date(SharedStatus& status, const std::string& version) {
    set(status, [&](Status& s) {
        s.phase = Phase::UpToDate;
        s.version = version;
        s.message = "Corvanthia " + version + " is up to date.";
        s.bytes_done = s.bytes_total;
    });
}

void run_unguarded(SharedStatus& status, bool repair, const CancelFlag& cancel, const Settings& settings) {
    const Places at = places_in(settings.root);
    HttpClient client(settings);
    // With the root free at once, the usual case, the release is fetched and checked
    // while the installed state is read: for a large game each is a good part of a
    // check, and neither needs the other. Nothing is told of the release before the
    // state is. A run that must wait for another asks the server nothing until then.
    // A large state is read only once the release's list is in (read_against); until
    // then its version alone is told. Found damaged then, it reads as the empty one, as
    // ever, and the run's end tells the version it leaves.
    std::optional<install::FileLock> lock = root_if_free(at.root);
    std::future<Result<Manifest>> release;
    if (lock) release = std::async(std::launch::async | std::launch::deferred, [&] { return check_release(client); });
    const bool large = regular_size(install::file_info(at.state)).value_or(0) > STATE_READ_ALONGSIDE;
    HeldState held;
    // The state, or a large one's version alone; the version either way.
    auto read_state = [&]() -> std::string {
        if (large) return installed_version(at.state);
        held.installed = load_installed(at.state);
        return held.installed.version;
    };
    report_checking(status, read_state());
    if (!lock) {
        bool waited = false;
        lock = hold_root(at, status, cancel, waited);
        if (!lock) return;
        if (waited) {
            // The run it waited for has changed the state.
            std::string version = read_state();
            set(status, [&](Status& s) {
                s.message = "Checking for updates…";
                s.version = version.empty() ? std::nullopt : std::optional(version);
            });
        }
    }
    if (std::optional<std::string> blocked = in_the_way(at)) {
        fail(status, "The update could not start: " + *blocked + ". Move it out of the way, then press Retry.");
        return;
    }
    std::optional<EarlyLooks> early;
    if (release.valid() && !large) {
        // Until the release is in (or is to be fetched here, when no thread could be had).
        early.emplace(held.installed, at.game,
                      [&] { return release.wait_for(std::chrono::seconds(0)) != std::future_status::timeout; });
    }

    std::optional<Manifest> manifest =
        checked_release(release.valid() ? release.get() : check_release(client), status, settings);
    if (!manifest) return;
    install::remove_old_launcher();
    if (update_launcher(*manifest, client, status, cancel, settings) == SelfUpdate::Cancelled) return;

    const std::string version = manifest->version;
    std::optional<std::vector<Entry>> entries = release_list(std::move(*manifest), status, settings);
    if (!entries) return;
    if (large) held = read_against(at.state, *entries);
    // A release may spell a file otherwise than the last one did ("a\b" for "a/b"), and
    // it is still the same file.
    const ListedPaths listed(*entries);
    std::optional<Findings> found = out_of_date(*entries, held, repair, at, early ? &*early : nullptr, status, cancel);
    if (!found) return;

    const std::string installed_version = held.installed.version;
    const bool state_saved = install::exists(at.state);
    // The usual check finds the state saying all of it already, and nothing unlisted.
    if (!found->fetch.empty() || !found->recorded_as_is || installed_version != version || !state_saved) {
        Installed next = std::move(held).whole(*entries);  // the working copy
        // What the stage installs it records (and saves) itself, with the release's version.
        bool changed = !found->fetch.empty() || !state_saved;
        if (!found->fetch.empty()) {
            StageInput input{std::move(found->fetch), installed_version, version, at.game, at.downloads, at.state};
            if (!download_and_install(input, listed, next, client, status, cancel)) return;
        }
        Result<bool> dropped = drop_unlisted(next, *entries, listed, at.game);
        if (!dropped.ok()) {
            record_release(next, *entries, version, at, true);
            fail(status, "The update could not finish: " + dropped.error().text + ".");
            return;
        }
        record_release(next, *entries, version, at, dropped.value() || changed);
    }
    // A download left over is the next run's to resume or replace: a failure to clear
    // them is not told either.
    empty_folder(at.downloads);
    report_up_to_date(status, version);
}

// Tells a fault that escaped the run, if even that can be done.
void report_fault(SharedStatus& status, const char* why) noexcept {
    try {
        fail(status, std::string("The update stopped: ") + why);
    } catch (...) {
        // Not even that: the record keeps what it last said.
    }
}

}  // namespace

// Whatever escapes the run (out of memory, say) ends it as a failure the window can
// show, instead of ending the process from a thread that nobody joins.
void run(SharedStatus& status, bool repair, const CancelFlag& cancel, const Settings& settings) {
    try {
        run_unguarded(status, repair, cancel, settings);
    } catch (const std::exception& e) {
        report_fault(status, e.what());
    } catch (...) {
        report_fault(status, "an unknown fault");
    }
}

}  // namespace update
