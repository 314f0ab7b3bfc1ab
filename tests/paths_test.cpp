/*
 * Runs the path helpers of `install` over tables of inputs and wanted results. Most of them take
 * the separator as an argument, and `root_for` reads its variables through a lookup that `table`
 * builds from a map, so the Windows and POSIX rules are both tested whatever the machine and its
 * real environment. `extended_path` takes no separator, as its rules are those of Windows alone.
 * In the loops a SCOPED_TRACE prints the input or the wanted value of the row that failed.
 */
#include <gtest/gtest.h>

#include <map>

#include "install/paths.h"

namespace {

using install::join;
using install::root_for;

// An environment made of a table, so every rule is tested on every platform.
install::EnvLookup table(std::map<std::string, std::string> vars) {
    // The map is captured by value, so the lookup still works after `table` has returned. A
    // missing name gives nullopt and not an empty string, because `root_for` can treat the two
    // differently: on Windows rules an empty LOCALAPPDATA is used, while an absent one moves on to
    // USERPROFILE.
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// An empty path gets no separator: "" and "x" must give "x", since "/x" would turn a relative name
// into one at the root.
TEST(Join, AddsOneSeparatorOnlyWhereNeeded) {
    struct Case { const char* path; const char* name; char sep; const char* want; };
    const Case cases[] = {
        {"C:\\Users\\ann", "Corvanthia", '\\', "C:\\Users\\ann\\Corvanthia"},
        {"C:\\Users\\ann\\", "Corvanthia", '\\', "C:\\Users\\ann\\Corvanthia"},
        {"C:/Users/ann/", "Corvanthia", '\\', "C:/Users/ann/Corvanthia"},  // "/" separates on Windows too
        {"", "Corvanthia", '\\', "Corvanthia"},
        {"/home/ann", "Corvanthia", '/', "/home/ann/Corvanthia"},
        {"/home/ann/", "Corvanthia", '/', "/home/ann/Corvanthia"},
        {"/home/ann\\", "x", '/', "/home/ann\\/x"},  // a backslash is a name character on POSIX
        {"", "x", '/', "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.name);
        EXPECT_EQ(join(c.path, c.name, c.sep), c.want);
    }
}

TEST(JoinReleasePath, GivesOnePathForEverySpellingOfAReleaseFile) {
    const std::string base = install::join("game", "");
    // Built with `join` because `join_release_path` is given no separator here, so the wanted text
    // must not assume one.
    const std::string want = install::join(install::join("game", "a"), "b.txt");
    // Both slashes separate here, on every platform, while empty and "." parts are dropped. The
    // last spelling has the parts "a", ".", "", "b.txt" and "", which leaves "a" and "b.txt".
    for (const char* path : {"a/b.txt", "a\\b.txt", "a//b.txt", "a/./b.txt", "a/b.txt/", "a\\.\\\\b.txt\\"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(install::join_release_path("game", path), want);
    }
    EXPECT_EQ(install::join_release_path(base, "x"), install::join("game", "x"));
}

// LOCALAPPDATA wins over USERPROFILE, which needs AppData\Local added to it. With neither set, "."
// takes the place of the profile folder.
TEST(Root, FollowsTheEnvironmentOnWindowsRules) {
    struct Case { std::map<std::string, std::string> env; const char* want; };
    const Case cases[] = {
        {{{"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"}}, "C:\\Users\\ann\\AppData\\Local\\Corvanthia"},
        {{{"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local\\"}}, "C:\\Users\\ann\\AppData\\Local\\Corvanthia"},
        {{{"LOCALAPPDATA", "C:\\x"}, {"USERPROFILE", "D:\\Profiles\\bob"}}, "C:\\x\\Corvanthia"},
        {{{"USERPROFILE", "D:\\Profiles\\bob"}}, "D:\\Profiles\\bob\\AppData\\Local\\Corvanthia"},
        {{}, ".\\AppData\\Local\\Corvanthia"},
        // The POSIX fall-backs have no meaning on Windows.
        {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}}, ".\\AppData\\Local\\Corvanthia"},
        // Set but empty is set: the value is used as it is.
        {{{"LOCALAPPDATA", ""}}, "Corvanthia"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(root_for(table(c.env), '\\'), c.want);
    }
}

// The two Windows variables still come first with "/" as the separator, then XDG_DATA_HOME, then
// HOME with .local/share added. An empty XDG_DATA_HOME or HOME counts as unset, unlike an empty
// LOCALAPPDATA on Windows rules.
TEST(Root, FallsBackToXdgThenHomeOnPosix) {
    struct Case { std::map<std::string, std::string> env; const char* want; };
    const Case cases[] = {
        {{{"LOCALAPPDATA", "/tmp/lad"}, {"XDG_DATA_HOME", "/data"}}, "/tmp/lad/Corvanthia"},
        {{{"USERPROFILE", "/home/bob"}, {"XDG_DATA_HOME", "/data"}}, "/home/bob/AppData/Local/Corvanthia"},
        {{{"XDG_DATA_HOME", "/data/"}, {"HOME", "/home/ann"}}, "/data/Corvanthia"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.local/share/Corvanthia"},
        {{{"HOME", "/home/ann"}}, "/home/ann/.local/share/Corvanthia"},
        {{{"HOME", ""}}, "./Corvanthia"},
        {{}, "./Corvanthia"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(root_for(table(c.env), '/'), c.want);
    }
}

// The parent loses its last separator except at a root: "C:\game.exe" gives "C:\", because "C:"
// alone would mean the drive's working folder. Without a separator the parent is empty; after a
// trailing one the name is.
TEST(PathParts, SplitAtTheLastSeparator) {
    struct Case { const char* path; char sep; const char* parent; const char* name; };
    const Case cases[] = {
        {"C:\\Users\\ann\\Corvanthia Launcher.exe", '\\', "C:\\Users\\ann", "Corvanthia Launcher.exe"},
        {"C:\\game.exe", '\\', "C:\\", "game.exe"},
        {"C:/a/b", '\\', "C:/a", "b"},
        {"game.exe", '\\', "", "game.exe"},
        {"/opt/game", '/', "/opt", "game"},
        {"/game", '/', "/", "game"},
        {"dir/", '/', "dir", ""},
        {"a\\b", '/', "", "a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(install::parent_dir(c.path, c.sep), c.parent);
        EXPECT_EQ(install::file_name(c.path, c.sep), c.name);
    }
}

// On Windows a drive or a leading backslash is not enough alone: "C:x" depends on that drive's
// working folder and "\x" on the working drive. With "/" as the separator, "C:\x" is an ordinary
// relative name.
TEST(PathParts, TellAnAbsolutePathFromOneReadFromTheWorkingFolder) {
    struct Case { const char* path; char sep; bool absolute; };
    const Case cases[] = {
        {"C:\\Users\\ann", '\\', true},  {"c:/x", '\\', true},      {"\\\\server\\share", '\\', true},
        {"C:x", '\\', false},              {"\\x", '\\', false},       {"Corvanthia", '\\', false},
        {".\\AppData", '\\', false},      {"", '\\', false},           {"/home/ann", '/', true},
        {"Corvanthia", '/', false},         {"./x", '/', false},          {"C:\\x", '/', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(install::is_absolute(c.path, c.sep), c.absolute);
    }
}

// Beyond 260 characters Windows file calls take only the extended form, which the
// system reads as it stands: nothing may be left in it that only the short form resolves.
TEST(PathParts, GiveTheExtendedFormOfAFullWindowsPath) {
    // nullopt marks a path that is not full, which has no extended form. For a full one, "/"
    // becomes "\", and "." and ".." are worked out first: in "C:\a\.\b\..\c" the "." goes and ".."
    // takes "b" with it, leaving "C:\a\c" to follow the prefix.
    struct Case { const char* full; std::optional<std::string> extended; };
    const Case cases[] = {
        {"C:\\Users\\ann\\AppData", "\\\\?\\C:\\Users\\ann\\AppData"},
        {"c:/Users/ann//game/", "\\\\?\\c:\\Users\\ann\\game"},
        {"C:\\a\\.\\b\\..\\c", "\\\\?\\C:\\a\\c"},
        {"C:\\..\\..\\a", "\\\\?\\C:\\a"},  // ".." stops at the drive, as Windows reads it
        {"C:\\", "\\\\?\\C:\\"},
        {"C:\\a\\..", "\\\\?\\C:\\"},
        {"\\\\server\\share\\games\\x.pak", "\\\\?\\UNC\\server\\share\\games\\x.pak"},
        {"//server/share/a/../b", "\\\\?\\UNC\\server\\share\\b"},
        {"\\\\server\\share\\..\\..", "\\\\?\\UNC\\server\\share"},  // nor above the share
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},  // already extended: as it stands
        {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
        {"//./pipe/x", "//./pipe/x"},  // a device, however written: never a share named "."
        {"\\\\server", std::nullopt},  // a share without its name
        {"\\\\server\\..\\x", std::nullopt},
        {"C:a\\b", std::nullopt},  // relative to the drive's working folder
        {"\\a\\b", std::nullopt},  // relative to the working drive
        {"a\\b", std::nullopt},
        {"..\\a", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(install::extended_path(c.full), c.extended);
    }
}

}  // namespace
