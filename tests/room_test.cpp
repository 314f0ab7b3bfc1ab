// The room check of a stage, from the figures it gathers: what each disk must take.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "update/room.h"

namespace {

using update::FreeRoom;
using update::ObjectRoom;
using update::Shortfall;

// Decimal megabytes keep the table's sums easy to follow; the message test below counts 1,048,576
// bytes to a MB instead.
constexpr std::uint64_t MB = 1'000'000;

// The expected need is what is left to download of each object, plus the bytes of its copies, plus
// the single largest old file over all objects. On one disk that sum is held against the first
// free figure; on two, the downloads go against the first and the copies against the second.
TEST(RoomShortfall, CountsWhatEachDiskMustTake) {
    // In each row an object gives its size, the bytes already downloaded, the bytes of copies that
    // take new room, and the largest old file a copy replaces. No wanted value means the update
    // fits.
    struct Case {
        const char* name;
        std::vector<ObjectRoom> objects;
        FreeRoom free;
        std::optional<Shortfall> want;
    };
    // In "the largest old file counts once", downloads take 3 + 1 MB, copies 1 MB and the larger
    // old file 2 MB, so 7 MB. The 64-bit row must stop at the maximum: a wrapped sum would be
    // UINT64_MAX - 2 and seem to fit.
    const Case cases[] = {
        {"fits", {{6 * MB, 0, 0, 0}}, {10 * MB, 10 * MB, true}, std::nullopt},
        {"exactly fits", {{6 * MB, 0, 0, 0}}, {6 * MB, 6 * MB, true}, std::nullopt},
        {"one byte short", {{6 * MB, 0, 0, 0}}, {6 * MB - 1, 6 * MB - 1, true}, Shortfall{6 * MB, 6 * MB - 1}},
        {"a partial file counts what it holds", {{6 * MB, 5 * MB, 0, 0}}, {1 * MB, 1 * MB, true}, std::nullopt},
        {"a finished object takes nothing", {{6 * MB, 6 * MB, 0, 0}}, {0, 0, true}, std::nullopt},
        {"a partial longer than its object takes nothing", {{6 * MB, 7 * MB, 0, 0}}, {0, 0, true}, std::nullopt},
        // One object for three new paths: downloaded once, copied whole for two of them.
        {"every copy counts", {{3 * MB, 0, 6 * MB, 0}}, {8 * MB, 8 * MB, true}, Shortfall{9 * MB, 8 * MB}},
        {"copies of a finished object count", {{3 * MB, 3 * MB, 6 * MB, 0}}, {5 * MB, 5 * MB, true},
         Shortfall{6 * MB, 5 * MB}},
        // Copies over old files of their size: only the one being made holds its old file beside it.
        {"copies over old files", {{3 * MB, 0, 0, 3 * MB}}, {6 * MB, 6 * MB, true}, std::nullopt},
        {"copies over old files, too little", {{3 * MB, 0, 0, 3 * MB}}, {6 * MB - 1, 6 * MB, true},
         Shortfall{6 * MB, 6 * MB - 1}},
        {"the largest old file counts once", {{3 * MB, 0, 1 * MB, 2 * MB}, {1 * MB, 0, 0, 1 * MB}}, {6 * MB, 6 * MB, true},
         Shortfall{7 * MB, 6 * MB}},
        // The game folder on another disk (moved and linked back) takes the copies alone.
        {"copies on the game's disk", {{3 * MB, 0, 6 * MB, 0}}, {3 * MB, 6 * MB, false}, std::nullopt},
        {"the game's disk too small", {{3 * MB, 0, 6 * MB, 0}}, {3 * MB, 5 * MB, false}, Shortfall{6 * MB, 5 * MB}},
        {"the downloads' disk too small", {{3 * MB, 0, 6 * MB, 0}}, {2 * MB, 9 * MB, false}, Shortfall{3 * MB, 2 * MB}},
        {"a disk that does not tell", {{6 * MB, 0, 54 * MB, 0}}, {std::nullopt, std::nullopt, true}, std::nullopt},
        {"sums past 64 bits", {{UINT64_MAX, 0, UINT64_MAX, 0}, {UINT64_MAX, 0, 0, 0}}, {UINT64_MAX - 1, 0, true},
         Shortfall{UINT64_MAX, UINT64_MAX - 1}},
        {"nothing to write", {}, {0, 0, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Shortfall> got = update::room_shortfall(c.objects, c.free);
        // ASSERT leaves the test here on a mismatch, so the block below never reads an empty want.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->needed, c.want->needed);
            EXPECT_EQ(got->free, c.want->free);
        }
    }
}

TEST(RoomShortfall, TheMessageNeverShowsMoreFreeThanThereIs) {
    struct Case { Shortfall lacking; const char* figures; };
    // Free room rounds down: 1,048,575 bytes are one short of 1.0 MB and show as 1023 KB, since
    // rounding up would make need and free look equal.
    const Case cases[] = {
        {{4'300'000, 4'194'304}, "it needs 4.1 MB and 4.0 MB is free"},
        {{2'000'000, 0}, "it needs 1.9 MB and 0 KB is free"},
        {{1'048'576, 1'048'575}, "it needs 1.0 MB and 1023 KB is free"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update::shortfall_message(c.lacking), std::string("There is not enough room on the disk for this "
                                                                    "update: ") +
                                                            c.figures + ". Make room, then press Retry.");
    }
}

}  // namespace
