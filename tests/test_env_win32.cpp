// The launcher reads its variables with GetEnvironmentVariableW: set them the same way.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "install/platform.h"
#include "test_env.h"

namespace testing_util {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(install::utf16(name).c_str(), value ? install::utf16(*value).c_str() : nullptr);
}

}  // namespace testing_util
