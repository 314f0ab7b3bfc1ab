/*
 * Sums what an update will write to the two folders, compares that with the free bytes and words
 * the first shortfall.
 */
#include "update/room.h"

#include <algorithm>

#include "update/format.h"

namespace update {
namespace {

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::optional<Shortfall> room_shortfall(const std::vector<ObjectRoom>& objects, const FreeRoom& free) {
    std::uint64_t downloads = 0, game = 0, overlap = 0;
    for (const ObjectRoom& o : objects) {
        // held may equal or pass size; the test then gives 0 where the unsigned subtraction would
        // wrap.
        downloads = add(downloads, o.held < o.size ? o.size - o.held : 0);
        game = add(game, o.copy_growth);
        overlap = std::max(overlap, o.copy_overlap);
    }
    // Only the largest overlap counts, since one copy is made at a time: growths 10 and 5 with
    // overlaps 30 and 20 need 45, not 65.
    game = add(game, overlap);
    if (free.same_disk) {
        std::uint64_t both = add(downloads, game);
        if (free.downloads && *free.downloads < both) return Shortfall{both, *free.downloads};
        return std::nullopt;
    }
    if (free.downloads && *free.downloads < downloads) return Shortfall{downloads, *free.downloads};
    if (free.game && *free.game < game) return Shortfall{game, *free.game};
    return std::nullopt;
}

std::string shortfall_message(const Shortfall& lacking) {
    return "There is not enough room on the disk for this update: it needs " + size(lacking.needed) + " and " +
           size_at_most(lacking.free) + " is free. Make room, then press Retry.";
}

}  // namespace update
