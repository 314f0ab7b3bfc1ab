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
#include "update/http.h"

namespace update {

inline constexpr int ATTEMPTS = 4;
inline constexpr std::size_t COPY_BUFFER = 262'144;  // curl hands the body over in pieces of at most this

using ByteCounter = std::atomic<std::uint64_t>;

// What the caller knows of the downloads folder already, so that fetch_object need
// not ask the disk: a stage lists the folder once, instead of looking twice for each
// of thousands of objects. The defaults know nothing.
struct Known {
    bool folder_exists = false;  // the downloads folder is there
    bool no_object = false;      // it holds no finished object of this name
    bool no_partial = false;     // nor a partial one
};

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

// What a download ends with when the bytes were not the object's.
inline const Error DAMAGED{"a download arrived damaged"};

// The pieces that every way of fetching an object shares. The object sha256 in dir, if
// an earlier run finished it: there with size bytes that hash to its name (then counted
// in bytes_done). None otherwise, or when known_absent.
std::optional<std::string> finished_object(const std::string& dir, const std::string& sha256, std::uint64_t size,
                                           bool known_absent, ByteCounter& bytes_done);

// The end of an attempt: sha256's partial file in dir becomes the object only if
// it holds size bytes, sha (fed every byte of it) gives sha256, and it is still the
// file that was hashed (hashed: its look then). Another program may replace the file
// or cut it short; one look checks that instead of reading it all again. Otherwise the
// partial file goes, and the attempt arrived damaged.
Result<std::string> finish_partial(const std::string& dir, const std::string& sha256, std::uint64_t size, Sha256& sha,
                                   const std::optional<install::FileInfo>& hashed);

// The URL of an object below a site: SITE/ and its object_path.
std::string object_url(const std::string& site_url, const std::string& sha256);

}  // namespace update
