// Finding the one item a test goes on to look at, so that a missing item fails the test
// with its name instead of reading past the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <string>

namespace testing_util {

// A copy of the first item of items that match takes; when none does, the test fails
// naming what was looked for, and gets a default item.
template <std::ranges::input_range Items, class Match>
std::ranges::range_value_t<Items> find_one(Items&& items, Match match, const std::string& what) {
    auto found = std::ranges::find_if(items, match);
    if (found == std::ranges::end(items)) {
        ADD_FAILURE() << "found no " << what;
        return {};
    }
    return *found;
}

}  // namespace testing_util
