#include "update/check.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <numeric>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "install/paths.h"
#include "update/crypto.h"

namespace update {
namespace {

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
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(worth, 1, std::max<std::uint64_t>(1, std::min<std::uint64_t>(cores, files))));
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

}  // namespace

std::optional<std::uint64_t> regular_size(const Result<install::FileInfo>& info) {
    if (!info.ok() || !info.value().regular) return std::nullopt;
    return info.value().size;
}

EarlyLooks::EarlyLooks(const Installed& installed, const std::string& game, const std::function<bool()>& done) {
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

const EarlyLooks::Look* EarlyLooks::of(const std::string& path, std::size_t& at) const {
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

std::vector<std::size_t> largest_first(const std::vector<Entry>& entries) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });
    return order;
}

std::optional<Findings> out_of_date(const std::vector<Entry>& entries, const HeldState& held, bool repair,
                                    const std::string& game, const EarlyLooks* early, SharedStatus& status,
                                    const CancelFlag& cancel) {
    if (repair) {
        set(status, [&](Status& s) {
            s.phase = Phase::Verifying;
            s.message = "Checking every installed file…";
            s.files_total = entries.size();
        });
    }
    const Records records(held.installed);
    // A repair hashes in largest_first's order; a check takes the release's.
    std::vector<std::size_t> order;
    std::uint64_t bytes_to_hash = 0;
    if (repair) {
        order = largest_first(entries);
        for (const Entry& e : entries) bytes_to_hash += e.size;
    }
    const unsigned threads = looking_threads(entries.size(), bytes_to_hash);
    std::vector<FileLooker> lookers;
    lookers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) lookers.emplace_back(game);
    // Two bits of each entry, one byte each, so that threads write apart.
    constexpr char CURRENT = 1, AS_LISTED = 2;
    std::vector<char> found(entries.size(), 0);
    auto look = [&](std::size_t k, unsigned worker) {
        const std::size_t i = repair ? order[k] : k;
        const Entry& e = entries[i];
        FileLooker& looker = lookers[worker];
        const bool marked = held.as_listed_at(i);  // then there is no record of its own
        const FileRecord* exact = marked ? nullptr : records.exact(e.path, looker.cursor);
        bool as_listed = marked || (exact != nullptr && exact->first == e.sha256 && exact->second == e.size);
        // A file looked at early is known by its record: the same text names the same file.
        const EarlyLooks::Look* seen = exact != nullptr && early != nullptr ? early->of(e.path, looker.early) : nullptr;
        bool ok = (seen != nullptr ? seen->size : regular_size(looker.info_of(e.path))) == e.size;
        if (repair && ok) {
            auto digest = hash_file(install::join_release_path(game, e.path));
            ok = digest.ok() && Digest::of_hex(digest.value()) == e.sha256;
        } else if (ok && !marked) {
            const FileRecord* recorded = exact != nullptr ? exact : records.by_identity(e.path);
            ok = recorded != nullptr && recorded->first == e.sha256;
        }
        found[i] = static_cast<char>((ok ? CURRENT : 0) | (as_listed ? AS_LISTED : 0));
    };
    auto report = [&](std::size_t done) {
        if (repair) set(status, [&](Status& s) { s.files_done = done; });
    };
    // A check takes its files a run at a time, so that each thread keeps to a folder;
    // a repair takes one file at a time, since one file may take long to hash.
    const std::size_t batch = repair ? 1 : 64;
    if (!look_at_each(entries.size(), threads, batch, cancel, look, report)) return std::nullopt;
    Findings findings;
    std::size_t as_listed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if ((found[i] & CURRENT) == 0) findings.fetch.push_back(entries[i]);
        if ((found[i] & AS_LISTED) != 0) ++as_listed;
    }
    // The release's paths are distinct, so as many exact records as the state holds
    // leave no record that the release does not spell.
    findings.recorded_as_listed = as_listed == entries.size() && held.records() == entries.size();
    return findings;
}

}  // namespace update
