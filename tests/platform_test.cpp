#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "child.h"

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "temp_dir.h"
#include "test_env.h"
#include "expect_ok.h"

namespace {

// A child that takes the lock at argv[2], says so by creating argv[3], and ends
// abruptly a moment later without releasing anything itself.
const testing_child::RegisterChildMode hold_lock_mode("--cv-hold-lock", [](int argc, char** argv) {
    if (argc != 4) return 2;
    auto lock = install::try_lock_file(argv[2]);
    if (!lock.ok() || !lock.value()) return 1;
    testing_util::write_file(argv[3], "locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::_Exit(0);
});

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// System texts as the player reads them, inside the launcher's own sentences.
TEST(SystemText, ReadsWithoutInsertsOrAFinalFullStop) {
    struct Case { const char* text; const char* tidy; };
    const Case cases[] = {
        {"Access is denied.\r\n", "Access is denied"},
        {"Bad EXE format for %1.\r\n", "Bad EXE format for the file"},
        {"%1 is not a valid Win32 application.", "The file is not a valid Win32 application"},
        {"Disk full.", "Disk full"},
        {"No space left on device", "No space left on device"},
        {"100% done", "100% done"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(install::tidy_system_text(c.text), c.tidy);
    }
    // The codes a run can meet (on Windows: not found, path not found, denied, shared,
    // disk full, not a program, name too long, damaged), as this system words them.
    for (int code : {2, 3, 5, 32, 112, 193, 206, 1392}) {
        std::string text = install::system_error_text(code);
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("%1"), std::string::npos);
        EXPECT_NE(text.back(), '.');
    }
}

TEST(RenameReplace, ReplacesAnExistingTargetInOneStep) {
    TempDir dir;
    write_file(dir / "new", "new bytes");
    write_file(dir / "target", "old bytes, longer than the new ones");
    ASSERT_OK(install::rename_replace(dir / "new", dir / "target"));
    EXPECT_EQ(read_file(dir / "target"), "new bytes");
    EXPECT_FALSE(install::exists(dir / "new"));

    auto missing = install::rename_replace(dir / "no such file", dir / "target");
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().text.empty());
    EXPECT_EQ(missing.error().kind, cv::ErrorKind::Other);
    EXPECT_EQ(read_file(dir / "target"), "new bytes");  // a failed rename changes nothing
}

TEST(CopyFile, ReplacesTheTargetAndKeepsTheSource) {
    TempDir dir;
    write_file(dir / "a", "abc");
    write_file(dir / "b", "something much longer than abc");
    ASSERT_OK(install::copy_file(dir / "a", dir / "b"));
    EXPECT_EQ(read_file(dir / "b"), "abc");
    EXPECT_EQ(read_file(dir / "a"), "abc");
    EXPECT_FALSE(install::copy_file(dir / "missing", dir / "c").ok());
    EXPECT_FALSE(install::exists(dir / "c"));
}

TEST(WriteFileAtomically, ReplacesTheFileOrLeavesNoTemporaryBehind) {
    TempDir dir;
    write_file(dir / "state.json", "old");
    ASSERT_OK(install::write_file_atomically(dir / "state.json", "new", {.temporary = dir / "state.part"}));
    EXPECT_EQ(read_file(dir / "state.json"), "new");
    EXPECT_FALSE(install::exists(dir / "state.part"));

    ASSERT_OK(install::write_file_atomically(dir / "entry", "run me", {.executable = true}));
    auto info = install::file_info(dir / "entry");
    ASSERT_OK(info);
    EXPECT_EQ(info.value().executable, !install::WINDOWS);  // Windows has no execute bit
    EXPECT_FALSE(install::exists(dir / "entry.tmp"));

    // A folder that is not empty stands in the way: the rename fails on every system,
    // and the written temporary file must not stay beside it.
    ASSERT_OK(install::create_dirs(dir / "taken/inside"));
    EXPECT_FALSE(install::write_file_atomically(dir / "taken", "bytes").ok());
    EXPECT_FALSE(install::exists(dir / "taken.tmp"));
    EXPECT_TRUE(install::exists(dir / "taken/inside"));
}

TEST(RemoveFile, DeletesAFileAndReportsAMissingOne) {
    TempDir dir;
    write_file(dir / "a", "x");
    ASSERT_OK(install::remove_file(dir / "a"));
    EXPECT_FALSE(install::exists(dir / "a"));
    EXPECT_FALSE(install::remove_file(dir / "a").ok());
}

TEST(CreateDirs, MakesEveryMissingParentAndAcceptsAnExistingFolder) {
    TempDir dir;
    std::string deep = install::join(install::join(dir / "a b", "c"), "d");
    ASSERT_OK(install::create_dirs(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_OK(install::create_dirs(deep));

    write_file(dir / "file", "x");  // a file where a folder must go
    EXPECT_FALSE(install::create_dirs(install::join(dir / "file", "sub")).ok());
}

TEST(FileLock, KeepsOutEveryOtherHolderUntilReleased) {
    TempDir dir;
    std::string path = dir / "update.lock";
    auto first = install::try_lock_file(path);
    ASSERT_OK(first);
    ASSERT_TRUE(first.value().has_value());
    // Another open of the same file, even in this process, must wait its turn.
    auto second = install::try_lock_file(path);
    ASSERT_OK(second);
    EXPECT_FALSE(second.value().has_value());
    first.value().reset();
    auto third = install::try_lock_file(path);
    ASSERT_OK(third);
    EXPECT_TRUE(third.value().has_value());

    auto nowhere = install::try_lock_file(install::join(dir / "missing", "update.lock"));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().path, install::join(dir / "missing", "update.lock"));
}

TEST(FileLock, IsReleasedWhenTheHoldingProcessEnds) {
    TempDir dir;
    std::string path = dir / "update.lock";
    std::string ready = dir / "ready";
    ASSERT_OK(install::start_process({testing_child::self(), {"--cv-hold-lock", path, ready}, {}, {}, 0}, install::Wait::No));
    for (int i = 0; i < 300 && !install::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(install::exists(ready));
    auto held = install::try_lock_file(path);
    ASSERT_OK(held);
    EXPECT_FALSE(held.value().has_value());  // the child has it
    bool got = false;
    for (int i = 0; i < 300 && !got; ++i) {
        auto again = install::try_lock_file(path);
        ASSERT_OK(again);
        got = again.value().has_value();
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(got);
}

TEST(ExecutablePath, NamesThisRunningProgram) {
    auto path = install::executable_path();
    ASSERT_OK(path);
    EXPECT_TRUE(install::exists(path.value()));
    EXPECT_NE(install::file_name(path.value()).find("install_tests"), std::string::npos) << path.value();
}

TEST(CanonicalPath, GivesOneFormForEveryWayToTheSameFile) {
    TempDir dir;
    ASSERT_OK(install::create_dirs(dir / "sub"));
    write_file(install::join(dir / "sub", "f.txt"), "x");
    auto direct = install::canonical_path(install::join(dir / "sub", "f.txt"));
    auto roundabout = install::canonical_path(
        install::join(install::join(install::join(install::join(dir.path(), "sub"), ".."), "sub"), "f.txt"));
    ASSERT_OK(direct);
    ASSERT_OK(roundabout);
    EXPECT_TRUE(install::same_file_path(direct.value(), roundabout.value()));
    EXPECT_FALSE(install::canonical_path(dir / "missing").ok());  // the file must exist
}

// A file held for a moment (a virus scanner) is replaced once it is free; one held
// for longer than the wait is reported as denied, and stays as it was.
TEST(RenameWhenFree, WaitsOutABriefHoldButNotALongOne) {
    TempDir dir;
    std::string held = dir / "game.pak";
    write_file(held, "old");
    auto scanner = std::make_unique<testing_util::FileHold>(held);
    if (!scanner->held()) GTEST_SKIP() << "no way to hold a file here";
    write_file(dir / "new", "new");
    std::thread brief([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scanner->release();
    });
    auto replaced = install::rename_when_free(dir / "new", held, std::chrono::seconds(5));
    brief.join();
    ASSERT_OK(replaced);
    EXPECT_EQ(testing_util::read_file(held), "new");

    testing_util::FileHold game(held);
    ASSERT_TRUE(game.held());
    write_file(dir / "newer", "newer");
    auto refused = install::rename_when_free(dir / "newer", held, std::chrono::milliseconds(300));
    game.release();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, cv::ErrorKind::Denied) << refused.error().text;
    EXPECT_EQ(testing_util::read_file(held), "new");
}

// Pages handed back are gone; the rest keep what was written, through a move too.
TEST(Pages, HandBackWholePagesBelowAnOffsetAndKeepTheRest) {
    constexpr std::size_t SIZE = 1 << 20;
    auto mapped = install::map_pages(SIZE);
    ASSERT_OK(mapped);
    install::Pages pages = std::move(mapped.value());
    ASSERT_EQ(pages.size(), SIZE);
    EXPECT_EQ(pages.data()[SIZE - 1], '\0');
    for (std::size_t i = 0; i < SIZE; ++i) pages.data()[i] = static_cast<char>(i * 7);
    auto intact_from = [&](std::size_t first) {
        for (std::size_t i = first; i < SIZE; ++i) {
            if (pages.data()[i] != static_cast<char>(i * 7)) return false;
        }
        return true;
    };
    pages.release_below(SIZE / 2 + 10);  // up to the page that holds the offset
    EXPECT_TRUE(intact_from(SIZE / 2 + 10));
    pages.release_below(100);  // behind what is gone already: nothing
    EXPECT_TRUE(intact_from(SIZE / 2 + 10));
    install::Pages moved;
    moved = std::move(pages);
    EXPECT_EQ(pages.data(), nullptr);
    EXPECT_EQ(moved.size(), SIZE);
    moved.release_below(SIZE - 1);
    EXPECT_EQ(moved.data()[SIZE - 1], static_cast<char>((SIZE - 1) * 7));

    auto none = install::map_pages(0);
    ASSERT_OK(none);
    EXPECT_EQ(none.value().size(), 0u);
}

// A name in an open folder tells what file_info tells of its whole path, links
// followed, whenever the file was made; Windows tells no id.
TEST(Folder, TellsOfEachNameWhatFileInfoTells) {
    TempDir dir;
    const std::string game = dir / "game";
    ASSERT_OK(install::create_dirs(install::join(game, "sub")));
    write_file(install::join(game, "asset.bin"), "12345");
    write_file(install::join(game, "empty"), "");
    auto folder = install::open_folder(game);
    ASSERT_OK(folder);

    struct Case { std::string name; bool found; bool regular; std::uint64_t size; };
    std::vector<Case> cases = {{"asset.bin", true, true, 5}, {"empty", true, true, 0}, {"sub", true, false, 0},
                               {"missing", false, false, 0},
                               {"ASSET.BIN", install::WINDOWS, true, 5}};  // Windows names ignore case
    // Links, where this system lets us make them (Windows asks for a privilege).
    std::error_code to_file, to_folder;
    std::filesystem::create_symlink(install::join(game, "asset.bin"), install::join(game, "to-asset"), to_file);
    std::filesystem::create_directory_symlink(install::join(game, "sub"), install::join(game, "to-sub"), to_folder);
    if (!to_file) cases.push_back({"to-asset", true, true, 5});
    if (!to_folder) cases.push_back({"to-sub", true, false, 0});
    EXPECT_TRUE(install::WINDOWS || (!to_file && !to_folder));

    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        auto info = folder.value().info(c.name.c_str());
        auto whole = install::file_info(install::join(game, c.name));
        ASSERT_EQ(info.ok(), c.found);
        ASSERT_EQ(whole.ok(), c.found);
        if (!c.found) return;
        EXPECT_EQ(info.value().regular, c.regular);
        EXPECT_EQ(info.value().folder, !c.regular);
        EXPECT_EQ(info.value().modified, whole.value().modified);
        if (c.regular) {
            EXPECT_EQ(info.value().size, c.size);
        }
        EXPECT_EQ(info.value().id, install::WINDOWS ? 0 : whole.value().id);
    };
    for (const Case& c : cases) check(c);
    // Made, and then grown, after the looks above.
    write_file(install::join(game, "later"), "made after the first look");
    check({"later", true, true, 25});
    write_file(install::join(game, "asset.bin"), "123456789");
    check({"asset.bin", true, true, 9});

    EXPECT_FALSE(install::open_folder(install::join(game, "asset.bin")).ok());
    EXPECT_FALSE(install::open_folder(install::join(game, "nowhere")).ok());
}

TEST(TempDir, IsAnExistingFolder) {
    auto tmp = install::temp_dir();
    ASSERT_OK(tmp);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.value())) << tmp.value();
}

}  // namespace
