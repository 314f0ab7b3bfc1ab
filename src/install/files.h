// Whole-file reads, writes and copies on top of the platform layer, and the renames
// and removals of files that a virus scanner may hold or a read-only mark may guard.
// Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "install/platform.h"

namespace install {

// The whole file; the system's failure otherwise.
Result<std::string> read_file(const std::string& path);

// Creates or truncates path and writes bytes to it.
Done write_file(const std::string& path, std::string_view bytes);

// Copies from to to, replacing an existing file at to, and carries the execute bit
// over. A copy that fails is removed, so no half copy stays at to; its failure names
// the file and the system's cause ("No space left on device"). Not atomic: callers
// that must never show a half-written file copy beside the target and rename.
Done copy_file(const std::string& from, const std::string& to);

// rename_replace, tried again every 100 ms for up to wait while the system refuses
// because the file is held or denied: a virus scanner often holds a freshly written
// file for a moment. A target made read-only (Windows) loses that attribute at the
// first refusal: callers replace only files that are theirs. Returns the last failure
// when it never worked.
Done rename_when_free(const std::string& from, const std::string& to, std::chrono::milliseconds wait);

// remove_file for a file that is ours to remove, even when made read-only (Windows).
Done remove_own_file(const std::string& path);

struct AtomicWrite {
    std::string temporary = {};  // the file written first, beside path; empty: path + ".tmp"
    bool executable = false;     // given the execute bit before it takes path's place
};

// Writes the temporary file and renames it over path, so that a reader sees the old
// file or the new one, never half of one. A failure removes the temporary file, so
// that a full disk leaves no half file behind.
Done write_file_atomically(const std::string& path, std::string_view bytes, const AtomicWrite& how = {});

}  // namespace install
