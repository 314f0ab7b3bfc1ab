/*
 * Pins the binary form of a chunk index and checks what the parser accepts. Most tests chunk some
 * bytes with index_of, serialise the result with write_chunk_index and read it back with
 * parse_chunk_index, which is also told the file size and digest the caller expects. The refusal
 * test patches single fields of a good index at fixed offsets, so those offsets must follow the
 * layout spelled out in the first test. The last test builds its lists by hand, because the
 * chunker would not produce the forbidden lengths.
 */
#include <gtest/gtest.h>

#include <functional>

#include "expect_ok.h"
#include "random_bytes.h"
#include "update/chunk_index.h"
#include "update/crypto.h"

namespace {

using update::Chunk;
using update::CHUNK_MAX;
using update::CHUNK_MIN;
using update::ChunkIndex;
using update::Digest;
using update::sha256_of;

// A digest that is not of any bytes in particular, different for each tag.
Digest tagged(unsigned char tag) {
    Digest d;
    d.bytes.fill(tag);
    d.known = true;
    return d;
}

// A file's index as the release tool would make it.
ChunkIndex index_of(const std::string& file) {
    return ChunkIndex{file.size(), sha256_of(file), update::chunk_buffer(file, true)};
}

// Writes the low byte first whatever the machine's byte order: 16384 is 0x4000 and becomes 00 40
// 00 00. It overwrites in place, so at + 4 must not pass the end of bytes.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

void put_u64(std::string& bytes, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The layout, spelled out byte by byte for a file of one chunk, "hello".
TEST(ChunkIndex, WritesThePublishedLayout) {
    // One chunk covers the whole file, so the same digest serves for the file and for the chunk.
    const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    const std::string want = "4356434855 4e4b00"  // "CVCHUNK\0"
                             "01000000"           // format 1
                             "01000000"           // algorithm 1
                             "00400000"           // minimum 16384
                             "00000100"           // average 65536
                             "00000400"           // maximum 262144
                             "0500000000000000"   // file size 5
                             + hello_sha +        // file SHA-256
                             "0100000000000000"   // one chunk
                             "05000000"           // of 5 bytes
                             + hello_sha;         // and its SHA-256
    std::string want_hex;
    for (char c : want) {
        if (c != ' ') want_hex += c;
    }
    const ChunkIndex index = index_of("hello");
    const std::string bytes = update::write_chunk_index(index);
    EXPECT_EQ(update::hex(bytes), want_hex);
    auto parsed = update::parse_chunk_index(bytes, 5, Digest::of_hex(hello_sha));
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed.value(), index);
}

// The index of the chunker's fixed input (4 MiB of SplitMix64 from seed 1): what the
// release tool publishes for it, pinned beside the cut points.
TEST(ChunkIndex, PinnedForTheFixedInput) {
    const std::string file = testing_util::split_mix_bytes(1, 4 << 20);
    const ChunkIndex index = index_of(file);
    const std::string bytes = update::write_chunk_index(index);
    // 65 is the number of cut points pinned in chunker_test.cpp; by the layout above the index
    // takes 76 + 65 * 36 = 2416 bytes.
    EXPECT_EQ(bytes.size(), update::CHUNK_INDEX_HEADER + 65 * update::CHUNK_INDEX_ENTRY);
    EXPECT_EQ(sha256_of(bytes).hex(), "52d96aca07e7c6ead1d0e6a37744c9ede5b5df7ee0495c2650c7488d6a7ff274");
    auto parsed = update::parse_chunk_index(bytes, file.size(), index.file_sha256);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed.value(), index);
}

