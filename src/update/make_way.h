// Clearing the way for a game file when a release turns a file into a folder or a
// folder into a file ("data" becomes "data/x.pak", or the reverse). Only what the
// release no longer lists is removed. Runs on the update worker, during installation.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "update/installed.h"

namespace update {

using PathSet = std::unordered_set<std::string>;  // path_identity of each path

// Removes what stands where the release file at path must go below game: a file in
// place of one of its folders, or a folder in place of the file. A file goes only
// when state records it and listed (the release's paths) does not hold it, and its
// record goes with it; a folder goes only once it is empty. Anything else stays, so
// installing the entry then fails as before. Returns whether anything was removed.
bool make_way(const std::string& game, std::string_view path, const PathSet& listed, Installed& state);

}  // namespace update
