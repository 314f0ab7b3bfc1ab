// The game folder's staging copies: an object that several entries share is copied
// beside each destination but the last (".<sha256>.cvnew") and renamed over it. A kill
// during a copy leaves one behind, which nothing lists once the release stops naming
// its path; so before the copies are made, their places are noted in the downloads
// folder, and a run that finishes removes whatever the note names. Runs on the update
// worker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "update/make_way.h"
#include "update/release.h"

namespace update {

inline constexpr std::string_view STAGING_NOTE = "staging-copies";

// The staging copy's name for the object sha256 (64 hex digits), in its folder.
std::string staging_name(std::string_view sha256);

// The release path of the staging copy made for entry.
std::string staging_path(const Entry& entry);

// Adds paths (release paths below the game folder) to the note in downloads, keeping
// what it named. A failure is not told: the note only helps clear what a kill leaves.
void note_staging(const std::string& downloads, const std::vector<std::string>& paths);

// Removes every staging copy that the note in downloads names below game, then the
// note. A noted path that is not a staging copy's, or that the release lists, stays.
void clear_staging(const std::string& downloads, const std::string& game, const ListedPaths& listed);

}  // namespace update
