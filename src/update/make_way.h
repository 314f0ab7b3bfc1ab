// Clearing the way for a game file when a release turns a file into a folder or a
// folder into a file ("data" becomes "data/x.pak", or the reverse). Only what the
// release no longer lists is removed. Runs on the update worker, during installation.
// ListedPaths, the release's paths by identity that tell whether a recorded file is
// still listed, is here too: the stage, the staging copies and a run's finish ask it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "update/installed.h"
#include "update/release.h"

namespace update {

// The path_identity of each path of a release, for telling whether a recorded file is
// still listed. Worked out at the first question: a run that finds no old file in the
// way and no record under another spelling, the usual case, never asks one.
class ListedPaths {
public:
    explicit ListedPaths(const std::vector<Entry>& entries) : entries_(entries) {}
    bool holds(const std::string& identity) const;

private:
    const std::vector<Entry>& entries_;
    mutable std::once_flag built_;
    mutable std::unordered_set<std::string> identities_;
};

// Removes what stands where the release file at path must go below game: a file in
// place of one of its folders, or a folder in place of the file. A file goes only
// when state records it and listed (the release's paths) does not hold it, and its
// record goes with it; a folder goes only once it is empty. Anything else stays, so
// installing the entry then fails as before. Returns whether anything was removed.
bool make_way(const std::string& game, std::string_view path, const ListedPaths& listed, Installed& state);

}  // namespace update
