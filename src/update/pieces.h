// One large object over several connections: the rest of it is fetched in pieces, each
// a closed byte range, over the connections that the other download threads no longer
// need, and written into the partial file in order by the object's own thread, so
// that the partial file stays a prefix of the object and a resume is as ever. What
// arrives ahead of the writer waits in memory, at most PIECES_AHEAD pieces.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "install/platform.h"
#include "update/crypto.h"
#include "update/downloads_folder.h"
#include "update/http.h"

namespace update {

inline constexpr std::uint64_t PIECE = 4u << 20;
inline constexpr std::uint64_t PIECES_AHEAD = 8;
// An object's rest smaller than this rides the one connection it has.
inline constexpr std::uint64_t PIECES_MIN = 3 * PIECE;

// Connections that the download threads lend: a thread that finds no object left to
// take leaves its connection here, and a large object's download takes them for its
// pieces and gives them back when it is done. Shared by a stage's threads.
class SpareConnections {
public:
    void give(int n = 1) { count_.fetch_add(n, std::memory_order_relaxed); }
    // One connection, if one is to be had.
    bool take() {
        int n = count_.load(std::memory_order_relaxed);
        while (n > 0) {
            if (count_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }
    bool any() const { return count_.load(std::memory_order_relaxed) > 0; }

private:
    std::atomic<int> count_{0};
};

// What went wrong with the pieces: refused is set when the server would not serve a
// range as asked (another status or range, an encoding), which no later try mends.
struct PiecesOutcome {
    std::uint64_t written = 0;  // bytes of the object in the partial file, from its start
    bool refused = false;
};

// Fetches bytes [from, size) of the object at url into part, open for appending at
// from, feeding sha (which holds the bytes before from) in order and counting each
// byte in counter as it arrives. Uses the caller's connection and any it can take from
// spare while pieces remain, giving them back at the end. On a failure the partial
// file holds the pieces written before the first gap.
Done fetch_in_pieces(HttpClient& client, const std::string& url, std::uint64_t from, std::uint64_t size,
                     install::File& part, Sha256& sha, ByteCounter& counter, const CancelFlag& cancel,
                     SpareConnections& spare, PiecesOutcome& outcome);

}  // namespace update
