/*
 * Turns a Phase into its name and tells from its numeric value whether it is final.
 */
#include "update/status.h"

namespace update {

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::Checking: return "Checking";
        case Phase::UpdatingLauncher: return "UpdatingLauncher";
        case Phase::Verifying: return "Verifying";
        case Phase::Downloading: return "Downloading";
        case Phase::Installing: return "Installing";
        case Phase::UpToDate: return "UpToDate";
        case Phase::CloseGame: return "CloseGame";
        case Phase::Offline: return "Offline";
        case Phase::Failed: return "Failed";
    }
    return "Unknown";
}

// Depends on the order of Phase's enumerators: UpToDate and any value above it are final, so
// moving one across UpToDate changes the answer.
bool is_final(Phase phase) { return static_cast<std::uint8_t>(phase) >= static_cast<std::uint8_t>(Phase::UpToDate); }

}  // namespace update
