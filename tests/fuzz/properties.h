// Properties shared by the fuzz targets. A property that does not hold stops the run
// as a crash, so libFuzzer keeps the input that broke it.
#pragma once

#include <string_view>
#include <vector>

#include "update/release.h"

namespace fuzz {

// Prints what broke and traps when holds is false.
void check(bool holds, std::string_view what);

// For a path that the entry rules accept: joined to a root by the engine's own join,
// it names something strictly below that root, by lexical normalisation and by its
// components (none is "..", none names a drive, a device, a stream or a control
// character, and it is not absolute), and the join is the path's identity.
void check_accepted_path(std::string_view path);

// For a list that the list rules accept: every entry keeps the entry rules, and no two
// entries name one file or a file and its folder, whatever the case of their names.
void check_accepted_list(const std::vector<update::Entry>& entries);

}  // namespace fuzz
