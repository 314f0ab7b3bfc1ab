// Shortcuts and the uninstall entry on Windows, through the system's own tools:
// PowerShell for the shortcuts, reg.exe for the entry, cmd.exe for the late removal.
#include "install/paths.h"
#include "install/process.h"
#include "install/self_install.h"
#include "site.h"

namespace install {
namespace {

constexpr const char* UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanthia";

constexpr const char* SHORTCUT_SCRIPT =
    "$w = New-Object -ComObject WScript.Shell; foreach ($dir in @([Environment]::GetFolderPath('Programs'), "
    "[Environment]::GetFolderPath('Desktop'))) { if (-not $dir) { continue }; $s = $w.CreateShortcut((Join-Path "
    "$dir 'Corvanthia.lnk')); $s.TargetPath = $env:CV_TARGET; $s.WorkingDirectory = $env:CV_DIR; $s.IconLocation "
    "= $env:CV_ICON; $s.Description = 'Corvanthia'; $s.Save() }";

constexpr const char* REMOVE_SHORTCUTS_SCRIPT =
    "foreach ($dir in @([Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath('Desktop'))) { if "
    "($dir) { Remove-Item -LiteralPath (Join-Path $dir 'Corvanthia.lnk') -ErrorAction SilentlyContinue } }";

constexpr const char* REMOVE_ROOT = "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%CV_ROOT%\"";

}  // namespace

void make_shortcuts(const std::string& target, const std::string& root) {
    std::string folder = parent_dir(target);
    (void)run_tool("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", SHORTCUT_SCRIPT},
                   {{"CV_TARGET", target}, {"CV_ICON", join(root, "icon.ico")}, {"CV_DIR", folder.empty() ? "." : folder}});
    const std::pair<const char*, std::string> rows[] = {
        {"DisplayName", "Corvanthia"},
        {"Publisher", "Corvanthia"},
        {"DisplayVersion", std::string(site::VERSION)},
        {"DisplayIcon", target},
        {"InstallLocation", root},
        {"UninstallString", "\"" + target + "\" --uninstall"},
    };
    for (const auto& [name, data] : rows) {
        (void)run_tool("reg.exe", {"add", UNINSTALL_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f"});
    }
    (void)run_tool("reg.exe", {"add", UNINSTALL_KEY, "/v", "NoModify", "/t", "REG_DWORD", "/d", "1", "/f"});
}

void remove_shortcuts() {
    (void)run_tool("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", REMOVE_SHORTCUTS_SCRIPT});
    (void)run_tool("reg.exe", {"delete", UNINSTALL_KEY, "/f"});
}

void remove_root_later(const std::string& root) {
    // cmd.exe takes everything after /c as its command and does not undo the C
    // runtime's quoting: with /s it drops exactly the outer pair of quotes around the
    // command, which then runs as written, its own quotes included.
    auto tmp = temp_dir();
    (void)start_process({"cmd.exe", {"/s", "/c", "\"" + std::string(REMOVE_ROOT) + "\""}, {{"CV_ROOT", root}},
                         tmp.ok() ? tmp.value() : std::string(), FLAG_CREATE_NO_WINDOW, true},
                        Wait::No);
}

}  // namespace install
