// Shortcuts and the uninstall entry on Windows, through the system's own tools:
// PowerShell for the shortcuts, reg.exe for the entry, cmd.exe for the late removal.
#include "install/self_install.h"
#include "install/windows_tools.h"
#include "site.h"

namespace install {

void make_shortcuts(const std::string& target, const std::string& root) {
    for (const Command& run : registration_runs(target, root, std::string(site::VERSION))) {
        (void)start_process(run, Wait::UntilExit);  // the outcome is never read
    }
}

void remove_shortcuts() {
    for (const Command& run : unregistration_runs()) (void)start_process(run, Wait::UntilExit);
}

void remove_root_later(const std::string& root) {
    auto tmp = temp_dir();
    (void)start_process(removal_run(root, tmp.ok() ? tmp.value() : std::string()), Wait::No);
}

}  // namespace install
