/*
 * Checks that `launcher::open_path` creates a missing folder and hands its path to the file
 * browser as a single argument, and that the browser is still called when the folder cannot be
 * created. Both tests put a shell script named `xdg-open` first on PATH, then compare the
 * arguments it wrote down with the path they asked for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "install/paths.h"
#include "main/open_path.h"
#include "temp_dir.h"

namespace {

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// A stand-in file browser, first on PATH, that writes down what it was given.
class FakeBrowser {
public:
    FakeBrowser() : old_path_(std::getenv("PATH")) {
        (void)install::create_dirs(dir_ / "bin");
        std::string script = install::join(dir_ / "bin", "xdg-open");
        // Written under another name and then renamed, so `seen()`, which waits for the file to
        // exist, cannot read it half written.
        write_file(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + (dir_ / "seen.tmp") + "\"\nmv \"" +
                               (dir_ / "seen.tmp") + "\" \"" + (dir_ / "seen") + "\"\n");
        chmod(script.c_str(), 0755);
        setenv("PATH", (dir_ / "bin" + ":" + old_path_).c_str(), 1);
    }
    ~FakeBrowser() { setenv("PATH", old_path_.c_str(), 1); }

    // What the browser received, once it has run: "count|arg|".
    std::string seen() const {
        for (int i = 0; i < 500 && !install::exists(dir_ / "seen"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file(dir_ / "seen");
    }

private:
    TempDir dir_;
    std::string old_path_;
};

TEST(OpenPath, CreatesTheFolderThenShowsIt) {
    FakeBrowser browser;
    TempDir dir;
    // The space would show a path split by a shell: the count would no longer be 1.
    std::string folder = install::join(dir / "Local with space", "Corvanthia");
    launcher::open_path(folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(browser.seen(), "1|" + folder + "|");
}

TEST(OpenPath, StillShowsWhatItCannotCreate) {
    FakeBrowser browser;
    TempDir dir;
    write_file(dir / "file", "x");
    std::string folder = install::join(dir / "file", "sub");
    launcher::open_path(folder);  // the failure is ignored
    EXPECT_EQ(browser.seen(), "1|" + folder + "|");
}

}  // namespace
