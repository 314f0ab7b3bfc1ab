#include <gtest/gtest.h>

#include "child.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/process.h"
#include "temp_dir.h"
#include "test_env.h"
#include "expect_ok.h"

namespace {

using testing_util::TempDir;
using testing_util::write_file;

TEST(SpawnDetached, PassesEveryArgumentExactlyAndDoesNotWait) {
    TempDir dir;
    ASSERT_OK(install::create_dirs(dir / "work dir"));
    const std::vector<std::string> args = {
        "plain", "", "with space", "with\ttab", "say \"hi\"", "C:\\Program Files\\Dir\\", "x\\\"", "Ünic Ω"};
    std::vector<std::string> child_args = {testing_child::FLAG, dir / "report", "--wait-for", dir / "go"};
    child_args.insert(child_args.end(), args.begin(), args.end());

    // The child waits for "go", which only appears after the start has returned: a
    // start that waited for its program would never return here.
    cv::Done started = install::spawn_detached(testing_child::self(), child_args, dir / "work dir");
    EXPECT_FALSE(install::exists(dir / "report"));
    write_file(dir / "go", "");

    auto report = testing_child::report_of(started, dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, args);
    EXPECT_TRUE(testing_util::same_place(report->cwd, dir / "work dir")) << report->cwd;
}

TEST(SpawnDetached, WithNoArgumentsStartsTheProgramWithNone) {
    TempDir dir;
    // Only the report path: the child sees no further arguments.
    auto report = testing_child::report_of(
        install::spawn_detached(testing_child::self(), {testing_child::FLAG, dir / "r"}, dir.path()), dir / "r");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->args.empty());
}

// A game installed deep below the drive: Windows starts no program by a path of 260
// characters or more, and takes no such working folder, so both go by their short names.
TEST(SpawnDetached, StartsAProgramThatLiesFarBelowTheDrive) {
    TempDir dir;
    const std::string deep = install::join(dir / std::string(120, 'a'), std::string(120, 'b'));
    ASSERT_OK(install::create_dirs(deep));
    const std::string program = install::join(deep, install::WINDOWS ? "child.exe" : "child");
    ASSERT_GT(program.size(), 260u);
    ASSERT_OK(install::copy_file(testing_child::self(), program));
    for (const std::string& path : {program, deep}) {
        const std::string startable = install::startable_path(path);
        if (install::WINDOWS) {
            EXPECT_LT(startable.size(), 260u) << startable;
        }
        auto a = install::file_info(startable);
        auto b = install::file_info(path);
        EXPECT_TRUE(a.ok() && b.ok() && install::same_file(a.value(), b.value())) << startable;
    }
    if (testing_util::under_wine()) {
        GTEST_SKIP() << "Wine starts no program whose long path passes 260 characters, even by its short name";
    }
    auto report = testing_child::report_of(
        install::spawn_detached(program, {testing_child::FLAG, dir / "report", "deep"}, deep), dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, std::vector<std::string>{"deep"});
    EXPECT_TRUE(testing_util::same_place(report->cwd, deep)) << report->cwd;
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
    TempDir dir;
    auto missing = install::spawn_detached(dir / "no-such-program.exe", {}, dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().text.empty());
    // The same program starts in the tests above, so only the missing working folder can make this
    // fail.
    auto bad_folder = install::spawn_detached(testing_child::self(), {testing_child::FLAG, dir / "r"}, dir / "missing");
    EXPECT_FALSE(bad_folder.ok());
    EXPECT_FALSE(install::exists(dir / "r"));
}

TEST(RunTool, WaitsForTheToolAndAddsItsEnvironment) {
    TempDir dir;
    cv::Done ran = install::run_tool(testing_child::self(), {testing_child::FLAG, dir / "report", "a b"},
                                     {{"CV_TARGET", "C:\\x y\\Corvanthia Launcher.exe"}, {"CV_DIR", "100% \"q\" & |"}});
    // Waited: the report is there the moment the call returns.
    auto report = testing_child::report_of(ran, dir / "report", std::chrono::milliseconds(0));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, std::vector<std::string>{"a b"});
    EXPECT_EQ(report->env["CV_TARGET"], "C:\\x y\\Corvanthia Launcher.exe");
    EXPECT_EQ(report->env["CV_DIR"], "100% \"q\" & |");
}

}  // namespace
