#include "main/open_path.h"

#include "install/platform.h"

namespace launcher {

void open_path(const std::string& path) {
    (void)install::create_dirs(path);
    // No creation flags: the browser starts like any window program.
    (void)install::start_process({install::FILE_BROWSER, {path}, {}, {}, 0}, install::Wait::No);
}

}  // namespace launcher
