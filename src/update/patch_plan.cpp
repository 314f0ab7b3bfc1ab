#include "update/patch_plan.h"

#include <algorithm>
#include <tuple>

namespace update {

namespace {

// Old chunks by digest, then length, then offset: a lookup finds the earliest of equal
// chunks, so the same inputs always give the same plan.
bool before(const Chunk* a, const Chunk* b) {
    return std::tie(a->sha256.bytes, a->length, a->offset) < std::tie(b->sha256.bytes, b->length, b->offset);
}

}  // namespace

PatchPlan plan_patch(const std::vector<Chunk>& new_chunks, const std::vector<Chunk>& old_chunks) {
    // Pointers, sorted: 8 bytes per chunk of an old file that may have hundreds of
    // thousands of them.
    std::vector<const Chunk*> old_sorted;
    old_sorted.reserve(old_chunks.size());
    for (const Chunk& chunk : old_chunks) {
        // Two unknown digests compare equal; they say nothing about the bytes.
        if (chunk.sha256.known) old_sorted.push_back(&chunk);
    }
    std::sort(old_sorted.begin(), old_sorted.end(), before);

    PatchPlan plan;
    std::uint64_t at = 0;
    for (const Chunk& chunk : new_chunks) {
        if (chunk.length == 0) continue;  // no step of its own: a range of no bytes cannot be asked for
        const Chunk* match = nullptr;
        if (chunk.sha256.known) {
            const Chunk probe{0, chunk.length, chunk.sha256};
            auto it = std::lower_bound(old_sorted.begin(), old_sorted.end(), &probe, before);
            if (it != old_sorted.end() && (*it)->sha256 == chunk.sha256 && (*it)->length == chunk.length) match = *it;
        }
        if (match != nullptr) {
            plan.steps.push_back(PatchStep{StepKind::Copy, at, chunk.length, match->offset, chunk.sha256});
            plan.copy_bytes += chunk.length;
        } else if (!plan.steps.empty() && plan.steps.back().kind == StepKind::Fetch) {
            plan.steps.back().length += chunk.length;
            plan.fetch_bytes += chunk.length;
        } else {
            plan.steps.push_back(PatchStep{StepKind::Fetch, at, chunk.length, 0, {}});
            plan.fetch_bytes += chunk.length;
        }
        at += chunk.length;
    }
    return plan;
}

bool worth_patching(const PatchPlan& plan, std::uint64_t file_size) {
    if (plan.fetch_bytes > file_size || plan.copy_bytes != file_size - plan.fetch_bytes) return false;
    // fetch_bytes <= 3/4 of file_size, without the product that could overflow.
    const std::uint64_t three_quarters = file_size / 4 * 3 + file_size % 4 * 3 / 4;
    return plan.fetch_bytes <= three_quarters;
}

}  // namespace update
