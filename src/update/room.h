// Whether the disk has room for what a stage will write, before anything is fetched:
// a pure reckoning from figures that the stage gathers. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update {

// What the stage writes for one object: the part of it that the downloads folder
// lacks yet, and one copy of the whole for each entry but the last that takes it (the
// last one gets the object itself, by a rename, which takes no room).
struct ObjectRoom {
    std::uint64_t size = 0;
    std::uint64_t held = 0;    // of its bytes, in the downloads folder already (finished or partial)
    std::uint64_t copies = 0;  // staging copies in the game folder
};

// Free bytes on the disks of the two folders; none when the system would not tell.
struct FreeRoom {
    std::optional<std::uint64_t> downloads;
    std::optional<std::uint64_t> game;
    bool same_disk = true;  // both folders lie on one volume
};

// What a disk lacks: the bytes to be written there and the bytes free.
struct Shortfall {
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
};

// The first disk that cannot take what is written to it, or none when both can (or
// cannot tell: a failure to tell the room is no reason to stop). Sums that pass 64
// bits count as the largest count.
std::optional<Shortfall> room_shortfall(const std::vector<ObjectRoom>& objects, const FreeRoom& free);

// "There is not enough room on the disk for this update: it needs 4.1 MB and 4.0 MB
// is free. Make room, then press Retry." The free figure is never shown above the truth.
std::string shortfall_message(const Shortfall& lacking);

}  // namespace update
