// The Windows command line of a start, by the Microsoft C runtime convention that the
// launcher, powershell.exe, reg.exe and explorer.exe read their arguments by. Pure, so
// it is built and tested on every platform; only the Win32 process start uses it.
#pragma once

#include <string>
#include <vector>

namespace install {

// One argument as the C runtime reads it back: quoted when empty or holding a space
// or tab; inside, a double quote gets a backslash, and a run of backslashes right
// before a double quote or before the closing quote is doubled.
std::string quote_argument(const std::string& argument);

// The program in double quotes, then each argument after one space.
std::string command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace install
