#include <gtest/gtest.h>

#include "child.h"
#include "install/platform.h"

int main(int argc, char** argv) {
    // UTF-8 arguments on every platform (Windows hands main the ANSI code page).
    std::vector<std::string> args = install::program_args(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(args.size());
    if (auto status = testing_child::run_if_child(count, pointers.data())) return *status;
    testing::InitGoogleTest(&count, pointers.data());
    return RUN_ALL_TESTS();
}
