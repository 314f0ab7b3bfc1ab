// Patches: an object built in the downloads folder from the chunks that an older
// version of its file already holds, and byte ranges of the object on the site for the
// rest. The object is built in order as a partial file, exactly as a download writes
// one, so that either way may resume what the other left, and it is checked whole
// before it counts. Runs on the update worker (planning) and the download threads
// (building, each its own object).
#pragma once

#include <optional>
#include <string>

#include "update/download.h"
#include "update/patch_plan.h"
#include "update/release.h"

namespace update {

// How one object is to be built from an old file.
struct Patch {
    std::string old_file;  // where the copies come from
    PatchPlan plan;
};

// The patch for the object of entry (which names its chunk index) from the file at
// old_file: fetches the index into downloads (its bytes counted in fetched), checks it
// against the entry, chunks the old file and plans. None, whatever the reason, when
// the object is better fetched whole: no usable index, an old file that cannot be read,
// or more than three quarters of the bytes to fetch anyway. A cancel also gives none.
std::optional<Patch> plan_object_patch(HttpClient& client, const std::string& downloads_dir, const Entry& entry,
                                       const std::string& old_file, ByteCounter& fetched, const CancelFlag& cancel);

// The way of building the object by patch: the plan's copies from the old file (counted
// in copied) and ranges of the object (in fetched), resuming its partial file. A link
// that fails is tried again; a server that refuses ranges, a fault before the first
// byte, or a plan that built the wrong bytes gives way to the next at once.
Way patch_way(HttpClient& client, const std::string& downloads_dir, const std::string& sha256, std::uint64_t size,
              const Patch& patch, ByteCounter& fetched, ByteCounter& copied, const CancelFlag& cancel);

// fetch_object for an object with a patch: builds it in downloads by the plan (copied
// chunks counted in copied, fetched bytes in fetched), resuming its partial file, with
// the attempts and pauses of a download. A copied chunk that does not hash as planned
// is fetched instead. A server that ignores ranges or answers another range, and any
// fault before the first byte is written, fall back to fetching the object whole.
Result<std::string> build_object(HttpClient& client, const std::string& downloads_dir, const std::string& sha256,
                                 std::uint64_t size, const Patch& patch, ByteCounter& fetched, ByteCounter& copied,
                                 const CancelFlag& cancel, const Known& known = {});

}  // namespace update
