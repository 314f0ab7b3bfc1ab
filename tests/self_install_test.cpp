// The POSIX install flow for real, in a temporary profile: the installed copy, the
// desktop entries, a second install over a running copy, and the uninstall.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "child.h"
#include "install/handover.h"
#include "install/paths.h"
#include "install/self_install.h"
#include "temp_dir.h"
#include "expect_ok.h"

namespace {

namespace fs = std::filesystem;
using install::join;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// Reads the Exec line of a desktop entry back into its arguments: undoes the string
// escaping, then the quoting of the Exec key, as a desktop would.
std::vector<std::string> exec_arguments(const std::string& line) {
    // The two escaping layers come off in the reverse of the order they went on: string escaping
    // here, Exec quoting in the second loop. Four backslashes in the file become two in value and
    // then, inside quotes, one in the argument. A lone backslash passes through this loop
    // unchanged.
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
        value += line[i];
    }
    std::vector<std::string> args;
    std::string arg;
    // any remembers that a quote was seen, so "" still yields an empty argument, while a run of
    // plain spaces yields none.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Skipping to the next character keeps an escaped quote from ending the quoted part.
        // Outside quotes a backslash is an ordinary character.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            arg += value[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            arg += value[++i];
        } else if (c == ' ' && !quoted) {
            if (any || !arg.empty()) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
        }
    }
    // The last argument has no space after it to push it.
    if (any || !arg.empty()) args.push_back(arg);
    return args;
}

// Returns what follows each "Exec=" in file order. A missing entry reads as "" and gives an empty
// list.
std::vector<std::string> exec_lines(const std::string& entry) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(entry));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Exec=", 0) == 0) lines.push_back(line.substr(5));
    }
    return lines;
}

// The parameter is the profile folder relative to the temporary one. The members build on each
// other, so their order matters: dir must come before the paths made from it.
class SelfInstall : public testing::TestWithParam<const char*> {
protected:
    TempDir dir;
    std::string home = dir / "home";
    std::string local = join(dir.path(), GetParam());  // the profile, with spaces and quotes
    std::string root = join(local, "Corvanthia");
    std::string menu_entry = join(home, ".local/share/applications/corvanthia.desktop");
    // The folder is deliberately not "Desktop": the entry lands here only if the install reads
    // user-dirs.dirs, expands $HOME and copes with the space.
    std::string desktop_entry = join(home, "Desk top/corvanthia.desktop");

    void SetUp() override {
        fs::create_directories(join(home, ".config"));
        fs::create_directories(join(home, "Desk top"));
        write_file(join(home, ".config/user-dirs.dirs"), "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\n");
        setenv("HOME", home.c_str(), 1);
        setenv("LOCALAPPDATA", local.c_str(), 1);
        // Values inherited from the session would otherwise lead the install away from the
        // temporary home.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }
};

TEST_P(SelfInstall, InstallsTheCopyAndBothEntriesThenUninstallRemovesEverything) {
    auto installed = install::install_self();
    ASSERT_OK(installed);
    EXPECT_EQ(installed.value(), install::launcher_path());
    EXPECT_EQ(read_file(installed.value()), read_file(testing_child::self()));
    EXPECT_FALSE(install::exists(installed.value() + ".new"));
    for (const std::string& entry : {menu_entry, desktop_entry}) {
        SCOPED_TRACE(entry);
        auto lines = exec_lines(entry);
        // Has to be an ASSERT, since the lines below index both elements.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(exec_arguments(lines[0]), std::vector<std::string>{installed.value()});
        EXPECT_EQ(exec_arguments(lines[1]), (std::vector<std::string>{installed.value(), "--uninstall"}));
    }

    // Again, while the installed copy is there: replaced, entries rewritten.
    write_file(menu_entry, "stale");
    ASSERT_OK(install::install_self());
    // "stale" holds no Exec line, so a count of two proves the entry was written anew.
    EXPECT_EQ(exec_lines(menu_entry).size(), 2u);

    install::uninstall();
    EXPECT_FALSE(install::exists(menu_entry));
    EXPECT_FALSE(install::exists(desktop_entry));
    EXPECT_TRUE(install::exists(root));  // until the launcher's last step
    install::remove_root_later(root);
    // Fails if remove_root_later deletes at once instead of leaving the work for later.
    EXPECT_TRUE(install::exists(root));  // two seconds later
    // Polls for at most 100 times 100 ms, about ten seconds, and stops as soon as the folder is
    // gone.
    for (int i = 0; i < 100 && install::exists(root); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(install::exists(root));
    EXPECT_TRUE(install::exists(local));  // nothing beyond the install root
    EXPECT_TRUE(fs::is_directory(join(home, "Desk top")));
}

// A plain path, one with a space, and one with characters that are special in an Exec line. SetUp
// creates none of these folders, so the install has to make them, parents included.
INSTANTIATE_TEST_SUITE_P(Profiles, SelfInstall, testing::Values("Local", "Ann Lee/Local", "Ann \"Q\" $HOME `x` 100%/Local"));

TEST(SelfInstallOverAnInstalledCopy, KeepsItWhenItCannotBeReplaced) {
    TempDir dir;
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("LOCALAPPDATA", (dir / "Local").c_str(), 1);
    std::string target = install::launcher_path();
    fs::create_directories(install::parent_dir(target));
    write_file(target, "the launcher installed earlier");
    // The immutable attribute refuses the rename over it, as a running launcher does on Windows.
    if (std::system(("chattr +i '" + target + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
    auto installed = install::install_self();
    // Cleared before any assertion: a failing ASSERT_OK returns at once, and the temporary folder
    // could not be removed with an immutable file in it.
    std::system(("chattr -i '" + target + "'").c_str());
    ASSERT_OK(installed);
    // A refused replacement still counts as success, with the path of the older copy as the
    // result.
    EXPECT_EQ(installed.value(), target);
    EXPECT_EQ(read_file(target), "the launcher installed earlier");
    EXPECT_FALSE(install::exists(target + ".new"));  // the staging file is gone
    EXPECT_TRUE(install::exists(dir / "home/.local/share/applications/corvanthia.desktop"));  // entries rewritten
}

TEST(SelfInstallWithoutDesktop, MakesOnlyTheMenuEntry) {
    TempDir dir;
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("LOCALAPPDATA", (dir / "Local").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);  // no user-dirs.dirs: no desktop
    ASSERT_OK(install::install_self());
    EXPECT_TRUE(install::exists(dir / "data/applications/corvanthia.desktop"));
    // Nothing may fall back to HOME when the XDG variables are set; the folder is not even
    // created.
    EXPECT_FALSE(install::exists(dir / "home"));
    // The environment belongs to the whole process, so later tests would inherit these two.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(SelfInstallFailure, NamesTheSystemsReason) {
    TempDir dir;
    // With a regular file in the folder's place, creating anything below it fails with ENOTDIR,
    // whose system text is what the last line expects, with nothing added.
    write_file(dir / "Local", "a file where the profile folder should be");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("LOCALAPPDATA", (dir / "Local").c_str(), 1);
    auto installed = install::install_self();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().text, "Not a directory");
}

}  // namespace
