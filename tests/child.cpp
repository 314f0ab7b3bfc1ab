/*
 * Lets the test executable play both sides of a start. As the child, run_if_child picks what to
 * run from argv and the environment, or returns none so that the tests run. As the parent,
 * report_of takes the result of a start and polls through read_report until the child's file
 * appears. The sides share only that file, so the line prefixes written and parsed here must stay
 * in step.
 */
#include "child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "install/platform.h"
#include "temp_dir.h"

extern char** environ;

namespace testing_child {
namespace fs = std::filesystem;

std::string self() { return install::executable_path().value(); }

namespace {
// The map is built on first use, so static objects in other source files can register whatever
// order static initialisation takes.
std::map<std::string, ChildMode>& modes() {
    static std::map<std::string, ChildMode> registered;
    return registered;
}
}  // namespace

RegisterChildMode::RegisterChildMode(const char* flag, ChildMode mode) { modes()[flag] = mode; }

std::optional<int> run_if_child(int argc, char** argv) {
    if (argc == 1) {
        if (auto log = install::env(LOG_VARIABLE); log && !log->empty()) {
            std::ofstream(testing_util::fs_path(*log), std::ios::app) << testing_util::utf8(fs::current_path()) << "\n";
            return 0;
        }
    }
    if (argc >= 2) {
        auto it = modes().find(argv[1]);
        if (it != modes().end()) return it->second(argc, argv);
    }
    // The argc test comes first, so argv[1] and argv[2] exist when read; FLAG without a report
    // path counts as a normal run.
    if (argc < 3 || std::strcmp(argv[1], FLAG) != 0) return std::nullopt;
    std::string report = argv[2];
    int first = 3;
    // Waits at most 300 * 100 ms = 30 s, then goes on even if the file never came. With nothing
    // after --wait-for, argc is 4 and the word is reported as an ordinary argument.
    if (argc >= 5 && std::strcmp(argv[3], "--wait-for") == 0) {
        for (int i = 0; i < 300 && !fs::exists(argv[4]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first = 5;
    }
    std::ostringstream out;
    out << "cwd=" << testing_util::utf8(fs::current_path()) << "\n";
    for (int i = first; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "CV_", 3) == 0) out << "env:" << *e << "\n";
    }
    {
        // The block closes this stream before descriptors are listed; left open, it would be
        // reported as one the child was given.
        std::ifstream stat("/proc/self/stat");
        std::string line;
        if (std::getline(stat, line)) out << "stat=" << line << "\n";
    }
    // Before anything else of ours is opened: whatever is open now came with the start.
    std::error_code ec;
    std::vector<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) fds.push_back(std::stoi(entry.path().filename().string()));
    // The listing's own descriptor is among them; it is closed again by now.
    for (int fd : fds) {
        if (fd > 2 && fs::exists("/proc/self/fd/" + std::to_string(fd))) out << "fd=" << fd << "\n";
    }
    {
        std::ofstream file(testing_util::fs_path(report + ".tmp"), std::ios::binary);
        file << out.str();
    }
    // Readers poll for the final name, so the rename comes only after the block above has flushed
    // and closed the stream.
    fs::rename(testing_util::fs_path(report + ".tmp"), testing_util::fs_path(report));
    return 0;
}

std::vector<std::string> read_log(const std::string& path) {
    std::ifstream file(testing_util::fs_path(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::optional<Report> read_report(const std::string& path, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream file(path, std::ios::binary);
    Report report;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("cwd=", 0) == 0) report.cwd = line.substr(4);
        if (line.rfind("arg=", 0) == 0) report.args.push_back(line.substr(4));
        if (line.rfind("stat=", 0) == 0) report.stat = line.substr(5);
        if (line.rfind("fd=", 0) == 0) report.open_fds.push_back(std::stoi(line.substr(3)));
        if (line.rfind("env:", 0) == 0) {
            // Splits at the first '=', so a value may hold more of them: "env:CV_X=a=b" has eq = 8
            // and gives CV_X the value "a=b".
            std::size_t eq = line.find('=');
            report.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
    }
    return report;
}

std::optional<Report> report_of(const cv::Done& started, const std::string& path, std::chrono::milliseconds timeout) {
    if (!started.ok()) {
        ADD_FAILURE() << "the child did not start: " << cv::text_with_path(started.error());
        return std::nullopt;
    }
    auto report = read_report(path, timeout);
    if (!report) ADD_FAILURE() << "the child wrote no report to " << path << " within " << timeout.count() << " ms";
    return report;
}

}  // namespace testing_child
