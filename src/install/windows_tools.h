// The Windows tools' runs for shortcuts, the uninstall entry and the late removal of
// the install root, as plain records: built here on every platform (and tested
// everywhere), started by self_install_win32.cpp.
#pragma once

#include <string>
#include <vector>

#include "install/platform.h"

namespace install {

inline constexpr const char* UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanthia";

// powershell.exe for the two shortcuts, then reg.exe once for each value of the
// uninstall entry; each run without a console window and waited for.
std::vector<Command> registration_runs(const std::string& target, const std::string& root, const std::string& version);

// powershell.exe removing the shortcuts, then reg.exe deleting the uninstall entry.
std::vector<Command> unregistration_runs();

// cmd.exe removing the install root about 2 s later; not waited for. The root goes
// through the environment as CV_ROOT, never into the command text.
Command removal_run(const std::string& root, const std::string& temp_dir);

}  // namespace install
