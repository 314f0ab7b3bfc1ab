// What only POSIX shows: errno kinds, sessions, the environment, links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "child.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/process.h"
#include "temp_dir.h"
#include "expect_ok.h"

extern char** environ;

namespace {

using install::join;
using testing_util::TempDir;
using testing_util::write_file;

TEST(SystemError, GivesTheSystemTextAndTheKind) {
    struct Case { int code; cv::ErrorKind kind; };
    const Case cases[] = {{EACCES, cv::ErrorKind::Denied}, {EPERM, cv::ErrorKind::Denied},
                          {ETXTBSY, cv::ErrorKind::Denied}, {ENOENT, cv::ErrorKind::Other},
                          {ENOSPC, cv::ErrorKind::Other}, {EISDIR, cv::ErrorKind::Other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(install::system_error("x", c.code).kind, c.kind);
    }
    EXPECT_EQ(install::system_error("", ENOENT).text, "No such file or directory");
    EXPECT_EQ(install::system_error("renaming a", ENOENT).text, "renaming a: No such file or directory");
}

TEST(SystemError, CopyOntoARunningProgramIsDenied) {
    TempDir dir;
    ASSERT_OK(install::copy_file("/bin/sleep", dir / "game"));
    pid_t pid = 0;
    std::string program = dir / "game";
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    write_file(dir / "update", "new game");
    // The kernel refuses to write a running executable: the stage must see "close the game".
    auto copied = install::copy_file(dir / "update", dir / "game");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().kind, cv::ErrorKind::Denied) << copied.error().text;
}

TEST(Env, TellsUnsetFromEmpty) {
    ASSERT_EQ(setenv("CV_TEST_EMPTY", "", 1), 0);
    ASSERT_EQ(setenv("CV_TEST_VALUE", "a b", 1), 0);
    unsetenv("CV_TEST_UNSET");
    EXPECT_EQ(install::env("CV_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(install::env("CV_TEST_VALUE"), std::optional<std::string>("a b"));
    EXPECT_EQ(install::env("CV_TEST_UNSET"), std::nullopt);
}

TEST(CanonicalPath, ResolvesLinks) {
    TempDir dir;
    write_file(dir / "real", "x");
    std::filesystem::create_symlink(dir / "real", dir / "link");
    auto real = install::canonical_path(dir / "real");
    auto link = install::canonical_path(dir / "link");
    ASSERT_OK(real);
    ASSERT_OK(link);
    EXPECT_TRUE(install::same_file_path(real.value(), link.value()));
    // Linux names are case-sensitive: another spelling is another file.
    EXPECT_FALSE(install::same_file_path("/tmp/A", "/tmp/a"));
}

TEST(StartProcess, ExtraVariablesReplaceOursAndTheRestIsInherited) {
    TempDir dir;
    ASSERT_EQ(setenv("CV_KEEP", "kept", 1), 0);
    ASSERT_EQ(setenv("CV_ROOT", "old", 1), 0);
    auto started = install::start_process(
        {testing_child::self(), {testing_child::FLAG, dir / "report"}, {{"CV_ROOT", "/new root"}}, {}, 0},
        install::Wait::UntilExit);
    unsetenv("CV_KEEP");
    unsetenv("CV_ROOT");
    auto report = testing_child::report_of(started, dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->env["CV_ROOT"], "/new root");
    EXPECT_EQ(report->env["CV_KEEP"], "kept");
    EXPECT_EQ(report->env.size(), 2u);  // replaced, not added twice
}

TEST(StartProcess, AMissingProgramGivesTheSystemTextAlone) {
    auto missing = install::spawn_detached("/nonexistent/tarnel-player.exe", {}, "/");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "No such file or directory");
    auto not_on_path = install::run_tool("cv-no-such-tool", {});
    ASSERT_FALSE(not_on_path.ok());
    EXPECT_EQ(not_on_path.error().text, "No such file or directory");
}

// A file with the execute bit that is no program must fail to start: a shell that
// ran it instead would make a broken launcher update look like a good hand-over.
TEST(StartProcess, AFileThatIsNoProgramDoesNotStart) {
    TempDir dir;
    struct Case { const char* name; const char* bytes; };
    const Case cases[] = {{"text", "this is not a program\n"}, {"empty", ""}, {"wrong-platform.exe", "MZ\x90\0\3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = dir / c.name;
        write_file(program, c.bytes);
        ASSERT_OK(install::set_executable(program));
        auto detached = install::spawn_detached(program, {}, dir.path());
        ASSERT_FALSE(detached.ok());
        EXPECT_EQ(detached.error().text, "Exec format error");
        EXPECT_FALSE(install::run_tool(program, {}).ok());
    }
}

// Nothing of ours leaks into a started program: not the TLS connections of a
// download, not a file that happens to be open.
TEST(StartProcess, TheProgramInheritsNoDescriptorOfOurs) {
    TempDir dir;
    int inheritable = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
    ASSERT_GE(inheritable, 3);
    auto started = install::spawn_detached(testing_child::self(), {testing_child::FLAG, dir / "r"}, dir.path());
    ::close(inheritable);
    auto report = testing_child::report_of(started, dir / "r");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->open_fds, std::vector<int>{});
}

// A relative program path means the file seen from our working folder, even though
// the program is started in another one.
TEST(StartProcess, ARelativeProgramPathIsReadFromOurWorkingFolder) {
    TempDir dir;
    ASSERT_OK(install::create_dirs(dir / "Corvanthia/game"));
    ASSERT_OK(install::copy_file(testing_child::self(), dir / "Corvanthia/game/player"));
    auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto started = install::spawn_detached("Corvanthia/game/player", {testing_child::FLAG, dir / "r"},
                                           "Corvanthia/game");
    std::filesystem::current_path(here);
    auto report = testing_child::report_of(started, dir / "r");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->cwd, install::canonical_path(dir / "Corvanthia/game").value());
}

struct Stat { long parent = 0; long session = 0; };

// Fields 4 and 6 of /proc/<pid>/stat are the parent and the session; the command name
// may hold spaces, so the fields are counted after its closing parenthesis.
Stat parse_stat(const std::string& stat) {
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    Stat s;
    long group = 0;
    rest >> state >> s.parent >> group >> s.session;
    return s;
}

// A detached program is outside our session, so closing our terminal does not end it,
// and adopted by init (or a subreaper), so it is no child of ours that would wait as a
// zombie. A tool we wait for stays in our session, a child of ours.
TEST(Session, ADetachedProgramHasOneOfItsOwnAndAToolStaysInOurs) {
    TempDir dir;
    using Start = std::function<cv::Done(const std::vector<std::string>& args)>;
    struct Case { const char* name; Start start; bool detached; };
    const Case cases[] = {
        {"detached", [&](const auto& args) { return install::spawn_detached(testing_child::self(), args, dir.path()); },
         true},
        {"a tool", [&](const auto& args) { return install::run_tool(testing_child::self(), args); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        auto report = testing_child::report_of(c.start({testing_child::FLAG, path}), path);
        ASSERT_TRUE(report);
        ASSERT_FALSE(report->stat.empty());
        Stat stat = parse_stat(report->stat);
        EXPECT_EQ(stat.session != getsid(0), c.detached) << report->stat;
        EXPECT_EQ(stat.parent != getpid(), c.detached) << report->stat;
    }
}

TEST(InstallTree, NamesEveryPathUnderTheRootFromTheRealEnvironment) {
    ASSERT_EQ(setenv("LOCALAPPDATA", "/tmp/cv paths/Local", 1), 0);
    std::string root = join("/tmp/cv paths/Local", "Corvanthia");
    EXPECT_EQ(install::root(), root);
    EXPECT_EQ(install::game_dir(), join(root, "game"));
    EXPECT_EQ(install::downloads_dir(), join(root, "downloads"));
    EXPECT_EQ(install::state_file(), join(root, "state.json"));
    EXPECT_EQ(install::launcher_path(), join(join(root, "launcher"), "Corvanthia Launcher.exe"));
    // Read on every call: a changed environment changes the answer at once.
    ASSERT_EQ(setenv("LOCALAPPDATA", "/elsewhere", 1), 0);
    EXPECT_EQ(install::root(), join("/elsewhere", "Corvanthia"));
    unsetenv("LOCALAPPDATA");
}

}  // namespace
