// Shows a folder in the system's file browser (the "Open folder" button).
#pragma once

#include <string>

namespace launcher {

// Creates the folder with its parents, then starts the file browser on it without
// waiting. Both failures are ignored: the window shows nothing either way. Window thread.
void open_path(const std::string& path);

}  // namespace launcher
