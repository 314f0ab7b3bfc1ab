#include "install/process.h"

namespace install {

Done spawn_detached(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                    const std::vector<std::pair<std::string, std::string>>& extra_env) {
    return start_process({program, args, extra_env, working_dir, FLAG_DETACHED_PROCESS | FLAG_CREATE_NO_WINDOW},
                         Wait::No);
}

Done run_tool(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& extra_env) {
    return start_process({program, args, extra_env, {}, FLAG_CREATE_NO_WINDOW}, Wait::UntilExit);
}

}  // namespace install
