// The plan of a patch: how to build a file's new object in order from the chunks that
// its old version already has on disk and byte ranges of the new object on the site.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "update/chunker.h"
#include "update/digits.h"

namespace update {

enum class StepKind {
    Copy,   // one chunk, read from the old file and checked against its SHA-256
    Fetch,  // one byte range of the new object, from the site
};

// One step of a plan; its bytes follow the previous step's in the new object.
struct PatchStep {
    StepKind kind = StepKind::Fetch;
    std::uint64_t at = 0;          // where its bytes go in the new object (a fetch asks for this range)
    std::uint64_t length = 0;      // bytes, never 0
    std::uint64_t old_offset = 0;  // Copy: where the chunk starts in the old file
    Digest sha256;                 // Copy: what those bytes must hash to; unknown for a Fetch
    bool operator==(const PatchStep&) const = default;
};

struct PatchPlan {
    std::vector<PatchStep> steps;   // end to end from offset 0; no two fetches side by side
    std::uint64_t fetch_bytes = 0;  // from the new object; the index object is not counted
    std::uint64_t copy_bytes = 0;   // from the old file
};

// The plan for the new file whose chunks (its index's) are new_chunks, from an old file
// whose chunks are old_chunks (the chunker's, with digests): each new chunk that the
// old file holds with the same SHA-256 and length is copied from any one place there,
// the rest is fetched, neighbouring fetches as one range. Old chunks without a digest
// are never copied. It never fetches more than the new file.
PatchPlan plan_patch(const std::vector<Chunk>& new_chunks, const std::vector<Chunk>& old_chunks);

// Whether building the object by plan is worth it rather than fetching it whole: false
// when more than three quarters of its file_size bytes would be fetched, or when the
// plan does not build exactly file_size bytes. Weighs the plan's bytes only: the index
// object, fetched to make the plan, is the caller's to add to what the run downloads.
bool worth_patching(const PatchPlan& plan, std::uint64_t file_size);

}  // namespace update
