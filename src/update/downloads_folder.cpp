/*
 * Brings objects into the downloads folder and keeps a snapshot of its file names, so that most
 * questions about absent files need no disk access. build_in looks for a finished object first,
 * then runs the attempts of each way until one succeeds. close_partial and finish_partial close an
 * attempt: the look taken through the open handle is compared with a look by path before the
 * rename. Failures travel as Result values, while Then says separately whether the same way
 * deserves another try.
 */
#include "update/downloads_folder.h"

#include <algorithm>
#include <thread>

#include "install/paths.h"
#include "update/digits.h"

namespace update {

std::string object_file(std::string_view dir, std::string_view sha256) { return install::join(dir, sha256); }

std::string partial_file(std::string_view dir, std::string_view sha256) {
    return install::join(dir, partial_name(sha256));
}

std::string partial_name(std::string_view sha256) { return std::string(sha256) + std::string(PARTIAL_SUFFIX); }

std::string_view object_of(std::string_view name) {
    // Only 64 + 5 = 69 characters ending in ".part" are cut, so a doubled suffix (74) stays whole
    // and fails the length test below. The result points into the caller's characters and must not
    // outlive them.
    if (name.size() == 64 + PARTIAL_SUFFIX.size() && name.substr(64) == PARTIAL_SUFFIX) name = name.substr(0, 64);
    return name.size() == 64 && Digest::of_hex(name).known ? name : std::string_view();
}

DownloadsListing::DownloadsListing(const std::string& dir) : dir_(dir) {
    // A failed listing leaves names_ without a value, which means "unknown" and differs from an
    // empty set, which means "nothing there".
    if (auto names = install::list_dir(dir); names.ok()) {
        names_.emplace(std::make_move_iterator(names.value().begin()), std::make_move_iterator(names.value().end()));
    }
}

Known DownloadsListing::known(const std::string& sha256) const {
    Known known{.folder_exists = true};
    if (names_) {
        known.no_object = names_->count(sha256) == 0;
        known.no_partial = names_->count(partial_name(sha256)) == 0;
    }
    return known;
}

std::optional<std::uint64_t> DownloadsListing::size_of(const std::string& name) const {
    // The listing can prove a name absent but not still present, so a listed name's size comes
    // from the disk.
    if (names_ && names_->count(name) == 0) return std::nullopt;
    auto info = install::file_info(install::join(dir_, name));
    return info.ok() ? std::optional(info.value().size) : std::nullopt;
}

void DownloadsListing::remove_unless(const std::function<bool(std::string_view object)>& keep) {
    if (!names_) return;
    for (auto it = names_->begin(); it != names_->end();) {
        std::string_view object = object_of(*it);
        // Foreign names yield an empty object and stay. A name leaves the set only once its file
        // is gone, so a failed removal is still listed.
        if (!object.empty() && !keep(object) && install::remove_file(install::join(dir_, *it)).ok()) {
            it = names_->erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<std::string> finished_object(const std::string& dir, const std::string& sha256, std::uint64_t size,
                                           bool known_absent, ByteCounter& counted) {
    if (known_absent) return std::nullopt;
    std::string object = object_file(dir, sha256);
    // The cheap length test comes first, so a file of the wrong size is never hashed.
    if (auto info = install::file_info(object); info.ok() && info.value().size == size) {
        if (auto digest = hash_file(object); digest.ok() && digest.value() == sha256) {
            counted.fetch_add(size, std::memory_order_relaxed);
            return object;
        }
    }
    return std::nullopt;
}

Result<std::optional<install::FileInfo>> close_partial(install::File& part, bool transferred) {
    if (!transferred) {
        (void)part.close();
        return std::optional<install::FileInfo>();
    }
    // Taken before the close, since it needs the open handle.
    auto look = part.info();
    if (!look.ok()) return look.error();
    if (Done closed = part.close(); !closed.ok()) return closed.error();
    return std::optional(look.value());
}

Result<std::string> finish_partial(const std::string& dir, const std::string& sha256, std::uint64_t size, Sha256& sha,
                                   const std::optional<install::FileInfo>& hashed) {
    const std::string object = object_file(dir, sha256);
    const std::string partial = partial_file(dir, sha256);
    Result<std::string> digest = sha.finish();
    if (!digest.ok()) return digest.error();
    // Times of last write are not compared: Windows may set them when the handle closes.
    auto info = install::file_info(partial);
    bool untouched = info.ok() && hashed && info.value().id == hashed->id && info.value().size == hashed->size;
    // For a 1000-byte object, a 900-byte partial file is removed here even if untouched, so its
    // bytes are not built upon again.
    if (!untouched || info.value().size != size || digest.value() != sha256) {
        (void)install::remove_file(partial);
        return DAMAGED;
    }
    if (Done r = install::rename_replace(partial, object); !r.ok()) return r.error();
    return object;
}

Result<std::string> build_in(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
                             const std::vector<Way>& ways, ByteCounter& found, const CancelFlag& cancel,
                             const Known& known) {
    if (!known.folder_exists) {
        if (Done d = install::create_dirs(dir); !d.ok()) return d.error();
    }
    if (auto object = finished_object(dir, sha256, size, known.no_object, found)) return *object;
    const auto& pauses = client.settings().retry_pauses;
    Error last = DAMAGED;
    for (const Way& way : ways) {
        Then then = Then::TryAgain;
        std::chrono::milliseconds wait{0};
        int laters = 0;
        // k grows only on counted failures; capping it at ATTEMPTS keeps the pause index below
        // within 0 to 2.
        for (int k = 0; k < std::min(way.tries, ATTEMPTS) && then == Then::TryAgain;) {
            if (is_cancelled(cancel)) return CANCELLED;
            if (wait.count() > 0) std::this_thread::sleep_for(wait);
            then = Then::TryAgain;
            Result<std::string> got = way.attempt(k, then);
            if (got.ok()) return got;
            last = got.error();
            if (is_cancelled(cancel)) return CANCELLED;
            // A server that says "later" is busy, not broken: the same way again once
            // it said, a few times, without using up a try.
            if (last.later > 0 && laters < LATERS_MAX) {
                ++laters;
                // Overrides a NextWay from the attempt, which would end the loop. A sixth "later"
                // falls through and costs a try.
                then = Then::TryAgain;
                wait = std::chrono::seconds(last.later);
                continue;
            }
            ++k;
            wait = k < ATTEMPTS ? pauses[static_cast<std::size_t>(k - 1)] : std::chrono::milliseconds(0);
        }
        // A link that failed at every try fails every way the same.
        if (then == Then::TryAgain) return last;
    }
    return last;
}

}  // namespace update
