// The self-update hand-over: the running launcher steps aside to a ".old" name, the
// new one takes its place and is started, and this process then ends. Runs on the
// update worker thread; is_installed_copy also on the start-up thread, which asks it
// before the launcher installs itself.
#pragma once

#include <optional>
#include <string>

#include "install/platform.h"

namespace install {

// The running executable's path with ".old" after its file name; none when that path
// is unavailable or has no file name.
std::optional<std::string> old_launcher();

// Deletes the ".old" launcher of an earlier hand-over; every failure is ignored.
void remove_old_launcher();

// Puts the launcher at new_launcher in the running executable's place and starts it
// with "--updated". On success the caller must end the process at once. On failure
// the running launcher's file is back in its place as far as the roll-back could
// manage, and the error says why.
Done replace_self(const std::string& new_launcher);

// Whether the running executable is the launcher installed below root (canonical
// paths, compared as the platform compares names). Every failure means no.
bool is_installed_copy(const std::string& root);

}  // namespace install
