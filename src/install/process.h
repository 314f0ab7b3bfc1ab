// The kinds of program start the launcher makes. Every start goes through
// start_process of the platform layer with the flags of its kind; any thread may call.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "install/platform.h"

namespace install {

// Starts a program that outlives the launcher: detached, no console, never waited for
// (on POSIX: its own session). The failure carries the system's text alone.
Done spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir,
                    const std::vector<std::pair<std::string, std::string>>& extra_env = {});

// Runs a tool for one task (powershell.exe, reg.exe) without a console window and
// waits until it ends. Its exit status is not read and a failure to start it is
// returned only so that tests can see it; the launcher's callers ignore it.
Done run_tool(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& extra_env = {});

}  // namespace install
