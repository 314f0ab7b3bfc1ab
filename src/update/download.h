// Object download: one object of the release site into the downloads folder, resumed
// from its partial file, retried, and handed back only once its length and SHA-256
// are checked. Several calls run at once on the download threads, each on its own
// object; they share the client, the byte counter and the cancel flag, and no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "install/platform.h"
#include "update/crypto.h"
#include "update/downloads_folder.h"
#include "update/http.h"
#include "update/pieces.h"
#include "update/release.h"

namespace update {

inline constexpr std::size_t COPY_BUFFER = 262'144;  // curl hands the body over in pieces of at most this

// The path of the verified object sha256 (64 lower-case hex digits, already checked)
// in the downloads folder, or the failure: CANCELLED when the cancel flag stopped it,
// DAMAGED when four attempts brought wrong bytes, else the last attempt's: the
// server's (Unreachable) or this machine's (Denied or Other, with the file's path).
// Adds every byte it writes, and every byte it finds already on disk, to bytes_done.
// attempts, at most ATTEMPTS, is how many tries the object is worth: one for what the
// run can do without (a chunk index), whose failure must not hold the run up.
Result<std::string> fetch_object(HttpClient& client, const std::string& downloads_dir, const std::string& sha256,
                                 std::uint64_t size, ByteCounter& bytes_done, const CancelFlag& cancel,
                                 const Known& known = {}, int attempts = ATTEMPTS);

// The way of fetching the object whole, resuming its partial file with a range when
// the server serves one: tries attempts (at most ATTEMPTS), each after any failure.
// The first try trusts known's word that no partial file is there. With spare, a
// large rest comes in pieces over the connections it lends (pieces.h), until a try
// shows that the server cannot serve them.
Way whole_way(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
              ByteCounter& bytes_done, const CancelFlag& cancel, const Known& known, int tries = ATTEMPTS,
              SpareConnections* spare = nullptr);

// The way of fetching the object's compressed form whole (zstd_frames.h), decoded into
// the partial file from its start as it arrives, its bytes counted in wire. A link
// that fails before a byte is written is tried again; after that, or for any other
// failure, the next way follows.
Way compressed_way(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
                   const ObjectRef& compressed, ByteCounter& wire, const CancelFlag& cancel);

// The URL of an object below a site: SITE/ and its object_path.
std::string object_url(const std::string& site_url, const std::string& sha256);

}  // namespace update
