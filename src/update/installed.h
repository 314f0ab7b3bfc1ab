// The installed-state file: which release is installed and, for every installed
// file, its SHA-256 and size. Read by the update worker and, through
// GameInstalledProbe, by the window thread; written only by the update worker. Saving
// ends with a rename, so a reader finds the old file or the new one, never half of one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/platform.h"
#include "result.h"
#include "update/digits.h"
#include "update/release.h"

namespace update {

using FileRecord = std::pair<Digest, std::uint64_t>;  // (sha256, size)

struct Installed {
    std::string version;  // empty: nothing installed
    // Path relative to the game folder, as the release writes it -> its record.
    // Ordered by byte order of the path.
    std::map<std::string, FileRecord> files;
    bool operator==(const Installed&) const = default;
};

// Told of each record as it is read; true leaves it out of the state read.
using LeaveOut = std::function<bool(const std::string& path, const FileRecord& record)>;

// The state that a state file's text holds, or none when any rule of the file is
// broken (not JSON, a member missing, given twice or of the wrong type).
std::optional<Installed> parse_installed(std::string_view json);

// The state at path; every fault (no file, no access, bad JSON, a member missing or
// of the wrong type) reads as the empty state, and the file is left alone.
Installed load_installed(const std::string& path);

// load_installed, without the records that leave_out takes: a caller that knows them
// already need not hold them twice. A path given twice keeps its later record, as
// ever: a record left out drops an earlier one of its path. None where load_installed
// reads the empty state for a fault: what leave_out was told then counts for nothing.
std::optional<Installed> load_installed(const std::string& path, const LeaveOut& leave_out);

// The installed state as a run holds it. A large state is read against the release
// (read_against), leaving out each record that says just what the release lists: the
// same path text, digest and size. Such an entry is marked in as_listed instead, one
// byte where its record would take some two hundred.
struct HeldState {
    Installed installed;
    std::vector<char> as_listed;  // by entry; empty for a state read whole

    bool as_listed_at(std::size_t entry) const { return !as_listed.empty() && as_listed[entry] != 0; }

    // How many records the state holds.
    std::size_t records() const;

    // The whole state, for a finish that changes it.
    Installed whole(const std::vector<Entry>& entries) &&;
};

// The state at path, read against the release's entries; the empty state for any
// fault, as load_installed reads it. A state of this launcher's lists its paths in
// byte order, and so does a release that its tool made: the next entry is usually the
// record's. Others are found through the entries in that order, sorted at the first
// record out of step.
HeldState read_against(const std::string& path, const std::vector<Entry>& entries);

// The version that the state at path names, read from the file's start without the
// rest: what load_installed(path).version is for any state that this launcher wrote.
// Empty when there is none to read.
std::string installed_version(const std::string& path);

// Where save_installed writes the state at path before it renames it into place: its
// "json.tmp" sibling (state.json -> state.json.tmp).
std::string state_temporary(const std::string& path);

// Writes path's "json.tmp" sibling (state.json -> state.json.tmp) with no white space,
// "version" then "files", then renames it over path. The first failure is returned.
cv::Done save_installed(const Installed& installed, const std::string& path);

// The JSON text that save_installed writes.
std::string installed_json(const Installed& installed);

// Whether the game counts as installed below root: the game client exists and the
// state names a version.
bool game_installed(const std::string& root);

// game_installed for a caller that asks every frame: the same answer, but the state
// file is read again only when it is another file (every save renames a new one into
// place) or its size or time of writing changed. One per window; not shared.
class GameInstalledProbe {
public:
    bool operator()(const std::string& root);

private:
    std::string state_;                      // the state file last read
    std::optional<install::FileInfo> seen_;  // as it was then
    bool version_ = false;                   // whether it named a version
};

}  // namespace update
