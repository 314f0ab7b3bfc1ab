#include "update/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "install/files.h"
#include "install/handover.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/check.h"
#include "update/digits.h"
#include "update/download.h"
#include "update/installed.h"
#include "update/release_check.h"
#include "update/stage.h"
#include "update/stale.h"
#include "update/staging.h"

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

// What every step of one run works with.
struct Run {
    const Places at;
    const Settings& settings;
    HttpClient& client;
    SharedStatus& status;
    const CancelFlag& cancel;
};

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

// The run's hold on its install root for its whole length: a second run on the same
// root (another window, the release tool) would otherwise write the same partial
// downloads and game files at the same time. Waits while another holds it, saying so,
// until the cancel flag stops the wait; waited tells whether it had to. None when the
// run must end, with Status telling why unless it was cancelled.
std::optional<install::FileLock> hold_root(const std::string& root, SharedStatus& status, const CancelFlag& cancel,
                                           bool& waited) {
    for (;;) {
        auto got = try_lock_root(root);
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
std::optional<std::string> what_blocks_the_root(const Places& at) {
    auto info = [](const std::string& path) { return install::file_info(path); };
    if (auto game = info(at.game); game.ok() && !game.value().folder)
        return at.game + " is a file, not the game folder";
    if (auto downloads = info(at.downloads); downloads.ok() && !downloads.value().folder) {
        return at.downloads + " is a file, not the downloads folder";
    }
    if (auto state = info(at.state); state.ok() && !state.value().regular) {
        return at.state + " is a folder, not the installed-state file";
    }
    // Every save would fail there, and the run would end up to date with nothing recorded.
    const std::string temporary = state_temporary(at.state);
    if (auto tmp = info(temporary); tmp.ok() && !tmp.value().regular) {
        return temporary + " is a folder, not the installed state's temporary file";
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
SelfUpdate update_launcher(const Manifest& manifest, Run& run) {
    const Places& at = run.at;
    const Settings& settings = run.settings;
    HttpClient& client = run.client;
    SharedStatus& status = run.status;
    const CancelFlag& cancel = run.cancel;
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
    Result<std::string> object = fetch_object(client, at.downloads, bin->sha256.hex(), bin->size, unseen, cancel);
    if (!object.ok())
        return object.error().kind == cv::ErrorKind::Cancelled ? SelfUpdate::Cancelled : SelfUpdate::NotDone;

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

void empty_folder(const std::string& dir) {
    auto names = install::list_dir(dir);
    if (!names.ok()) return;
    for (const std::string& name : names.value()) (void)install::remove_file(install::join(dir, name));
}

// Records the release as installed. A failure is not told: every file is in place
// already, and a state that was not saved costs the next check a download of what it
// does not find recorded, never a wrong game. A state that already says all this is
// not written again: for a large game that is most of a check.
void record_release(Installed& state, const std::vector<Entry>& entries, const std::string& version, const Places& at,
                    bool changed) {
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

// The run's end from what the check found: the stage fetches and installs what is
// missing or out of date, what the release no longer lists goes, the release is
// recorded and told. Returns with Status telling why when it cannot finish.
void finish(Run& run, Findings&& found, HeldState&& held, const std::vector<Entry>& entries,
            const std::string& version) {
    const Places& at = run.at;
    HttpClient& client = run.client;
    SharedStatus& status = run.status;
    const CancelFlag& cancel = run.cancel;
    // A release may spell a file otherwise than the last one did ("a\b" for "a/b"), and
    // it is still the same file.
    const ListedPaths listed(entries);
    const std::string installed_version = held.installed.version;
    const bool state_saved = install::exists(at.state);
    // The usual check finds the state saying all of it already, and nothing unlisted.
    if (!found.fetch.empty() || !found.recorded_as_listed || installed_version != version || !state_saved) {
        Installed next = std::move(held).whole(entries);  // the working copy
        // What the stage installs it records (and saves) itself, with the release's version.
        bool changed = !found.fetch.empty() || !state_saved;
        if (!found.fetch.empty()) {
            StageInput input{std::move(found.fetch), installed_version, version, at.game, at.downloads, at.state};
            if (!download_and_install(input, listed, next, client, status, cancel)) return;
        }
        Result<bool> dropped = drop_unlisted(next, entries, listed, at.game);
        if (!dropped.ok()) {
            record_release(next, entries, version, at, true);
            fail(status, "The update could not finish: " + dropped.error().text + ".");
            return;
        }
        record_release(next, entries, version, at, dropped.value() || changed);
    }
    // A download left over is the next run's to resume or replace: a failure to clear
    // them is not told either. What a kill left of a copy goes first, as its note says.
    clear_staging(at.downloads, at.game, listed);
    empty_folder(at.downloads);
    report_up_to_date(status, version);
}

// What a run holds once it may go on: the root's lock, the installed state, and, when
// the root was free at once, the release on its way and the looks at the recorded files
// taken meanwhile. The looks point into held: an Opening stays where it was made.
struct Opening {
    install::FileLock lock;
    HeldState held;
    bool large = false;                     // held waits for the release's list (read_against)
    std::future<Result<Manifest>> release;  // not valid: to be fetched on the run's thread
    std::optional<EarlyLooks> early;

    explicit Opening(install::FileLock l) : lock(std::move(l)) {}
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
};

// The run's opening. With the root free at once, the usual case, the release is
// fetched and checked while the installed state is read: for a large game each is a
// good part of a check, and neither needs the other. Nothing is told of the release
// before the state is. A run that must wait for another asks the server nothing until
// then. A large state is read only once the release's list is in (read_against); until
// then its version alone is told. Found damaged then, it reads as the empty one, as
// ever, and the run's end tells the version it leaves. None when the run must end, with
// Status telling why unless it was cancelled.
std::unique_ptr<Opening> open_run(Run& run) {
    const Places& at = run.at;
    HttpClient& client = run.client;
    SharedStatus& status = run.status;
    const CancelFlag& cancel = run.cancel;
    std::unique_ptr<Opening> open;
    // A first try that fails is tried again, and told, by hold_root below.
    if (auto free = try_lock_root(at.root); free.ok() && free.value()) {
        open = std::make_unique<Opening>(std::move(*free.value()));
        open->release =
            std::async(std::launch::async | std::launch::deferred, [&client] { return check_release(client); });
    }
    const bool large = regular_size(install::file_info(at.state)).value_or(0) > STATE_READ_ALONGSIDE;
    HeldState held;
    // The state, or a large one's version alone; the version either way.
    auto read_state = [&]() -> std::string {
        if (large) return installed_version(at.state);
        held.installed = load_installed(at.state);
        return held.installed.version;
    };
    report_checking(status, read_state());
    if (!open) {
        bool waited = false;
        std::optional<install::FileLock> lock = hold_root(at.root, status, cancel, waited);
        if (!lock) return nullptr;
        open = std::make_unique<Opening>(std::move(*lock));
        if (waited) {
            // The run it waited for has changed the state.
            std::string version = read_state();
            set(status, [&](Status& s) {
                s.message = "Checking for updates…";
                s.version = version.empty() ? std::nullopt : std::optional(version);
            });
        }
    }
    open->held = std::move(held);
    open->large = large;
    if (std::optional<std::string> blocked = what_blocks_the_root(at)) {
        fail(status, "The update could not start: " + *blocked + ". Move it out of the way, then press Retry.");
        return nullptr;
    }
    if (open->release.valid() && !large) {
        // Until the release is in (or is to be fetched here, when no thread could be had).
        open->early.emplace(open->held.installed, at.game, [release = &open->release] {
            return release->wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
        });
    }
    return open;
}

void run_unguarded(SharedStatus& status, bool repair, const CancelFlag& cancel, const Settings& settings) {
    HttpClient client(settings);
    Run run{places_in(settings.root), settings, client, status, cancel};
    std::unique_ptr<Opening> open = open_run(run);
    if (!open) return;

    std::optional<Manifest> manifest =
        checked_release(open->release.valid() ? open->release.get() : check_release(client), status, settings);
    if (!manifest) return;
    install::remove_old_launcher();
    if (update_launcher(*manifest, run) == SelfUpdate::Cancelled) return;

    const std::string version = manifest->version;
    std::optional<std::vector<Entry>> entries = release_list(std::move(*manifest), status, settings);
    if (!entries) return;
    if (open->large) open->held = read_against(run.at.state, *entries);
    std::optional<Findings> found =
        out_of_date(*entries, open->held, repair, run.at.game, open->early ? &*open->early : nullptr, status, cancel);
    if (!found) return;
    finish(run, std::move(*found), std::move(open->held), *entries, version);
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
