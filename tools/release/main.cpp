/*
 * Hands the arguments after the program name to release::run and returns its status.
 */
#include <iostream>

#include "release_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return release::run(args, std::cout, std::cerr);
}
