// The update run: the whole work of one update worker. It checks the signed release,
// hands over to a newer launcher when there is one, works out which game files are
// missing or out of date, has the stage download and install them, removes files the
// release no longer lists, records the state and reports the end. It tells the window
// everything through Status, and otherwise returns, except after a launcher
// hand-over, when it ends the whole process with status 0.
#pragma once

#include "update/settings.h"
#include "update/status.h"

namespace update {

// One check (repair false) or repair (true). Runs on its own worker thread; reads
// cancel at each step named for it and then returns leaving Status as it stood. Never
// throws: an exception from inside ends the run as Failed with its text.
void run(SharedStatus& status, bool repair, const CancelFlag& cancel, const Settings& settings = Settings{});

}  // namespace update
