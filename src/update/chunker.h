// Content-defined chunking of patches: cuts a file where its content says (FastCDC, a
// gear hash with normalized chunking), so that an insertion moves only the cut points
// near it, and the chunks of an old and a new version of a file can be matched by
// SHA-256. The release tool and every launcher must cut alike on every platform, for
// ever: the parameters and the gear table are fixed, and pinned by tests. Pure; each
// Chunker is used by one thread at a time, the functions run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "update/crypto.h"
#include "update/digits.h"
#include "update/status.h"

namespace update {

// The one chunking algorithm so far, named by this id in chunk indexes, and its sizes
// in bytes. A chunk is never longer than CHUNK_MAX, and only a file's last chunk is
// shorter than CHUNK_MIN.
inline constexpr std::uint32_t CHUNKING_FASTCDC = 1;
inline constexpr std::uint32_t CHUNK_MIN = 16 * 1024;
inline constexpr std::uint32_t CHUNK_AVERAGE = 64 * 1024;
inline constexpr std::uint32_t CHUNK_MAX = 256 * 1024;

// One chunk of a file.
struct Chunk {
    std::uint64_t offset = 0;  // where it starts in its file
    std::uint32_t length = 0;  // bytes, 1 to CHUNK_MAX
    Digest sha256;             // unknown when not asked for, or when libcrypto failed
    bool operator==(const Chunk&) const = default;
};

// Cuts one stream fed in buffers of any size into the same chunks, whatever the
// buffers: it keeps no bytes, so its memory does not grow with the stream.
class Chunker {
public:
    // with_digests: give each chunk its SHA-256 as it goes.
    explicit Chunker(bool with_digests);

    // Takes the next size bytes of the stream and appends to out each chunk that they
    // complete, in order.
    void feed(const void* data, std::size_t size, std::vector<Chunk>& out);
    // Ends the stream: appends its last chunk, when bytes have come since the last
    // cut, and starts a new stream at offset 0.
    void finish(std::vector<Chunk>& out);

private:
    // Appends the current chunk to out and starts the next one after it.
    void cut(std::vector<Chunk>& out);

    bool with_digests_;
    std::uint64_t start_ = 0;    // the current chunk's offset in the stream
    std::uint32_t length_ = 0;   // bytes of the current chunk taken so far
    std::uint64_t hash_ = 0;     // the gear hash over the current chunk's bytes past CHUNK_MIN
    std::optional<Sha256> sha_;  // the current chunk's, with_digests only
};

// The chunks of bytes, as one Chunker fed all of them gives.
std::vector<Chunk> chunk_buffer(std::string_view bytes, bool with_digests);

// The chunks of the file at path, read through one 1 MiB buffer, each with its SHA-256;
// the system's failure, "cancelled" (ErrorKind::Cancelled) when cancel is set between
// two reads, or a failure when libcrypto could not give a digest.
Result<std::vector<Chunk>> chunk_file(const std::string& path, const CancelFlag* cancel = nullptr);

}  // namespace update
