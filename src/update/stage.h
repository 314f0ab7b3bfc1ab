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
