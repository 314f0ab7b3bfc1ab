#include "update/chunk_index.h"

#include <cstring>

namespace update {

namespace {

constexpr char MAGIC[8] = {'C', 'V', 'C', 'H', 'U', 'N', 'K', '\0'};

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_digest(std::string& out, const Digest& d) {
    out.append(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size());
}

std::uint32_t get_u32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint64_t get_u64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

Digest get_digest(const unsigned char* p) {
    Digest d;
    std::memcpy(d.bytes.data(), p, d.bytes.size());
    d.known = true;
    return d;
}

Error refused(const std::string& why) { return Error{"chunk index: " + why}; }

}  // namespace

std::string write_chunk_index(const ChunkIndex& index) {
    std::string out;
    out.reserve(CHUNK_INDEX_HEADER + CHUNK_INDEX_ENTRY * index.chunks.size());
    out.append(MAGIC, sizeof MAGIC);
    put_u32(out, CHUNK_INDEX_FORMAT);
    put_u32(out, CHUNKING_FASTCDC);
    put_u32(out, CHUNK_MIN);
    put_u32(out, CHUNK_AVERAGE);
    put_u32(out, CHUNK_MAX);
    put_u64(out, index.file_size);
    put_digest(out, index.file_sha256);
    put_u64(out, index.chunks.size());
    for (const Chunk& chunk : index.chunks) {
        put_u32(out, chunk.length);
        put_digest(out, chunk.sha256);
    }
    return out;
}

Result<ChunkIndex> parse_chunk_index(std::string_view bytes, std::uint64_t file_size, const Digest& file_sha256) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < CHUNK_INDEX_HEADER) {
        return refused("truncated: " + std::to_string(bytes.size()) + " bytes, less than its header");
    }
    if (std::memcmp(p, MAGIC, sizeof MAGIC) != 0) return refused("not a chunk index (its first bytes are wrong)");
    if (std::uint32_t format = get_u32(p + 8); format != CHUNK_INDEX_FORMAT) {
        return refused("format " + std::to_string(format) + ", not 1");
    }
    if (std::uint32_t algorithm = get_u32(p + 12); algorithm != CHUNKING_FASTCDC) {
        return refused("chunking algorithm " + std::to_string(algorithm) + " is unknown");
    }
    if (get_u32(p + 16) != CHUNK_MIN || get_u32(p + 20) != CHUNK_AVERAGE || get_u32(p + 24) != CHUNK_MAX) {
        return refused("chunk sizes " + std::to_string(get_u32(p + 16)) + "/" + std::to_string(get_u32(p + 20)) + "/" +
                       std::to_string(get_u32(p + 24)) + " are not the chunker's");
    }
    ChunkIndex index;
    index.file_size = get_u64(p + 28);
    index.file_sha256 = get_digest(p + 36);
    if (index.file_size != file_size || index.file_sha256 != file_sha256) {
        return refused("it describes another file (" + std::to_string(index.file_size) + " bytes, SHA-256 " +
                       index.file_sha256.hex() + ")");
    }
    // The count is checked against the bytes at hand before anything is allocated for
    // it: a forged count must not ask for gigabytes.
    const std::uint64_t count = get_u64(p + 68);
    const std::uint64_t room = (bytes.size() - CHUNK_INDEX_HEADER) / CHUNK_INDEX_ENTRY;
    if (count > room) {
        return refused("truncated: " + std::to_string(count) + " chunks announced, room for " + std::to_string(room));
    }
    if (bytes.size() != CHUNK_INDEX_HEADER + count * CHUNK_INDEX_ENTRY) {
        return refused("trailing bytes after " + std::to_string(count) + " chunks");
    }
    index.chunks.reserve(count);
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = p + CHUNK_INDEX_HEADER + i * CHUNK_INDEX_ENTRY;
        const std::uint32_t length = get_u32(entry);
        const bool last = i + 1 == count;
        if (length == 0 || length > CHUNK_MAX || (length < CHUNK_MIN && !last)) {
            return refused("chunk " + std::to_string(i) + " is " + std::to_string(length) + " bytes long");
        }
        if (length > file_size - offset) {
            return refused("its chunks run past the file's " + std::to_string(file_size) + " bytes");
        }
        index.chunks.push_back(Chunk{offset, length, get_digest(entry + 4)});
        offset += length;
    }
    if (offset != file_size) {
        return refused("its chunks cover " + std::to_string(offset) + " of the file's " + std::to_string(file_size) +
                       " bytes");
    }
    return index;
}

}  // namespace update
