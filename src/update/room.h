// Whether the disk has room for what a stage will write, before anything is fetched:
// a pure reckoning from figures that the stage gathers. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update {

// What the stage writes for one object: the part of it that the downloads folder
// lacks yet, and a copy of the whole for each entry but the last that takes it (the
// last one gets the object itself, by a rename, which takes no room). Copies are made
// one at a time, each beside the old file it then replaces: the game folder grows by
// what each copy has beyond its old file, and for the copy being made, by the old file
// too until the copy is renamed over it.
struct ObjectRoom {
    std::uint64_t size = 0;
    std::uint64_t held = 0;          // of its bytes, in the downloads folder already (finished or partial)
    std::uint64_t copy_growth = 0;   // over its copies: what each has beyond the old file it replaces
    std::uint64_t copy_overlap = 0;  // the largest of its copies' old files, up to its size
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
