// The progress of a run as a bar and a line of text, made from a copy of Status: the
// window and the release tool show the same figures. Pure; any thread.
#pragma once

#include <string>

#include "update/status.h"

namespace update {

struct Progress {
    bool shown = false;  // the phase has a progress bar
    float fraction = 0;  // 0 to 1
    // "1.2 MB of 3.0 MB · 512 KB/s · 5s left" while bytes are counted, "3 of 10 files"
    // while files are; empty when nothing is counted yet.
    std::string detail;
};

// Downloading counts bytes once their total is known; the launcher's update, a repair's
// hashing, installing and a download of unknown size count files. A time left shows
// only above 1 byte per second; a count past its total shows as the whole.
Progress progress_of(const Status& s);

}  // namespace update
