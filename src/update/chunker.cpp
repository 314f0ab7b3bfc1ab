#include "update/chunker.h"

#include <algorithm>
#include <array>

#include "install/platform.h"

namespace update {

namespace {

// Everything below decides where files are cut. The release tool and every launcher in
// the field must cut alike, so none of it may ever change: a change is a new algorithm
// with an id of its own, beside this one.

// The gear table: 256 values of SplitMix64 (Steele, Lea and Flood, 2014) from this seed,
// the ASCII of "CVGEAR01". Generated at compile time in fixed-width unsigned arithmetic,
// so every compiler and platform makes the same table.
constexpr std::uint64_t GEAR_SEED = 0x4356474541523031ULL;

constexpr std::array<std::uint64_t, 256> make_gear_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = GEAR_SEED;
    for (std::uint64_t& entry : table) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        entry = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> GEAR = make_gear_table();

// Normalized chunking, level 2: a chunk ends where the hash has zeros under a mask of
// 18 bits (hard) until NORMAL bytes, and of 14 bits (easy) after, which narrows the
// spread of lengths around the average. The bits are spread over the hash's top 46,
// because bit k of the hash depends on the last k + 1 bytes: high bits see a window
// of up to 64 bytes, low bits only a few.
constexpr std::uint64_t MASK_HARD = 0x9494949494940000ULL;  // 18 bits
constexpr std::uint64_t MASK_EASY = 0x9494949490000000ULL;  // 14 of those 18
// One easy-mask run (2^14 bytes on average) before CHUNK_AVERAGE, so that a chunk that
// reaches the easy mask ends near the average; with the few that end under the hard
// mask, chunks of random data average about 61,700 bytes. Ending the hard mask at the
// average itself, as the FastCDC paper does, would make it about 74,800.
constexpr std::uint32_t NORMAL = CHUNK_AVERAGE - (1U << 14);

static_assert(CHUNK_MIN < NORMAL && NORMAL < CHUNK_MAX);

}  // namespace

Chunker::Chunker(bool with_digests) : with_digests_(with_digests) {
    if (with_digests_) sha_.emplace();
}

void Chunker::feed(const void* data, std::size_t size, std::vector<Chunk>& out) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        std::size_t taken = 0;
        bool ends = false;
        if (length_ < CHUNK_MIN) {
            // No chunk ends within its first CHUNK_MIN bytes, so they are not hashed:
            // that skip is a good part of the chunker's speed.
            taken = std::min<std::size_t>(size, CHUNK_MIN - length_);
        } else {
            // The hash of a chunk starts at 0 with its byte at CHUNK_MIN; a chunk ends
            // after the byte whose hash matches, or at CHUNK_MAX bytes.
            const std::size_t limit = std::min<std::size_t>(size, CHUNK_MAX - length_);
            std::uint64_t hash = hash_;
            std::size_t i = 0;
            if (length_ < NORMAL) {
                const std::size_t hard_end = std::min<std::size_t>(limit, NORMAL - length_);
                while (i < hard_end) {
                    hash = (hash << 1) + GEAR[p[i++]];
                    if ((hash & MASK_HARD) == 0) {
                        ends = true;
                        break;
                    }
                }
            }
            while (!ends && i < limit) {
                hash = (hash << 1) + GEAR[p[i++]];
                if ((hash & MASK_EASY) == 0) ends = true;
            }
            hash_ = hash;
            taken = i;
            if (length_ + taken == CHUNK_MAX) ends = true;
        }
        if (sha_) sha_->update(p, taken);
        length_ += static_cast<std::uint32_t>(taken);
        p += taken;
        size -= taken;
        if (ends) cut(out);
    }
}

void Chunker::finish(std::vector<Chunk>& out) {
    if (length_ > 0) cut(out);
    start_ = 0;
}

void Chunker::cut(std::vector<Chunk>& out) {
    Chunk chunk{start_, length_, {}};
    if (sha_) {
        // A failed digest reads as unknown, which the caller checks for.
        chunk.sha256 = Digest::of_hex(sha_->hex_digest());
        sha_.emplace();
    }
    out.push_back(chunk);
    start_ += length_;
    length_ = 0;
    hash_ = 0;
}

std::vector<Chunk> chunk_buffer(std::string_view bytes, bool with_digests) {
    std::vector<Chunk> chunks;
    Chunker chunker(with_digests);
    chunker.feed(bytes.data(), bytes.size(), chunks);
    chunker.finish(chunks);
    return chunks;
}

Result<std::vector<Chunk>> chunk_file(const std::string& path, const CancelFlag* cancel) {
    constexpr std::size_t BUFFER = 1 << 20;
    auto file = install::open_file(path, install::File::Mode::Read);
    if (!file.ok()) return file.error();
    std::vector<char> buffer(BUFFER);
    std::vector<Chunk> chunks;
    Chunker chunker(true);
    for (;;) {
        if (cancel != nullptr && is_cancelled(*cancel)) return CANCELLED;
        auto got = file.value().read(buffer.data(), buffer.size());
        if (!got.ok()) return got.error();
        if (got.value() == 0) break;
        chunker.feed(buffer.data(), got.value(), chunks);
    }
    chunker.finish(chunks);
    for (const Chunk& chunk : chunks) {
        if (!chunk.sha256.known) return Error{"chunking " + path + ": SHA-256 could not be computed"};
    }
    return chunks;
}

}  // namespace update
