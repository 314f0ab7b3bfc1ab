// The downloads folder, and how every object gets into it. Each object that the
// launcher fetches lies there under its SHA-256 (64 lower-case hex digits) once whole
// and checked, and under that name with PARTIAL_SUFFIX while it is being built: always
// a prefix of the object, whatever way built it, so that any way can go on from what
// another left. Every way ends the same: the partial file is checked whole by length
// and SHA-256 and only then renamed to the object. Several objects are built at once
// on the download threads, each by one thread; nothing here takes a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "install/platform.h"
#include "update/crypto.h"
#include "update/http.h"

namespace update {

inline constexpr std::string_view PARTIAL_SUFFIX = ".part";
inline constexpr int ATTEMPTS = 4;    // of one way, with the settings' pauses between them
inline constexpr int LATERS_MAX = 5;  // "later"s from the server that one way waits out

using ByteCounter = std::atomic<std::uint64_t>;

// What a way ends with when the bytes were not the object's.
inline const Error DAMAGED{"a download arrived damaged"};

// The finished object sha256 in dir, and its partial file.
std::string object_file(std::string_view dir, std::string_view sha256);
std::string partial_file(std::string_view dir, std::string_view sha256);

// sha256's partial file's name, without a folder.
std::string partial_name(std::string_view sha256);

// The object that name is the finished or the partial file of, when it is one of the
// launcher's names; empty otherwise.
std::string_view object_of(std::string_view name);

// What the caller knows of the downloads folder already, so that building an object
// need not ask the disk: a stage lists the folder once, instead of looking twice for
// each of thousands of objects. The defaults know nothing.
struct Known {
    bool folder_exists = false;  // the downloads folder is there
    bool no_object = false;      // it holds no finished object of this name
    bool no_partial = false;     // nor a partial one
};

// The downloads folder's names as one listing found them, for a stage that asks of
// thousands of objects. Not shared between threads while it changes.
class DownloadsListing {
public:
    // The folder's names, or a listing that knows nothing when it cannot be listed.
    explicit DownloadsListing(const std::string& dir);

    bool listed() const { return names_.has_value(); }
    // What it knows of the object sha256.
    Known known(const std::string& sha256) const;
    // The size of the file name in the folder, when it is there.
    std::optional<std::uint64_t> size_of(const std::string& name) const;
    // Removes every object and partial file that keep does not name (by its object).
    void remove_unless(const std::function<bool(std::string_view object)>& keep);

private:
    std::string dir_;
    std::optional<std::unordered_set<std::string>> names_;
};

// The object sha256 in dir, if an earlier run finished it: there with size bytes that
// hash to its name (then counted in counted). None otherwise, or when known_absent.
std::optional<std::string> finished_object(const std::string& dir, const std::string& sha256, std::uint64_t size,
                                           bool known_absent, ByteCounter& counted);

// Closes the partial file at a transfer's end. When the transfer went well: the file's
// look through this handle after its last write, which finish_partial compares, or the
// failure to take it or to close. Otherwise it is closed all the same and none is
// told, since the transfer's own failure is the one that counts.
Result<std::optional<install::FileInfo>> close_partial(install::File& part, bool transferred);

// The end of an attempt: sha256's partial file in dir becomes the object only if it
// holds size bytes, sha (fed every byte of it) gives sha256, and it is still the file
// that was hashed (hashed: its look then). Another program may replace the file or cut
// it short; one look checks that instead of reading it all again. Otherwise the partial
// file goes, and the attempt arrived damaged.
Result<std::string> finish_partial(const std::string& dir, const std::string& sha256, std::uint64_t size, Sha256& sha,
                                   const std::optional<install::FileInfo>& hashed);

// What an attempt that failed says of its way.
enum class Then {
    TryAgain,  // the link failed: the same way again, after a pause, while it has tries
    NextWay,   // the way cannot build this object (the server refused it, or the bytes were wrong)
};

// One way of building an object into its partial file, from whatever prefix the
// partial file holds. attempt(k) is its k-th try (from 0); a failure tells what then.
struct Way {
    int tries = ATTEMPTS;
    std::function<Result<std::string>(int k, Then& then)> attempt;
};

// The one loop by which every object is built in dir: the finished object if an earlier
// run left it (counted in found), else each way in turn, each try of it after the
// settings' pause, a way that cannot build the object giving way to the next, none
// tried again once left; a server's "later" (Error::later) is waited out, up to
// LATERS_MAX times a way, without using up a try. Returns the object's path, CANCELLED,
// or the last failure:
// that of a way whose link failed at every try, or of the last way.
Result<std::string> build_in(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
                             const std::vector<Way>& ways, ByteCounter& found, const CancelFlag& cancel,
                             const Known& known);

}  // namespace update
