// The manifest check: fetch the release manifest and its signature, verify the
// signature with the release key over the bytes as received, and read the manifest.
// Runs on the update worker; writes nothing anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/http.h"
#include "update/release.h"
#include "update/status.h"

namespace update {

inline constexpr std::uint64_t MANIFEST_LIMIT = 67'108'864;  // 64 MiB
inline constexpr std::uint64_t SIGNATURE_LIMIT = 4'096;

// The accepted manifest, or the failure: the fetch's own (kind Unreachable for the
// server and the way to it, Cancelled, any other kind for this machine's own faults),
// or a refused release, of kind BadRelease, worded "the release signature is
// unreadable", "the release on HOST is not signed by Corvanthia; nothing was
// downloaded", "the release list is unreadable: REASON" or "this launcher is too old
// for the current release: download it again from HOST".
Result<Manifest> check_release(HttpClient& client);

// What the run ends in when check_release failed: Offline "Can't reach HOST (…)." for
// the server, Failed with the text unchanged for a refused release, Failed "Could not
// check for updates: …." for a fault of this machine; none for a cancel, which ends
// the run without a word.
struct ReleaseFailure {
    Phase phase;
    std::string message;
};
std::optional<ReleaseFailure> release_failure(const Error& error, std::string_view site_host);

// The checks that follow the fetches, on documents already in hand (the release tool
// verifies a folder with them). key is the release key in base64. spent is told, as
// parse_manifest tells it, how much of the manifest's text may go once it is read.
Result<Manifest> verify_release(std::string_view manifest, std::string_view signature, std::string_view key,
                                std::string_view site_host, const Spent& spent = {});

}  // namespace update
