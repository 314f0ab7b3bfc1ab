// Shortcuts on POSIX desktops: freedesktop .desktop entries in the applications menu
// and on the desktop, with an "Uninstall" action that stands in for the uninstall
// entry of Windows.

#include <fstream>

#include "install/files.h"
#include "install/paths.h"
#include "install/process.h"
#include "install/self_install.h"

namespace install {
namespace {

constexpr const char* ENTRY = "corvanthia.desktop";

std::string home() { return env("HOME").value_or(""); }

std::string applications_dir() {
    auto data = env("XDG_DATA_HOME");
    std::string base = data && !data->empty() ? *data : join(join(home(), ".local"), "share");
    return join(base, "applications");
}

// The desktop folder as xdg-user-dir reports it (from user-dirs.dirs, $HOME standing
// for the home folder); none when it is not set or is the home folder itself.
std::optional<std::string> desktop_dir() {
    auto config = env("XDG_CONFIG_HOME");
    std::string base = config && !config->empty() ? *config : join(home(), ".config");
    std::ifstream file(join(base, "user-dirs.dirs"));
    std::string line;
    while (std::getline(file, line)) {
        const std::string key = "XDG_DESKTOP_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string dir = line.substr(key.size(), line.size() - key.size() - 1);
        if (dir.rfind("$HOME", 0) == 0) dir = home() + dir.substr(5);
        if (dir.empty() || dir == home() || dir == home() + "/") return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

// One argument of an Exec line: quoted, with the characters that the quoting reserves
// escaped, and "%" doubled so it is no field code.
std::string exec_argument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// A desktop entry's string value: backslashes, line breaks and tabs escaped.
std::string entry_value(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The entry reads as the file it writes, line by line.
// clang-format off
std::string entry_text(const std::string& target, const std::string& root) {
    std::string exec = exec_argument(target);
    std::string folder = parent_dir(target);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvanthia\n"
           "Comment=Corvanthia\n"
           "Exec=" + entry_value(exec) + "\n"
           "Path=" + entry_value(folder.empty() ? "." : folder) + "\n"
           "Icon=" + entry_value(join(root, ICON_PNG)) + "\n"
           "Terminal=false\n"
           "Categories=Game;\n"
           "Actions=Uninstall;\n"
           "\n"
           "[Desktop Action Uninstall]\n"
           "Name=Uninstall\n"
           "Exec=" + entry_value(exec + " --uninstall") + "\n";
}
// clang-format on

void write_entry(const std::string& dir, const std::string& text) {
    if (!create_dirs(dir).ok()) return;
    std::string path = join(dir, ENTRY);
    // Desktops run only entries marked executable from the desktop folder.
    (void)write_file_atomically(path, text, {.executable = true});
}

}  // namespace

void make_shortcuts(const std::string& target, const std::string& root) {
    std::string text = entry_text(target, root);
    write_entry(applications_dir(), text);
    if (auto desktop = desktop_dir()) write_entry(*desktop, text);
}

void remove_shortcuts() {
    (void)remove_file(join(applications_dir(), ENTRY));
    if (auto desktop = desktop_dir()) (void)remove_file(join(*desktop, ENTRY));
}

void remove_root_later(const std::string& root) {
    // The root comes through the environment, never spliced into the command text.
    std::string tmp = temp_dir().ok() ? temp_dir().value() : "/";
    // Tried again a second apart while the root stays, for about half a minute: a
    // loaded machine may hold the ending launcher's files past the first try.
    const char* script =
        "sleep 2; i=0; while [ -e \"$CV_ROOT\" ] && [ \"$i\" -lt 30 ]; do rm -rf -- \"$CV_ROOT\" 2>/dev/null || sleep "
        "1; "
        "i=$((i + 1)); done";
    (void)start_process({"/bin/sh", {"-c", script}, {{"CV_ROOT", root}}, tmp, FLAG_DETACHED_PROCESS}, Wait::No);
}

}  // namespace install
