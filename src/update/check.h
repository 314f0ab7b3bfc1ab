// The check of the game folder against a release: which of the release's files are
// missing or out of date, and whether the installed state already says all of it.
// The update worker runs it (run.cpp); out_of_date looks at the files on up to four
// threads, the worker's own among them, the others started and joined inside the call.
// It only looks: it never writes, moves or removes anything in the game folder, and
// never reads or writes the state file (the caller hands it the state it holds).
// Status is written only by a repair, and only from the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/platform.h"
#include "update/installed.h"
#include "update/release.h"
#include "update/status.h"

namespace update {

// The size test of a check reads this: the size of a regular file (after links), none
// for anything else or for nothing that could be read.
std::optional<std::uint64_t> regular_size(const Result<install::FileInfo>& info);

// The recorded files, looked at while the release is still on its way: for a large
// game the wait is long enough for much of a check's looking, on a core that would
// otherwise wait. In the state's order; a file is known by its record's path. What a
// look found stands for the file when out_of_date comes to it, even if it has changed
// since. Made on the update worker's thread; out_of_date's threads only read it.
class EarlyLooks {
public:
    struct Look {
        const std::string* path;  // the record's own path
        bool looked = false;
        std::optional<std::uint64_t> size;  // regular_size of the file
    };

    // Looks at the files below game of installed's plain paths, in order, until done()
    // says to stop (asked before the first look and every 256 after). installed must
    // outlive this.
    EarlyLooks(const Installed& installed, const std::string& game, const std::function<bool()>& done);

    // What was found of the file whose record has the path text path, if it was looked
    // at. at is where the caller's last question was answered: the next one is
    // usually the next file.
    const Look* of(const std::string& path, std::size_t& at) const;

private:
    std::vector<Look> looks_;
};

// What a check found: the entries whose file is missing or out of date, and whether
// the installed state records exactly the release's entries, each under its own path
// with its digest and size (then finishing the release changes nothing in it).
struct Findings {
    std::vector<Entry> fetch;  // in the release's order
    bool recorded_as_listed = false;
};

// Checks the files below game against entries. A check (repair false) trusts a file
// of the right size whose record (under the entry's path, or another spelling of it)
// names the entry's digest; a repair hashes every file of the right size, whatever
// its record says, telling Status how far it got (Verifying, files_done of
// files_total). early, when given, stands for the files it looked at. None when
// cancelled, with Status as the repair last set it.
std::optional<Findings> out_of_date(const std::vector<Entry>& entries, const HeldState& held, bool repair,
                                    const std::string& game, const EarlyLooks* early, SharedStatus& status,
                                    const CancelFlag& cancel);

// The order in which a repair hashes entries: the largest first, so that no thread is
// left with a large one at the end while the others wait; equal sizes keep the
// release's order. Indices into entries.
std::vector<std::size_t> largest_first(const std::vector<Entry>& entries);

}  // namespace update
