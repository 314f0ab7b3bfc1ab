// The install of a stage's entries, once every object is in the downloads folder: each
// moved (its last use) or copied into the game folder in the release's order, recorded
// in the run's working state, and the state saved on the way so that a run that stops
// half way leaves one that names what is in place and vouches for nothing else. Runs on
// the update worker, after the download threads have ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

#include "update/installed.h"
#include "update/make_way.h"
#include "update/stage.h"
#include "update/status.h"

namespace update {

inline constexpr std::size_t SAVE_EVERY = 500;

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

// Moves or copies each downloaded object of input.fetch into its entries' places,
// uses counting the entries of each object; records each in next. False when an entry
// could not be installed, with Status telling why.
bool install_entries(const StageInput& input, std::map<Digest, std::size_t>& uses, const ListedPaths& listed,
                     Installed& next, std::chrono::milliseconds held_file_wait, SharedStatus& status);

}  // namespace update
