#include "update/progress.h"

#include <algorithm>

#include "update/format.h"

namespace update {

Progress progress_of(const Status& s) {
    bool bytes = s.phase == Phase::Downloading && s.bytes_total != 0;
    bool files = s.phase == Phase::UpdatingLauncher || s.phase == Phase::Verifying || s.phase == Phase::Installing ||
                 (s.phase == Phase::Downloading && s.bytes_total == 0);
    Progress p;
    if (bytes) {
        p.shown = true;
        p.fraction = std::min(1.0f, static_cast<float>(s.bytes_done) / static_cast<float>(s.bytes_total));
        p.detail = size(s.bytes_done) + " of " + size(s.bytes_total) + " · " + size(whole_count(s.speed)) + "/s";
        if (s.speed > 1.0) {
            std::uint64_t left = s.bytes_done > s.bytes_total ? 0 : s.bytes_total - s.bytes_done;
            p.detail += " · " + time_left(static_cast<double>(left) / s.speed) + " left";
        }
    } else if (files) {
        p.shown = true;
        if (s.files_total != 0) {
            p.fraction = std::min(1.0f, static_cast<float>(s.files_done) / static_cast<float>(s.files_total));
            p.detail = std::to_string(s.files_done) + " of " + std::to_string(s.files_total) + " files";
        }
    }
    return p;
}

}  // namespace update
