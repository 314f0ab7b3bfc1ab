#include "install/handover.h"

#include "install/paths.h"
#include "install/process.h"

namespace install {

std::optional<std::string> old_launcher() {
    auto exe = executable_path();
    if (!exe.ok()) return std::nullopt;
    std::string name = file_name(exe.value());
    if (name.empty()) return std::nullopt;
    return join(parent_dir(exe.value()), name + ".old");
}

void remove_old_launcher() {
    if (auto old = old_launcher()) (void)remove_file(*old);
}

Done replace_self(const std::string& new_launcher) {
    auto exe = executable_path();
    if (!exe.ok()) return exe.error();
    const std::string& running = exe.value();
    auto old = old_launcher();
    if (!old) return Error{"no launcher path"};
    (void)remove_file(*old);
    // A running executable can be renamed (not overwritten) on both systems: move it
    // aside, then put the new file under its name.
    if (Done aside = rename_replace(running, *old); !aside.ok()) return aside;
    if (Done in_place = rename_replace(new_launcher, running); !in_place.ok()) {
        (void)rename_replace(*old, running);
        return in_place;
    }
    std::string folder = parent_dir(running);
    if (Done started = spawn_detached(running, {"--updated"}, folder.empty() ? "." : folder); !started.ok()) {
        (void)rename_replace(running, new_launcher);
        (void)rename_replace(*old, running);
        return started;
    }
    return cv::done();
}

bool is_installed_copy(const std::string& root) {
    auto exe = executable_path();
    if (!exe.ok()) return false;
    auto running = canonical_path(exe.value());
    auto installed = canonical_path(launcher_path_in(root));
    return running.ok() && installed.ok() && same_file_path(running.value(), installed.value());
}

}  // namespace install
