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
Done spawn_detached(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                    const std::vector<std::pair<std::string, std::string>>& extra_env = {});

// Starts a program without a console window, as the launcher starts its tools
// (powershell.exe, reg.exe, through start_process), and waits until it ends; its exit
// status is not read. No launcher code calls it: it is the tests' way to run a child
// with those flags.
Done run_tool(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& extra_env = {});

}  // namespace install
