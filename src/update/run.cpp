#include "update/run.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "install/handover.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/crypto.h"
#include "update/download.h"
#include "update/installed.h"
#include "update/release_check.h"
#include "update/stage.h"
#include "update/text.h"

namespace update {
namespace {

bool is_cancelled(const CancelFlag& cancel) { return cancel.load(std::memory_order_relaxed); }

constexpr std::string_view LOCK_FILE = "update.lock";
constexpr std::chrono::milliseconds LOCK_POLL{100};

// The run's hold on its install root for its whole length: a second run on the same
// root (another window, the release tool) would otherwise write the same partial
// downloads and game files at the same time. Waits while another holds it; waited
// tells whether it had to. A Cancelled error when the cancel flag stops the wait.
Result<install::FileLock> lock_root(const std::string& root, const CancelFlag& cancel, bool& waited) {
    if (cv::Done d = install::create_dirs(root); !d.ok()) return d.error();
    const std::string path = install::join(root, LOCK_FILE);
    for (;;) {
        auto got = install::try_lock_file(path);
        if (!got.ok()) return got.error();
        if (got.value()) return std::move(*got.value());
        waited = true;
        if (is_cancelled(cancel)) return Error{"cancelled", cv::ErrorKind::Cancelled};
        std::this_thread::sleep_for(LOCK_POLL);
    }
}

enum class SelfUpdate { NotDone, Cancelled };

// Downloads a newer launcher and hands over to it. Returns only when it did not
// happen; every failure but a cancel is forgotten without a word.
SelfUpdate update_launcher(const Manifest& manifest, HttpClient& client, SharedStatus& status,
                           const CancelFlag& cancel, const Settings& settings) {
    const std::optional<Bin>& bin = launcher_bin(manifest, settings.platform);
    if (!bin || !newer(manifest.launcher.version, settings.own_version) || !is_sha256_hex(bin->sha256) ||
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
    Result<std::string> object = fetch_object(client, downloads, bin->sha256, bin->size, unseen, cancel);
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

// The size test of a check: a regular file (after links) of the entry's size.
bool size_matches(const std::string& path, std::uint64_t size) {
    auto info = install::file_info(path);
    return info.ok() && info.value().regular && info.value().size == size;
}

using Record = std::pair<std::string, std::uint64_t>;  // (sha256, size) in the installed state

// The installed record of path: under its own text when there is one, else under
// another spelling of the same file.
const Record* record_of(const Installed& installed,
                        const std::unordered_map<std::string, const Record*>& by_identity, const std::string& path) {
    if (auto it = installed.files.find(path); it != installed.files.end()) return &it->second;
    auto it = by_identity.find(path_identity(path));
    return it == by_identity.end() ? nullptr : it->second;
}

void empty_folder(const std::string& dir) {
    auto names = install::list_dir(dir);
    if (!names.ok()) return;
    for (const std::string& name : names.value()) (void)install::remove_file(install::join(dir, name));
}

void run_unguarded(SharedStatus& status, bool repair, const CancelFlag& cancel, const Settings& settings) {
    const std::string game = install::game_dir_in(settings.root);
    const std::string downloads = install::downloads_dir_in(settings.root);
    const std::string state = install::state_file_in(settings.root);

    Installed installed = load_installed(state);
    set(status, [&](Status& s) {
        s = Status{};
        s.message = "Checking for updates…";
        if (!installed.version.empty()) s.version = installed.version;
    });

    bool waited = false;
    Result<install::FileLock> lock = lock_root(settings.root, cancel, waited);
    if (!lock.ok()) {
        if (lock.error().kind == cv::ErrorKind::Cancelled) return;
        set(status, [&](Status& s) {
            s.phase = Phase::Failed;
            s.message = "The update could not start: " + cv::text_with_path(lock.error());
        });
        return;
    }
    if (waited) {
        // The run we waited for has changed what is installed.
        installed = load_installed(state);
        set(status, [&](Status& s) {
            s.version = installed.version.empty() ? std::nullopt : std::optional(installed.version);
        });
    }

    HttpClient client(settings);
    Result<Manifest> checked = check_release(client);
    if (!checked.ok()) {
        const Error& e = checked.error();
        set(status, [&](Status& s) {
            // Only the release's own faults are failures; whatever kept us from it is offline.
            if (e.kind == cv::ErrorKind::BadRelease) {
                s.phase = Phase::Failed;
                s.message = e.text;
            } else {
                s.phase = Phase::Offline;
                s.message = "Can't reach " + settings.site_host + " (" + e.text + ").";
            }
        });
        return;
    }
    Manifest& manifest = checked.value();

    install::remove_old_launcher();
    set(status, [&](Status& s) {
        s.latest = manifest.version;
        s.notes = manifest.notes;
    });

    if (update_launcher(manifest, client, status, cancel, settings) == SelfUpdate::Cancelled) return;

    std::vector<Entry> entries = entries_to_install(std::move(manifest), settings.platform);  // keeps the rest
    if (!list_ok(entries)) {
        set(status, [](Status& s) {
            s.phase = Phase::Failed;
            s.message = "The release list has a bad entry; nothing was changed.";
        });
        return;
    }

    // What each listed path names: a release may spell a file otherwise than the last
    // one did ("a\b" for "a/b"), and it is still the same file.
    PathSet listed;
    listed.reserve(entries.size());
    for (const Entry& e : entries) listed.insert(path_identity(e.path));
    std::unordered_map<std::string, const Record*> by_identity;
    if (!repair) {
        by_identity.reserve(installed.files.size());
        for (const auto& [path, record] : installed.files) by_identity.emplace(path_identity(path), &record);
    }

    std::vector<Entry> fetch;
    if (repair) {
        set(status, [&](Status& s) {
            s.phase = Phase::Verifying;
            s.message = "Checking every installed file…";
            s.files_total = entries.size();
        });
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (is_cancelled(cancel)) return;
        const Entry& e = entries[i];
        std::string path = install::join_release_path(game, e.path);
        bool current = size_matches(path, e.size);
        if (repair) {
            set(status, [&](Status& s) { s.files_done = i; });
            if (current) {
                auto digest = hash_file(path);
                current = digest.ok() && digest.value() == e.sha256;
            }
        } else if (current) {
            const Record* recorded = record_of(installed, by_identity, e.path);
            current = recorded != nullptr && recorded->first == e.sha256;
        }
        if (!current) fetch.push_back(e);
    }

    std::string installed_version = installed.version;
    Installed next = std::move(installed);  // the working copy; the record is not needed any more
    if (!fetch.empty()) {
        StageInput input{std::move(fetch), installed_version, manifest.version, game, downloads, state};
        if (!download_and_install(input, listed, next, client, status, cancel)) return;
    }

    // Files the release no longer lists: deleted when their path is plain, forgotten
    // always. A record of a listed file under another spelling is forgotten only: the
    // file is the entry's, recorded below in the release's own words.
    std::unordered_set<std::string_view> spelled;
    spelled.reserve(entries.size());
    for (const Entry& e : entries) spelled.insert(e.path);
    for (auto it = next.files.begin(); it != next.files.end();) {
        if (spelled.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (listed.count(path_identity(it->first)) == 0 && is_plain_path(it->first)) {
            (void)install::remove_file(install::join_release_path(game, it->first));
        }
        it = next.files.erase(it);
    }
    next.version = manifest.version;
    for (const Entry& e : entries) next.files[e.path] = {e.sha256, e.size};
    (void)save_installed(next, state);
    empty_folder(downloads);
    set(status, [&](Status& s) {
        s.phase = Phase::UpToDate;
        s.version = manifest.version;
        s.message = "Corvanthia " + manifest.version + " is up to date.";
        s.bytes_done = s.bytes_total;
    });
}

// Tells a fault that escaped the run, if even that can be done.
void report_fault(SharedStatus& status, const char* why) noexcept {
    try {
        set(status, [&](Status& s) {
            s.phase = Phase::Failed;
            s.message = std::string("The update stopped: ") + why;
        });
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
