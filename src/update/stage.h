// The download and install stage of an update run: every distinct object downloaded
// once by WORKER_COUNT threads while the worker measures progress, then each entry
// moved or copied into the game folder and recorded. Runs on the update worker,
// which starts the download threads and joins them before it installs anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "update/guarded.h"
#include "update/http.h"
#include "update/installed.h"
#include "update/make_way.h"
#include "update/release.h"
#include "update/status.h"

namespace update {

inline constexpr int WORKER_COUNT = 6;
inline constexpr std::size_t SAVE_EVERY = 500;
inline constexpr std::chrono::milliseconds SAMPLE_INTERVAL{200};
inline constexpr std::chrono::milliseconds SPEED_WINDOW{5000};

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

// When the install saves the state on its way: at every SAVE_EVERY-th entry, unless
// the time since the last save is less than ten times what that save took. Saving
// names what is in place for a run that stops half way, but a large game's state takes
// long to write, and saving it every 500 entries made a first install of 462,000 files
// quadratic (some 20 GB written). A crash costs the entries installed since the last
// save: the next run's check finds them unrecorded and fetches them again. Owned by
// one thread.
class SavePacer {
public:
    using Clock = std::chrono::steady_clock;
    // Whether to save after entry i (from 0), at now.
    bool due(std::size_t i, Clock::time_point now) const;
    // A save ran from started to ended.
    void saved(Clock::time_point started, Clock::time_point ended);

private:
    std::optional<Clock::time_point> last_end_;
    Clock::duration last_cost_{0};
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

struct StageInput {
    std::vector<Entry> fetch;       // the entries to fetch, in the release's order
    std::string installed_version;  // empty: a first installation
    std::string release_version;
    std::string game_dir;
    std::string downloads_dir;
    std::string state_file;
};

// Downloads and installs input.fetch, recording each installed entry in next. Returns
// true when every entry is installed; false when the run must end, with Status
// telling why (or untouched after a cancel). listed holds the path_identity of every
// entry of the release: an old file in an entry's way goes only when it is not there.
bool download_and_install(const StageInput& input, const ListedPaths& listed, Installed& next, HttpClient& client,
                          SharedStatus& status, const CancelFlag& cancel);

}  // namespace update
