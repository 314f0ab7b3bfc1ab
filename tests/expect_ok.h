// Assertions on a Result that say, when they fail, what the failure was: its text with
// its path, and its kind.
#pragma once

#include <gtest/gtest.h>

#include "result.h"

namespace testing_util {

template <class T>
testing::AssertionResult is_ok(const cv::Result<T>& result) {
    if (result.ok()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << cv::text_with_path(result.error()) << " (kind "
                                       << static_cast<int>(result.error().kind) << ")";
}

}  // namespace testing_util

#define EXPECT_OK(result) EXPECT_TRUE(::testing_util::is_ok(result))
#define ASSERT_OK(result) ASSERT_TRUE(::testing_util::is_ok(result))
