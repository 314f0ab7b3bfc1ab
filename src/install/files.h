// Whole-file reads and writes on top of the platform layer. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "install/platform.h"

namespace install {

// The whole file; the system's failure otherwise.
Result<std::string> read_file(const std::string& path);

// Creates or truncates path and writes bytes to it.
Done write_file(const std::string& path, std::string_view bytes);

// Writes path's sibling path + ".tmp" and renames it over path, so that a reader sees
// the old file or the new one, never half of one.
Done write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace install
