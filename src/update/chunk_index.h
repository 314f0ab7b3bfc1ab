// Chunk indexes: the list of a file's chunks (lengths and SHA-256s) that the release
// tool publishes as an object of its own beside the file's object, and from which a
// launcher plans a patch. Pure; any thread. The layout, every number little-endian:
//    0  8 bytes   magic "CVCHUNK\0"
//    8  u32       format, 1
//   12  u32       chunking algorithm, 1 = the FastCDC of chunker.h
//   16  u32 x 3   its minimum, average and maximum chunk lengths
//   28  u64       the file's size
//   36  32 bytes  the file's SHA-256
//   68  u64       the chunk count
//   76  per chunk: u32 length, 32 bytes SHA-256
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "update/chunker.h"
#include "update/digits.h"

namespace update {

inline constexpr std::uint32_t CHUNK_INDEX_FORMAT = 1;  // the only one this launcher reads and writes
inline constexpr std::size_t CHUNK_INDEX_HEADER = 76;   // bytes before the first chunk
inline constexpr std::size_t CHUNK_INDEX_ENTRY = 36;    // bytes per chunk: u32 length, 32-byte SHA-256

// One file's chunks, as the chunker cut it.
struct ChunkIndex {
    std::uint64_t file_size = 0;
    Digest file_sha256;
    std::vector<Chunk> chunks;  // in order, end to end from offset 0, each with its SHA-256
    bool operator==(const ChunkIndex&) const = default;
};

// The index object's bytes, naming this launcher's chunking algorithm and sizes. Writes
// the chunks' lengths and digests as given (offsets follow from the lengths): the
// caller hands in a whole file's chunks with every digest known.
std::string write_chunk_index(const ChunkIndex& index);

// The index that bytes hold, for the file of file_size bytes and SHA-256 file_sha256
// (the entry's). A failure says why it was refused: truncated, trailing bytes, another
// format, algorithm or sizes, another file, or chunks that break the length rules or
// do not add up to the file; the caller then fetches the whole object.
Result<ChunkIndex> parse_chunk_index(std::string_view bytes, std::uint64_t file_size, const Digest& file_sha256);

}  // namespace update
