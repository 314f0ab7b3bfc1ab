/*
 * Checks how a status record becomes what a progress display shows. A table of records goes
 * through progress_of, and each row pins whether a bar is shown, how full it is and the text
 * beside it. The rows lean on the edges: zero totals, more bytes done than expected, and speeds
 * that are no use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "update/progress.h"

namespace {

using update::Phase;

TEST(Progress, ShowsBytesOrFilesAsThePhaseCounts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Phase phase;
        std::uint64_t done, total, files_done, files_total;
        double speed;
        bool shown;
        float fraction;
        const char* detail;
    };
    // In the first row 1'275'592'704 bytes remain; at 3'565'158 bytes a second that is 357.8
    // seconds, cut to 357 and written 5m 57s. Likewise 2048 bytes at 1.5 a second take 1365
    // seconds, 22m 45s.
    const Case cases[] = {
        {Phase::Downloading, 12'897'485, 1'288'490'189, 0, 9, 3'565'158, true, 12'897'485.0f / 1'288'490'189.0f,
         "12.3 MB of 1.20 GB · 3.4 MB/s · 5m 57s left"},
        {Phase::Downloading, 0, 2048, 0, 1, 1.0, true, 0.0f, "0 KB of 2 KB · 0 KB/s"},       // 1.0: no time left
        {Phase::Downloading, 0, 2048, 0, 1, 1.5, true, 0.0f, "0 KB of 2 KB · 0 KB/s · 22m 45s left"},
        {Phase::Downloading, 4096, 2048, 0, 1, 2048.0, true, 1.0f, "4 KB of 2 KB · 2 KB/s · 0s left"},  // capped at full
        {Phase::Downloading, 1024, 2048, 0, 1, nan, true, 0.5f, "1 KB of 2 KB · 0 KB/s"},
        {Phase::Downloading, 1024, 2048, 0, 1, -5.0, true, 0.5f, "1 KB of 2 KB · 0 KB/s"},
        {Phase::Downloading, 0, 0, 3, 12, 0, true, 0.25f, "3 of 12 files"},  // nothing to count in bytes
        {Phase::Downloading, 0, 0, 0, 0, 0, true, 0.0f, ""},
        {Phase::Installing, 0, 0, 3, 12, 0, true, 0.25f, "3 of 12 files"},
        {Phase::Verifying, 0, 0, 0, 0, 0, true, 0.0f, ""},
        {Phase::UpdatingLauncher, 0, 5'000'000, 0, 0, 0, true, 0.0f, ""},
        // No bar where nothing is counted, whatever the record holds.
        {Phase::Checking, 1024, 2048, 3, 12, 2048.0, false, 0.0f, ""},
        {Phase::UpToDate, 2048, 2048, 12, 12, 0, false, 0.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(update::phase_name(c.phase)) + ": " + c.detail);
        // A fresh record for each row, so no count or speed carries over from the row before.
        update::Status s;
        s.phase = c.phase;
        s.bytes_done = c.done;
        s.bytes_total = c.total;
        s.files_done = c.files_done;
        s.files_total = c.files_total;
        s.speed = c.speed;
        update::Progress p = update::progress_of(s);
        EXPECT_EQ(p.shown, c.shown);
        EXPECT_FLOAT_EQ(p.fraction, c.fraction);
        EXPECT_EQ(p.detail, c.detail);
    }
}

}  // namespace
