// The stage's own pieces, without a server: the first failure of the download threads,
// when the install saves its state, and the speed it tells.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <optional>

#include "update/download_pool.h"
#include "update/install_entries.h"
#include "update/stage.h"

namespace {

TEST(FirstFailure, APoisonedRecordCountsAsAFailure) {
    update::FailureRecord record;
    EXPECT_EQ(update::first_failure(record), std::nullopt);
    update::keep_first(record, cv::Error{"http status: 404", cv::ErrorKind::Unreachable, ""});
    update::keep_first(record, cv::Error{"a later one"});
    auto first = update::first_failure(record);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "http status: 404");
    EXPECT_EQ(first->kind, cv::ErrorKind::Unreachable);  // the kind survives

    // A thread that threw while storing leaves the record poisoned: its object may be
    // missing, so installing must not start.
    update::FailureRecord poisoned;
    EXPECT_THROW(poisoned.with([](std::optional<cv::Error>&) { throw std::bad_alloc(); }), std::bad_alloc);
    auto failure = update::first_failure(poisoned);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, "a download thread failed");
}

// Saving keeps to every 500th entry while it is cheap, and to a tenth of the time
// once a save takes long.
TEST(SavePacer, SavesEveryFiveHundredEntriesButNeverMoreThanATenthOfTheTime) {
    using namespace std::chrono;
    update::SavePacer pacer;
    auto t = steady_clock::time_point{} + hours(1);
    EXPECT_TRUE(pacer.due(0, t));
    EXPECT_FALSE(pacer.due(1, t));
    pacer.saved(t, t + milliseconds(1));  // a cheap save
    EXPECT_TRUE(pacer.due(500, t + milliseconds(11)));
    EXPECT_FALSE(pacer.due(501, t + seconds(5)));
    pacer.saved(t + seconds(1), t + seconds(3));  // a save of 2 s
    EXPECT_FALSE(pacer.due(1000, t + seconds(22)));  // 19 s since: less than ten times 2 s
    EXPECT_FALSE(pacer.due(1500, t + seconds(22)));
    EXPECT_TRUE(pacer.due(2000, t + seconds(23)));
    EXPECT_FALSE(pacer.due(2001, t + seconds(60)));  // never between the 500s
}

TEST(Speedometer, AveragesOverFiveSecondsButKeepsTwoSamples) {
    using namespace std::chrono;
    update::Speedometer meter;
    auto t0 = steady_clock::now();
    EXPECT_EQ(meter.add(t0, 0), 0.0);  // one sample: no speed yet
    EXPECT_DOUBLE_EQ(meter.add(t0 + milliseconds(200), 1'000'000), 5'000'000.0);
    EXPECT_DOUBLE_EQ(meter.add(t0 + milliseconds(400), 2'000'000), 5'000'000.0);
    EXPECT_DOUBLE_EQ(meter.add(t0 + milliseconds(4800), 3'000'000), 3'000'000.0 / 4.8);
    // A long pause: older samples fall out and the speed drops to 0.
    EXPECT_EQ(meter.add(t0 + milliseconds(10000), 3'000'000), 0.0);
    // The two newest stay even when they are further apart than the window.
    EXPECT_DOUBLE_EQ(meter.add(t0 + milliseconds(20000), 4'000'000), 100'000.0);
    EXPECT_EQ(meter.add(t0 + milliseconds(20000), 5'000'000), 0.0);  // no time passed
}

}  // namespace
