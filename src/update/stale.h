// Files the release no longer lists: their records dropped, and the files removed when
// that cannot touch a listed file. Runs on the update worker, at a run's finish.
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "update/installed.h"
#include "update/make_way.h"
#include "update/release.h"

namespace update {

// Forgets every record of state whose path the release does not spell, and removes
// its file when the path is plain, names no listed path (listed) and is not the same
// file on disk as a listed file: on Windows one file answers to every spelling of its
// name (another letter case, the short 8.3 name), and no table of names knows them
// all. A record of a listed file under another spelling is forgotten only. Whether a
// record was dropped; an error when a listed file is gone after a removal all the
// same, which the run must not call up to date.
cv::Result<bool> drop_unlisted(Installed& state, const std::vector<Entry>& entries, const ListedPaths& listed,
                               const std::string& game);

}  // namespace update
