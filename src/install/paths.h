// Where everything lies on disk: the install root and the fixed names beneath it.
// The path functions only compute: they read the environment on every call, cache
// nothing and touch nothing on disk, so any thread may call them at any time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "install/platform.h"

namespace install {

inline constexpr std::string_view LAUNCHER_EXE = "Corvanthia Launcher.exe";
inline constexpr std::string_view GAME_CLIENT = "tarnel-player.exe";  // in the game folder
// In the root, written at every start: the emblem as an icon file for the Windows
// shortcuts and uninstall entry, and as a PNG for the POSIX desktop entries.
inline constexpr std::string_view ICON_FILE = "icon.ico";
inline constexpr std::string_view ICON_PNG = "icon.png";

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Appends sep and name, without a separator after an empty path or one that already
// ends in a separator ("\" or "/" on Windows, "/" on POSIX).
std::string join(std::string_view path, std::string_view name, char sep = SEP);

// The path before the last separator, keeping a root separator ("/x" gives "/",
// "C:\x" gives "C:\"); empty when there is no separator at all.
std::string parent_dir(std::string_view path, char sep = SEP);

// Whether path names a place without a working folder: "/x" on POSIX; "C:\x", "C:/x"
// or "\\server\x" on Windows (sep '\\').
bool is_absolute(std::string_view path, char sep = SEP);

// The extended form of a full Windows path, which file calls take at any length:
// "\\?\" before a drive path, "\\?\UNC\" before a share's server. That form is
// read as it stands, so this one is written with '\' only and without "." and ".."
// names ("..", as Windows reads it, never climbs above the drive or the share). A path
// in that form already, or a device's ("\\?\", "\\.\", also with '/'), stays as it is. None for a path that is not
// full (relative, "C:x", "\\x", a share without its name): make it full first.
std::optional<std::string> extended_path(std::string_view full);

// The part after the last separator; empty when the path ends in one.
std::string file_name(std::string_view path, char sep = SEP);

// The install root by the rules of the platform that sep names. Windows ('\'):
// LOCALAPPDATA as it is, else USERPROFILE (or ".") joined with AppData and Local.
// POSIX ('/'): the same two variables first, then XDG_DATA_HOME, then
// $HOME/.local/share, then ".". Then "Corvanthia" is joined on.
std::string root_for(const EnvLookup& lookup, char sep);

std::string root();           // root_for(env, SEP)
std::string game_dir();       // root\game
std::string downloads_dir();  // root\downloads
std::string state_file();     // root\state.json
std::string launcher_path();  // root\launcher\Corvanthia Launcher.exe

// The same names below a given root, for callers that fix the root once (an update
// run, the release tool's install into a chosen folder).
std::string game_dir_in(std::string_view root);
std::string downloads_dir_in(std::string_view root);
std::string state_file_in(std::string_view root);
std::string launcher_path_in(std::string_view root);

// Calls name(each name) of a release path, whose names "/" or "\" separate, leaving out
// empty and "." names: every spelling of one release file gives the same names.
template <class F>
void for_each_release_name(std::string_view release_path, F&& name) {
    while (!release_path.empty()) {
        std::size_t end = release_path.find_first_of("/\\");
        std::string_view component = release_path.substr(0, end);
        release_path.remove_prefix(end == std::string_view::npos ? release_path.size() : end + 1);
        if (!component.empty() && component != ".") name(component);
    }
}

// base joined with the names of a release path, which "/" or "\" separate, written
// with this platform's separator. Empty and "." names are dropped, so every spelling
// of one release file gives one path, and never one with a trailing separator.
std::string join_release_path(std::string_view base, std::string_view release_path);

}  // namespace install
