// The compressed form of a file for the site (update/zstd_frames.h): each chunk of the
// file a zstd frame of its own, made on every core, so that a launcher may fetch it
// whole and decode it as it arrives. Runs on the release tool's thread and the
// threads it starts for one file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "update/chunker.h"
#include "update/release.h"

namespace release {

inline constexpr int DEFAULT_LEVEL = 19;
// A compressed form that saves less than this share of its file is not worth a second
// object on the site nor a second way for a launcher.
inline constexpr double MIN_SAVING = 0.03;

// Writes the frames of file (size bytes), one for each of chunks (cut from the file's
// start to its end; empty: one frame for the whole, which must then be at most
// CHUNK_MAX long), at level, to out. Returns out's SHA-256 and size, or none when it
// would save less than MIN_SAVING (out is then removed).
Result<std::optional<update::ObjectRef>> compress_file(const std::string& file, std::uint64_t size,
                                                       const std::vector<update::Chunk>& chunks, int level,
                                                       const std::string& out);

}  // namespace release
