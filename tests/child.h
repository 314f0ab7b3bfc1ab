// Tests start this very test executable as a child program to see what a start
// gives it. Started as
//   <test exe> --cv-child REPORT [--wait-for FILE] ARGS...
// it waits (up to 30 s) for FILE to exist when asked, then writes REPORT with the
// lines "cwd=<working folder>", "arg=<each of ARGS>", "env:<NAME>=<value>" for each
// variable whose name starts with CV_, "stat=<contents of /proc/self/stat>" and
// "fd=<n>" for each open descriptor above 2, where /proc exists. REPORT appears whole (written beside it and renamed).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace testing_child {

inline constexpr const char* FLAG = "--cv-child";

// Started with no arguments while this variable names a file, the test program only
// appends a line with its working folder to that file and ends: so it can stand in for
// a program the launcher starts bare, such as the game.
inline constexpr const char* LOG_VARIABLE = "CV_TEST_CHILD_LOG";

// The lines of such a log (none when it does not exist).
std::vector<std::string> read_log(const std::string& path);

// Path of the running test executable.
std::string self();

// Another way to run as a child: when argv[1] equals flag, main runs mode instead of
// the tests and exits with what it returns. Register at static initialisation.
using ChildMode = int (*)(int argc, char** argv);
struct RegisterChildMode {
    RegisterChildMode(const char* flag, ChildMode mode);
};

// Runs the child when argv asks for it; returns its exit status, or none when argv
// is a normal test run.
std::optional<int> run_if_child(int argc, char** argv);

struct Report {
    std::string cwd;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string stat;
    std::vector<int> open_fds;  // descriptors above 2 that the program was given (POSIX)
};

// Waits until the report exists (up to timeout) and reads it.
std::optional<Report> read_report(const std::string& path,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The report of a child whose start returned started, read as read_report does. None
// when the start failed or no report came in time; the test then fails saying which.
std::optional<Report> report_of(const cv::Done& started, const std::string& path,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing_child
