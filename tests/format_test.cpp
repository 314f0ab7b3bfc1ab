/*
 * Checks how byte counts and durations become the short texts of update/format.h. Each test walks
 * a table of inputs and exact expected strings, mostly at the edges where a unit changes, a tie is
 * rounded or a number is cut. The checks don't stop at a failure, so one run reports every wrong
 * row, with its input named by the trace.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "update/format.h"

namespace {

// The unit is picked from the byte count before rounding, so 1048575 stays in KB and reads "1024
// KB" instead of moving up to "1.0 MB".
TEST(Size, PicksTheUnitAndRoundsTiesToEven) {
    struct Case { std::uint64_t bytes; const char* want; };
    const Case cases[] = {
        {0, "0 KB"},
        {511, "0 KB"},
        {512, "0 KB"},    // 0.5: tie to even
        {1536, "2 KB"},   // 1.5: tie to even
        {2560, "2 KB"},   // 2.5: tie to even
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1310720, "1.2 MB"},  // 1.25: tie to even
        {1363148, "1.3 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {1078110208, "1.00 GB"},  // 1.0040...
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(update::size(c.bytes), c.want);
    }
}

// The same units as size, but cut: a free figure is never shown above the truth.
TEST(SizeAtMost, CutsInsteadOfRounding) {
    struct Case { std::uint64_t bytes; const char* want; };
    // 1363148 / 1048576 is 1.29999..., which cuts to 1.2 although it rounds to 1.3.
    const Case cases[] = {
        {0, "0 KB"},
        {1023, "0 KB"},
        {1536, "1 KB"},
        {1048575, "1023 KB"},  // size says 1024 KB
        {1048576, "1.0 MB"},
        {4194304, "4.0 MB"},
        {4300000, "4.1 MB"},
        {1363148, "1.2 MB"},  // size says 1.3 MB
        {1073741823, "1023.9 MB"},
        {1073741824, "1.00 GB"},
        {1084479242, "1.00 GB"},  // 1.00999...
        {UINT64_MAX, "17179869183.99 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(update::size_at_most(c.bytes), c.want);
    }
}

TEST(TimeLeft, TruncatesAndShowsTwoUnits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double seconds; const char* want; };
    // Hours are the largest unit: 90061 = 25 * 3600 + 61, hence "25h 01m". Negative and NaN inputs
    // read as "0s".
    const Case cases[] = {
        {0, "0s"},
        {59.9, "59s"},
        {60, "1m 00s"},
        {65, "1m 05s"},
        {357.8, "5m 57s"},
        {3599, "59m 59s"},
        {3599.99, "59m 59s"},
        {3600, "1h 00m"},
        {3725, "1h 02m"},
        {90061, "25h 01m"},
        {-1, "0s"},
        {-inf, "0s"},
        {std::nan(""), "0s"},
        {1e300, "5124095576030431h 00m"},  // capped at 2^64-1 seconds
        {inf, "5124095576030431h 00m"},
        {18446744073709549568.0, "5124095576030430h 26m"},  // the largest double below 2^64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(update::time_left(c.seconds), c.want);
    }
}

TEST(DownloadSizeText, RoundsToMegabytesOrOneDecimalOfGigabytes) {
    struct Case { std::uint64_t bytes; const char* want; };
    // Small sizes, even 0, show as "1 MB"; 1.5 and 2.5 MB both tie to the even 2.
    const Case cases[] = {{0, "1 MB"}, {100, "1 MB"}, {1572864, "2 MB"}, {2621440, "2 MB"},
                          {1073741823, "1024 MB"}, {1073741824, "1.0 GB"}, {1234567890123, "1149.8 GB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(update::download_size_text(c.bytes), c.want);
    }
}

}  // namespace
