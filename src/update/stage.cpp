#include "update/stage.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <unordered_set>

#include "install/paths.h"
#include "install/platform.h"
#include "update/download_pool.h"
#include "update/downloads_folder.h"
#include "update/format.h"
#include "update/install_entries.h"
#include "update/patch.h"
#include "update/room.h"

namespace update {
namespace {

// The stage's work: each object once, in the order of first use, with the size of its
// first use, and how many entries use each.
struct Plan {
    std::vector<ObjectToFetch> objects;
    std::vector<const Entry*> first_use;  // by object
    std::map<Digest, std::size_t> uses;   // by sha256
};

Plan plan_of(const std::vector<Entry>& fetch) {
    Plan plan;
    for (const Entry& e : fetch) {
        if (plan.uses[e.sha256]++ == 0) {
            plan.objects.push_back({e.sha256.hex(), e.size, std::nullopt, std::nullopt});
            plan.first_use.push_back(&e);
        }
    }
    return plan;
}

// Removes what earlier runs left in the downloads folder that this stage will not use:
// the objects and partial files of a release since replaced. A run that succeeds
// clears them at its end, but a disk that they fill would let no run succeed.
void clear_leftovers(const Plan& plan, const StageInput& input, DownloadsListing& listing) {
    std::unordered_set<std::string> used;
    for (const ObjectToFetch& o : plan.objects) used.insert(o.sha256);
    for (const Entry& e : input.fetch) {
        if (e.chunks) used.insert(e.chunks->sha256.hex());
    }
    listing.remove_unless([&](std::string_view object) { return used.count(std::string(object)) != 0; });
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
                                      const DownloadsListing& listing, const std::vector<Entry>& fetch) {
    std::vector<ObjectRoom> objects;
    objects.reserve(plan.objects.size());
    std::map<Digest, std::size_t> at;  // by sha256: the object's place in objects
    for (const ObjectToFetch& o : plan.objects) {
        std::uint64_t held = 0;
        if (listing.size_of(o.sha256) == o.size) {
            held = o.size;
        } else if (auto part = listing.size_of(partial_name(o.sha256)); part && *part <= o.size) {
            held = *part;
        }
        at[Digest::of_hex(o.sha256)] = objects.size();
        objects.push_back({o.size, held, 0, 0});
    }
    // Each entry but the last of an object gets a copy, beside the old file it replaces.
    std::map<Digest, std::size_t> uses = plan.uses;
    for (const Entry& e : fetch) {
        if (--uses[e.sha256] == 0) continue;
        auto old = install::file_info(install::join_release_path(game, e.path));
        std::uint64_t replaced = old.ok() && old.value().regular ? old.value().size : 0;
        ObjectRoom& room = objects[at[e.sha256]];
        room.copy_growth += e.size > replaced ? e.size - replaced : 0;
        room.copy_overlap = std::max(room.copy_overlap, std::min(e.size, replaced));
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

// Picks each object's compressed form where the release has one and it is fewer bytes
// than the object whole would fetch (what a partial file holds already is not fetched
// again): after the patch when the patch fetches fewer still, instead of it otherwise.
// Returns the bytes that will cross the wire: those of the first way of each object,
// none for one that an earlier run finished.
std::uint64_t choose_ways(Plan& plan, const DownloadsListing& listing) {
    std::uint64_t wire = 0;
    for (std::size_t i = 0; i < plan.objects.size(); ++i) {
        ObjectToFetch& o = plan.objects[i];
        if (listing.size_of(o.sha256) == o.size) continue;  // most likely finished: checked when built
        std::optional<std::uint64_t> part = listing.size_of(partial_name(o.sha256));
        std::uint64_t rest = o.size - (part && *part <= o.size ? *part : 0);
        const std::optional<ObjectRef>& compressed = plan.first_use[i]->zstd;
        if (compressed && compressed->size < rest) o.compressed = compressed;
        // A patch that would fetch more than the whole compressed form is no saving.
        if (o.patch && o.compressed && o.compressed->size <= o.patch->plan.fetch_bytes) o.patch.reset();
        wire += o.patch ? o.patch->plan.fetch_bytes : o.compressed ? o.compressed->size : o.size;
    }
    return wire;
}

// The bar and the size told count bytes over the wire: what the player downloads.
void report_downloading(SharedStatus& status, const StageInput& input, const Plan& plan, std::uint64_t fetch) {
    std::string what = input.installed_version.empty() ? "Downloading Corvanthia " : "Downloading update ";
    set(status, [&](Status& s) {
        s.phase = Phase::Downloading;
        s.message = what + input.release_version + " (" + download_size_text(fetch) + ")…";
        s.bytes_done = 0;
        s.bytes_total = fetch;
        s.files_done = 0;
        s.files_total = plan.objects.size();
    });
}

void report_download_failure(SharedStatus& status, const cv::Error& failure) {
    set(status, [&](Status& s) {
        s.phase = Phase::Failed;
        // A failure of the disk names its file ("….part: No space left on device").
        s.message =
            "The download stopped: " + cv::text_with_path(failure) + ". Press Retry to continue where it left off.";
    });
}

}  // namespace

bool download_and_install(const StageInput& input, const ListedPaths& listed, Installed& next, HttpClient& client,
                          SharedStatus& status, const CancelFlag& cancel) {
    Plan plan = plan_of(input.fetch);
    if (cv::Done made = install::create_dirs(input.downloads_dir); !made.ok()) {
        report_download_failure(status, made.error());
        return false;
    }
    DownloadsListing listing(input.downloads_dir);
    clear_leftovers(plan, input, listing);
    // A disk too small for the update is told before an hour of downloading, not after.
    if (std::optional<Shortfall> lacking =
            lacking_room(plan, input.downloads_dir, input.game_dir, listing, input.fetch)) {
        set(status, [&](Status& s) {
            s.phase = Phase::Failed;
            s.message = shortfall_message(*lacking);
        });
        return false;
    }
    if (!plan_patches(plan, input, client, status, cancel)) return false;
    report_downloading(status, input, plan, choose_ways(plan, listing));
    std::optional<cv::Error> failure =
        download_objects(plan.objects, listing, client, input.downloads_dir, status, cancel);
    if (is_cancelled(cancel)) return false;
    if (failure) {
        report_download_failure(status, *failure);
        return false;
    }
    return install_entries(input, plan.uses, listed, next, client.settings().held_file_wait, status);
}

}  // namespace update
