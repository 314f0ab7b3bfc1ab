// Setting the process's environment from tests, the same way on both platforms (the
// launcher itself only reads it).
#pragma once

#include <optional>
#include <string>

namespace testing_util {

// Sets name to value, or removes it when value is none.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace testing_util
