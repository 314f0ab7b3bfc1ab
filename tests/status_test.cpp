/*
 * Tests the status record that updating code changes through callbacks and a reader copies out
 * whole. Writers pass a function to set, which applies it to the shared record, and snapshot
 * returns a copy to compare. The cases cover the numeric phase values, partial changes, a callback
 * that throws, and several threads writing while another reads.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "update/status.h"

namespace {

using update::Phase;
using update::SharedStatus;
using update::Status;

TEST(Phase, KeepsItsStoredNumbers) {
    const std::pair<Phase, int> numbers[] = {
        {Phase::Checking, 0}, {Phase::UpdatingLauncher, 1}, {Phase::Verifying, 2},
        {Phase::Downloading, 3}, {Phase::Installing, 4}, {Phase::UpToDate, 5},
        {Phase::CloseGame, 6}, {Phase::Offline, 7}, {Phase::Failed, 8}};
    for (auto [phase, number] : numbers) {
        SCOPED_TRACE(update::phase_name(phase));
        EXPECT_EQ(static_cast<int>(phase), number);
        // Final phases are exactly those from 5 up: Installing (4) is still in progress, UpToDate
        // (5) is an end state. A new phase must respect this split.
        EXPECT_EQ(update::is_final(phase), number >= 5);
    }
    EXPECT_EQ(sizeof(Phase), 1u);
    EXPECT_EQ(Status{}.phase, Phase::Checking);
}

TEST(Set, ChangesOnlyWhatTheChangeWrites) {
    SharedStatus shared;
    update::set(shared, [](Status& s) {
        s.message = "Checking for updates…";
        s.version = "0.9";
        s.bytes_total = 10;
    });
    // The second change touches one field, so the values from the first must survive it.
    update::set(shared, [](Status& s) { s.phase = Phase::Downloading; });
    Status copy = update::snapshot(shared);
    EXPECT_EQ(copy.message, "Checking for updates…");
    EXPECT_EQ(copy.version, std::optional<std::string>("0.9"));
    EXPECT_EQ(copy.bytes_total, 10u);
    EXPECT_EQ(copy.phase, Phase::Downloading);
    EXPECT_EQ(copy.latest, std::nullopt);
}

TEST(Set, AChangeThatThrowsPoisonsTheRecordForGood) {
    SharedStatus shared;
    update::set(shared, [](Status& s) { s.message = "before"; });
    // The exception passes through set to the caller, after the callback has already overwritten
    // the message.
    EXPECT_THROW(update::set(shared,
                             [](Status& s) {
                                 s.message = "half";
                                 throw std::runtime_error("holder died");
                             }),
                 std::runtime_error);
    bool ran = false;
    update::set(shared, [&](Status& s) {  // skipped silently
        ran = true;
        s.phase = Phase::Failed;
    });
    EXPECT_FALSE(ran);
    // The window falls back to the empty record, never the half-made one.
    EXPECT_EQ(update::snapshot(shared), Status{});
}

TEST(Set, WritersAndAReaderNeverSeeATornRecord) {
    SharedStatus shared;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i) {
                update::set(shared, [](Status& s) {
                    // Adding one reads and then writes the field, so two overlapping callbacks
                    // could lose a count. The exact total below shows that they run one at a time.
                    ++s.files_done;
                    s.bytes_done = s.files_done * 3;  // must always change together
                });
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        Status copy = update::snapshot(shared);
        ASSERT_EQ(copy.bytes_done, copy.files_done * 3);
    }
    // All writers must finish before the total is read: 4 threads times 2000 changes gives 8000.
    for (auto& w : writers) w.join();
    EXPECT_EQ(update::snapshot(shared).files_done, 8000u);
}

}  // namespace