TEST(ChunkIndex, RefusesDamagedOrForeignIndexes) {
    const std::string file = testing_util::split_mix_bytes(5, 300'000);
    const ChunkIndex index = index_of(file);
    // With three chunks or more the first is not the last, so the minimum length applies to it and
    // a case below can break that rule.
    ASSERT_GE(index.chunks.size(), 3u);
    const std::string good = update::write_chunk_index(index);
    // The count follows the 8-byte magic, five 4-byte fields, the 8-byte file size and the 32-byte
    // digest: 8 + 20 + 8 + 32 = 68.
    const std::size_t count_at = 68;
    // An entry starts with its 4-byte length, so put_u32 here changes the first length and leaves
    // its digest alone.
    const std::size_t first_entry = update::CHUNK_INDEX_HEADER;
    struct Case { const char* what; std::function<void(std::string&)> damage; const char* why; };
    // The huge counts probe overflow: in 64 bits, 76 + 36 * (2^64 - 1) wraps to 40, so a size
    // check built on that sum would not see the index as truncated. The cases one byte over or
    // short change one length while the stated file size stays, so only the sum of the lengths is
    // wrong.
    const Case cases[] = {
        {"empty", [](std::string& b) { b.clear(); }, "truncated"},
        {"header cut short", [](std::string& b) { b.resize(update::CHUNK_INDEX_HEADER - 1); }, "truncated"},
        {"last entry cut short", [](std::string& b) { b.pop_back(); }, "truncated"},
        {"a byte too many", [](std::string& b) { b += '\0'; }, "trailing"},
        {"wrong magic", [](std::string& b) { b[0] = 'X'; }, "not a chunk index"},
        {"format 2", [](std::string& b) { put_u32(b, 8, 2); }, "format 2"},
        {"algorithm 2", [](std::string& b) { put_u32(b, 12, 2); }, "algorithm 2"},
        {"another minimum", [](std::string& b) { put_u32(b, 16, 8192); }, "sizes"},
        {"another average", [](std::string& b) { put_u32(b, 20, 32768); }, "sizes"},
        {"another maximum", [](std::string& b) { put_u32(b, 24, 1 << 20); }, "sizes"},
        {"another file size", [](std::string& b) { put_u64(b, 28, 300'001); }, "another file"},
        {"another file digest", [](std::string& b) { b[36] ^= 1; }, "another file"},
        // A count that would need more bytes than there are is refused before anything
        // is allocated for it.
        {"a count of 2^64 - 1", [](std::string& b) { put_u64(b, count_at, ~std::uint64_t{0}); }, "truncated"},
        {"a count of 2^61", [](std::string& b) { put_u64(b, count_at, std::uint64_t{1} << 61); }, "truncated"},
        {"one chunk more than given", [&](std::string& b) { put_u64(b, count_at, index.chunks.size() + 1); },
         "truncated"},
        {"one chunk fewer than given", [&](std::string& b) { put_u64(b, count_at, index.chunks.size() - 1); },
         "trailing"},
        {"a length of 0", [&](std::string& b) { put_u32(b, first_entry, 0); }, "is 0 bytes"},
        {"a length over the maximum", [&](std::string& b) { put_u32(b, first_entry, CHUNK_MAX + 1); }, "bytes long"},
        {"a first chunk under the minimum", [&](std::string& b) { put_u32(b, first_entry, CHUNK_MIN - 1); },
         "bytes long"},
        {"lengths one byte over the file",
         [&](std::string& b) { put_u32(b, first_entry, index.chunks[0].length + 1); }, "run past"},
        {"lengths one byte short of the file",
         [&](std::string& b) { put_u32(b, first_entry, index.chunks[0].length - 1); }, "cover"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        auto parsed = update::parse_chunk_index(bytes, file.size(), index.file_sha256);
        ASSERT_FALSE(parsed.ok());
        // Matching the reason shows that the intended check refused the index, not another one
        // that happened to fail first.
        EXPECT_NE(parsed.error().text.find(c.why), std::string::npos) << parsed.error().text;
    }
    // The same good index, asked for with another entry's size or digest.
    EXPECT_FALSE(update::parse_chunk_index(good, file.size() + 1, index.file_sha256).ok());
    EXPECT_FALSE(update::parse_chunk_index(good, file.size(), sha256_of("another")).ok());
    // A default Digest does not stand for any file: without the right expected digest the parse
    // must fail.
    EXPECT_FALSE(update::parse_chunk_index(good, file.size(), Digest{}).ok());
}

// The length rules on hand-made lists: only the last chunk may be short, none long.
TEST(ChunkIndex, HoldsChunksToTheLengthRules) {
    struct Case { std::vector<std::uint32_t> lengths; bool ok; };
    const Case cases[] = {
        {{}, true},  // an empty file
        {{1}, true},
        {{CHUNK_MAX}, true},
        {{CHUNK_MIN, CHUNK_MAX, CHUNK_MIN, 1}, true},
        {{CHUNK_MIN - 1, CHUNK_MIN}, false},
        {{CHUNK_MIN, CHUNK_MIN - 1, CHUNK_MIN}, false},
        {{CHUNK_MAX + 1}, false},
        {{CHUNK_MIN, CHUNK_MAX + 1}, false},
        {{CHUNK_MIN, 0}, false},
    };
    for (const Case& c : cases) {
        ChunkIndex index;
        index.file_sha256 = tagged(0xEE);
        for (std::uint32_t length : c.lengths) {
            const auto tag = static_cast<unsigned char>(index.chunks.size());
            // file_size doubles as the running offset, so it grows only after the push. Lengths
            // 16384, 262144, 16384, 1 get offsets 0, 16384, 278528, 294912 and a file size of
            // 294913. Entries store no offsets, so the final comparison also checks that the
            // parser rebuilds them.
            index.chunks.push_back(Chunk{index.file_size, length, tagged(tag)});
            index.file_size += length;
        }
        SCOPED_TRACE(testing::PrintToString(c.lengths));
        // The expected size and digest come from the index itself, so the lengths alone decide
        // whether it parses.
        auto parsed = update::parse_chunk_index(update::write_chunk_index(index), index.file_size, index.file_sha256);
        ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? "" : parsed.error().text);
        if (c.ok) { EXPECT_EQ(parsed.value(), index); }
    }
}

}  // namespace
