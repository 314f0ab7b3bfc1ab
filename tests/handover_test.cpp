#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child.h"
#include "install/handover.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/process.h"
#include "temp_dir.h"
#include "expect_ok.h"

namespace {

namespace fs = std::filesystem;
using install::join;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// Child: "--cv-replace-self NEW RESULT" hands over to NEW and writes the outcome.
const testing_child::RegisterChildMode replace_mode("--cv-replace-self", [](int argc, char** argv) {
    if (argc < 4) return 2;
    install::Done done = install::replace_self(argv[2]);
    write_file(argv[3], done.ok() ? "ok" : done.error().text);
    return 0;
});

// Child: "--cv-installed-copy ROOT RESULT" writes whether it runs as ROOT's launcher.
const testing_child::RegisterChildMode copy_mode("--cv-installed-copy", [](int argc, char** argv) {
    if (argc < 4) return 2;
    write_file(argv[3], install::is_installed_copy(argv[2]) ? "yes" : "no");
    return 0;
});

// The new launcher after a hand-over: reports how it was started.
const testing_child::RegisterChildMode updated_mode("--updated", [](int argc, char** argv) {
    auto report = install::env("CV_UPDATED_REPORT");
    if (!report) return 1;
    std::string text = "cwd=" + testing_util::utf8(fs::current_path()) + "\n";
    for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
    write_file(*report + ".tmp", text);
    fs::rename(*report + ".tmp", *report);
    return 0;
});

class HandOver : public testing::Test {
protected:
    TempDir dir;
    std::string running = dir / "Corvanthia Launcher.exe";  // E
    std::string staged = dir / "Corvanthia Launcher.exe.new";  // N
    std::string old = dir / "Corvanthia Launcher.exe.old";  // O

    void SetUp() override {
        ASSERT_OK(install::copy_file(testing_child::self(), running));
        original = read_file(running);
    }

    // Starts E, which calls replace_self(N), and returns what it wrote.
    std::string hand_over() {
        auto started = install::start_process({running,
                                               {"--cv-replace-self", staged, dir / "result"},
                                               {{"CV_UPDATED_REPORT", dir / "report"}},
                                               dir.path(),
                                               0},
                                              install::Wait::UntilExit);
        EXPECT_OK(started);
        return read_file(dir / "result");
    }

    std::string original;
};

TEST_F(HandOver, PutsTheNewLauncherInPlaceAndStartsIt) {
    ASSERT_OK(install::copy_file(testing_child::self(), staged));
    { std::ofstream(testing_util::fs_path(staged), std::ios::app) << "-- a newer build"; }  // tell the files apart
    std::string newer = read_file(staged);
    write_file(old, "left over from an earlier update");

    EXPECT_EQ(hand_over(), "ok");
    auto report = testing_child::read_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, std::vector<std::string>{"--updated"});
    EXPECT_TRUE(testing_util::same_place(report->cwd, dir.path())) << report->cwd;
    EXPECT_EQ(read_file(running), newer);
    EXPECT_EQ(read_file(old), original);
    EXPECT_FALSE(install::exists(staged));
}

TEST_F(HandOver, RollsBackWhenTheNewLauncherIsMissingOrCannotStart) {
    EXPECT_EQ(hand_over(), testing_util::missing_text(staged));
    EXPECT_EQ(read_file(running), original);
    EXPECT_FALSE(install::exists(old));

    // A broken or wrong-platform launcher, even one allowed to run: no shell may take
    // it for a script and call the hand-over a success.
    write_file(staged, "not a program");
    ASSERT_OK(install::set_executable(staged));
    // The system's words for a file it cannot run; the program is put back either way.
    std::string refused = hand_over();
    EXPECT_NE(refused, "ok");
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(read_file(running), original);
    EXPECT_EQ(read_file(staged), "not a program");
    EXPECT_FALSE(install::exists(old));
    EXPECT_FALSE(install::exists(dir / "report"));
}

TEST(OldLauncher, IsTheRunningExecutableWithOld) {
    EXPECT_EQ(install::old_launcher(), install::executable_path().value() + ".old");
}

TEST(IsInstalledCopy, ComparesTheRunningFileWithTheInstalledOne) {
    TempDir dir;
    std::string root = dir / "root";
    std::string installed = install::launcher_path_in(root);
    ASSERT_OK(install::create_dirs(install::parent_dir(installed)));
    ASSERT_OK(install::copy_file(testing_child::self(), installed));
    ASSERT_OK(install::copy_file(testing_child::self(), dir / "elsewhere.exe"));
    struct Case { std::string program; std::string root; const char* want; };
    std::vector<Case> cases = {
        {installed, root, "yes"},
        {dir / "elsewhere.exe", root, "no"},
        {installed, dir / "nothing installed here", "no"},
    };
    // A root reached through a link is the same root (Wine cannot make one).
    std::error_code no_links;
    fs::create_directory_symlink(testing_util::fs_path(root), testing_util::fs_path(dir / "link to root"), no_links);
    if (!no_links) {
        cases.push_back({join(join(dir / "link to root", "launcher"), "Corvanthia Launcher.exe"), root, "yes"});
        cases.push_back({installed, dir / "link to root", "yes"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " in " + c.root);
        fs::remove(dir / "result");
        ASSERT_OK(install::run_tool(c.program, {"--cv-installed-copy", c.root, dir / "result"}));
        EXPECT_EQ(read_file(dir / "result"), c.want);
    }
}

}  // namespace
