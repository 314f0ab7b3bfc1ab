#include <gtest/gtest.h>

#include "child.h"

int main(int argc, char** argv) {
    if (auto status = testing_child::run_if_child(argc, argv)) return *status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
