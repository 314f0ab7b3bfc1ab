// Installing the launcher on the machine: the per-user copy, its shortcuts and its
// uninstall entry, and removing all of it again. Runs on the start-up thread
// (install_self), on the window thread (uninstall) and, once the window is gone, on
// the main thread (remove_root_later).
#pragma once

#include <string>

#include "install/platform.h"

namespace install {

// Copies the running executable to launcher_path() (through a ".new" file beside it
// and a rename), then makes the shortcuts and the uninstall entry. Returns the
// installed path. When the rename fails but a launcher is installed already, that one
// stays and counts as installed. Fails only when the executable cannot be found or
// copied, or nothing is installed in the end.
Result<std::string> install_self();

// Removes the shortcuts and the uninstall entry now. Reports nothing.
void uninstall();

// Leaves a command that removes the whole install root about two seconds after it
// starts, and tries again a second apart while the root stays, for about half a
// minute. The launcher calls it as the last thing it does, once its window is gone:
// its own executable lies in the root, and a launcher still ending when the command
// runs (a loaded machine ends a window slowly) would keep it there, and with it, under
// Wine, whatever the command had not removed yet. Reports nothing.
void remove_root_later(const std::string& root);

// The platform's part. Shortcuts and registration never fail the install.
void make_shortcuts(const std::string& target, const std::string& root);
void remove_shortcuts();

}  // namespace install
