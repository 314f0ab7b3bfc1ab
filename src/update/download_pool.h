// The download threads of a stage: every object of a list fetched or built into the
// downloads folder, WORKER_COUNT at a time, while the calling thread (the update
// worker) samples the progress into Status every SAMPLE_INTERVAL and joins every
// thread before it returns. The threads share the work list and the first failure,
// each behind its own lock and held only for a look, a pop or a store, and atomic
// counters; no thread holds two locks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "update/downloads_folder.h"
#include "update/guarded.h"
#include "update/http.h"
#include "update/patch.h"
#include "update/status.h"

namespace update {

inline constexpr int WORKER_COUNT = 6;
inline constexpr std::chrono::milliseconds SAMPLE_INTERVAL{200};
inline constexpr std::chrono::milliseconds SPEED_WINDOW{5000};

// One object to bring into the downloads folder, and how.
struct ObjectToFetch {
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<Patch> patch;  // built from an old file's chunks, when that pays
    // Its compressed form, when that is fewer bytes than the object whole would fetch.
    std::optional<ObjectRef> compressed;
};

// Download speed over the last SPEED_WINDOW, from samples of the byte counter; never
// fewer than the 2 newest samples once 2 exist. Owned by one thread.
class Speedometer {
public:
    using Clock = std::chrono::steady_clock;
    // Adds a sample and returns the speed in bytes per second.
    double add(Clock::time_point now, std::uint64_t bytes);

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// The first download failure, shared by the download threads behind one lock.
using FailureRecord = Guarded<std::optional<cv::Error>>;

// Stores error unless a failure is stored already. Never throws: a store that fails
// leaves the record poisoned, which first_failure counts as a failure.
void keep_first(FailureRecord& record, const cv::Error& error) noexcept;

// What stops the stage after its downloads: the stored failure, or, when a thread left
// the record poisoned, a failure that says so, since that thread's object may be
// missing. None only when the record is sound and empty.
std::optional<cv::Error> first_failure(const FailureRecord& record);

// Brings every object into downloads, listing naming what the folder held at the start,
// telling Status how far it got. The failure that stops the stage, if any: a
// download's, a thread's, or objects that no thread got to.
std::optional<cv::Error> download_objects(const std::vector<ObjectToFetch>& objects, const DownloadsListing& listing,
                                          HttpClient& client, const std::string& downloads, SharedStatus& status,
                                          const CancelFlag& cancel);

}  // namespace update
