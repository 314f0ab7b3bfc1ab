// The progress record that the update worker writes and the window copies each
// frame, and the cancel flag that the window sets. The worker is the only writer
// (through set); the window only takes copies (through snapshot).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "update/guarded.h"

namespace update {

// Where the worker stands; the numbers are stored and compared as they are.
enum class Phase : std::uint8_t {
    Checking = 0,          // fetching and checking the release; also the empty record
    UpdatingLauncher = 1,  // a newer launcher is being downloaded
    Verifying = 2,         // repair: every file is being hashed
    Downloading = 3,
    Installing = 4,
    UpToDate = 5,   // final: the game matches the release
    CloseGame = 6,  // final: a game file is in use
    Offline = 7,    // final: the release server could not be reached
    Failed = 8,     // final: any other failure
};

// "Checking", "UpdatingLauncher", ... as the enumerators are named.
std::string_view phase_name(Phase phase);

// Whether the run has ended (UpToDate, CloseGame, Offline, Failed).
bool is_final(Phase phase);

struct Status {
    std::string message;                 // the status line, in the run's exact words
    std::string notes;                   // release notes of the latest release
    std::optional<std::string> version;  // installed game version; none before any install
    std::optional<std::string> latest;   // latest release's version once the manifest is read
    std::uint64_t bytes_done = 0;        // never more than bytes_total
    std::uint64_t bytes_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    double speed = 0;  // bytes per second over the last few seconds
    Phase phase = Phase::Checking;

    bool operator==(const Status&) const = default;
};

using SharedStatus = Guarded<Status>;

// Applies change(Status&) under the lock; skipped silently when poisoned.
template <class F>
void set(SharedStatus& status, F&& change) {
    status.with(std::forward<F>(change));
}

// The window's copy for one frame: the empty record when poisoned.
inline Status snapshot(const SharedStatus& status) { return status.copy().value_or(Status{}); }

// Asks a worker and its download threads to stop. Set once, never cleared: each
// worker gets a fresh flag. Relaxed loads and stores suffice (a one-way signal).
using CancelFlag = std::atomic<bool>;

inline bool is_cancelled(const CancelFlag& cancel) { return cancel.load(std::memory_order_relaxed); }

// What work that the flag stopped ends with.
inline const cv::Error CANCELLED{"cancelled", cv::ErrorKind::Cancelled};

}  // namespace update
