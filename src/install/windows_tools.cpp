#include "install/windows_tools.h"

#include "install/paths.h"

namespace install {
namespace {

constexpr const char* SHORTCUT_SCRIPT =
    "$w = New-Object -ComObject WScript.Shell; foreach ($dir in @([Environment]::GetFolderPath('Programs'), "
    "[Environment]::GetFolderPath('Desktop'))) { if (-not $dir) { continue }; $s = $w.CreateShortcut((Join-Path "
    "$dir 'Corvanthia.lnk')); $s.TargetPath = $env:CV_TARGET; $s.WorkingDirectory = $env:CV_DIR; $s.IconLocation "
    "= $env:CV_ICON; $s.Description = 'Corvanthia'; $s.Save() }";

constexpr const char* REMOVE_SHORTCUTS_SCRIPT =
    "foreach ($dir in @([Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath('Desktop'))) { if "
    "($dir) { Remove-Item -LiteralPath (Join-Path $dir 'Corvanthia.lnk') -ErrorAction SilentlyContinue } }";

constexpr int REMOVAL_TRIES = 10;

// Two seconds' wait, then the removal, tried again three seconds apart while the root
// stays, REMOVAL_TRIES times at most (about half a minute): rmdir stops at the first
// file it cannot remove, and a loaded machine may hold the ending launcher's own
// executable past the first try. Each try after the first stands in the "if" of the
// one before, which takes the rest of the line, so the command ends once the root is
// gone and never removes a root made again in the meantime. Written out rather than a
// "for" loop, whose body Wine's cmd.exe ends at the first "&". cmd.exe takes at most
// 8,191 characters once %CV_ROOT% is expanded, 19 times here: roots of up to some 400
// characters fit.
std::string remove_root_command() {
    std::string command = "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%CV_ROOT%\"";
    for (int i = 1; i < REMOVAL_TRIES; ++i)
        command += " & if exist \"%CV_ROOT%\" ping -n 4 127.0.0.1 >nul & rmdir /s /q \"%CV_ROOT%\"";
    return command;
}

Command tool(const char* program, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    return {program, std::move(args), std::move(env), {}, FLAG_CREATE_NO_WINDOW};
}

}  // namespace

std::vector<Command> registration_runs(const std::string& target, const std::string& root, const std::string& version) {
    std::string folder = parent_dir(target, '\\');
    std::vector<Command> runs;
    runs.push_back(tool(
        "powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", SHORTCUT_SCRIPT},
        {{"CV_TARGET", target}, {"CV_ICON", join(root, ICON_FILE, '\\')}, {"CV_DIR", folder.empty() ? "." : folder}}));
    const std::pair<const char*, std::string> strings[] = {
        {"DisplayName", "Corvanthia"}, {"Publisher", "Corvanthia"},
        {"DisplayVersion", version},   {"DisplayIcon", target},
        {"InstallLocation", root},     {"UninstallString", "\"" + target + "\" --uninstall"},
    };
    for (const auto& [name, data] : strings) {
        runs.push_back(tool("reg.exe", {"add", UNINSTALL_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f"}));
    }
    runs.push_back(tool("reg.exe", {"add", UNINSTALL_KEY, "/v", "NoModify", "/t", "REG_DWORD", "/d", "1", "/f"}));
    return runs;
}

std::vector<Command> unregistration_runs() {
    return {tool("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", REMOVE_SHORTCUTS_SCRIPT}),
            tool("reg.exe", {"delete", UNINSTALL_KEY, "/f"})};
}

Command removal_run(const std::string& root, const std::string& temp_dir) {
    // cmd.exe takes everything after /c as its command and does not undo the C
    // runtime's quoting: with /s it drops exactly the outer pair of quotes around the
    // command, which then runs as written, its own quotes included.
    Command run{"cmd.exe",
                {"/s", "/c", "\"" + remove_root_command() + "\""},
                {{"CV_ROOT", root}},
                temp_dir,
                FLAG_CREATE_NO_WINDOW};
    run.verbatim = true;
    return run;
}

}  // namespace install
