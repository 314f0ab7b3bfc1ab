#include "install/self_install.h"

#include "install/files.h"
#include "install/paths.h"

namespace install {

Result<std::string> install_self() {
    auto exe = executable_path();
    if (!exe.ok()) return exe.error();
    std::string target = launcher_path();
    std::string folder = parent_dir(target);
    if (Done d = create_dirs(folder); !d.ok()) return d.error();
    std::string staging = join(folder, std::string(LAUNCHER_EXE) + ".new");
    if (Done c = copy_file(exe.value(), staging); !c.ok()) return c.error();
    if (Done r = rename_replace(staging, target); !r.ok()) {
        // An installed launcher that is running cannot be replaced: keep it.
        (void)remove_file(staging);
        if (!file_info(target).ok()) return r.error();
    }
    make_shortcuts(target, root());
    return target;
}

void uninstall() { remove_shortcuts(); }

}  // namespace install
