#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "expect_ok.h"
#include "random_bytes.h"
#include "temp_dir.h"
#include "update/chunker.h"
#include "update/crypto.h"

namespace {

using testing_util::split_mix_bytes;
using update::Chunk;
using update::CHUNK_MAX;
using update::CHUNK_MIN;
using update::sha256_of;

const std::string& fixed_input() {
    static const std::string bytes = split_mix_bytes(1, 4 << 20);
    return bytes;
}

std::vector<std::uint64_t> ends(const std::vector<Chunk>& chunks) {
    std::vector<std::uint64_t> out;
    for (const Chunk& c : chunks) out.push_back(c.offset + c.length);
    return out;
}

// Where every launcher and the release tool must cut the fixed input (4 MiB of
// SplitMix64 from seed 1), for ever. Checked when first made against a separate,
// byte-at-a-time model of the cut rule; a change here is a change of algorithm.
TEST(Chunker, CutsTheFixedInputAtThePinnedPoints) {
    const std::vector<std::uint64_t> want = {
        52972,   129736,  193035,  275594,  344995,  407893,  458101,  510115,
        581600,  629983,  708584,  760634,  813058,  898605,  972031,  1029443,
        1129988, 1188920, 1241725, 1294923, 1344648, 1404371, 1469450, 1525135,
        1574488, 1629664, 1709849, 1789053, 1889631, 1942886, 1994168, 2062949,
        2144197, 2225279, 2254813, 2321323, 2413399, 2466445, 2534005, 2576537,
        2626251, 2683313, 2747896, 2834639, 2927044, 2990149, 3054429, 3109036,
        3174972, 3246855, 3345297, 3445461, 3509768, 3531422, 3586821, 3637824,
        3727046, 3771510, 3843718, 3906056, 3997297, 4033188, 4085001, 4167894,
        4194304,
    };
    EXPECT_EQ(ends(update::chunk_buffer(fixed_input(), false)), want);
}

// Each buffer boundary falls somewhere else in the chunks: inside the unhashed first
// bytes, in the hashed part, on a cut.
TEST(Chunker, CutsAndHashesAlikeWhateverTheBuffers) {
    const std::string& input = fixed_input();
    const std::vector<Chunk> whole = update::chunk_buffer(input, true);
    ASSERT_GT(whole.size(), 1u);
    for (const Chunk& c : whole) {
        EXPECT_EQ(c.sha256, sha256_of(std::string_view(input).substr(c.offset, c.length))) << c.offset;
    }
    for (std::size_t buffer : {std::size_t{1}, std::size_t{4095}, std::size_t{CHUNK_MIN}, std::size_t{1} << 20}) {
        SCOPED_TRACE(buffer);
        update::Chunker chunker(true);
        std::vector<Chunk> chunks;
        for (std::size_t at = 0; at < input.size(); at += buffer) {
            chunker.feed(input.data() + at, std::min(buffer, input.size() - at), chunks);
        }
        chunker.finish(chunks);
        EXPECT_EQ(chunks, whole);
    }
    // finish starts the next stream afresh, at offset 0.
    update::Chunker chunker(true);
    std::vector<Chunk> twice;
    for (int i = 0; i < 2; ++i) {
        chunker.feed(input.data(), input.size(), twice);
        chunker.finish(twice);
    }
    EXPECT_EQ(std::vector<Chunk>(twice.begin() + static_cast<std::ptrdiff_t>(whole.size()), twice.end()), whole);
}

TEST(Chunker, AnEditChangesOnlyTheChunkAroundIt) {
    const std::string& old_bytes = fixed_input();
    const std::vector<Chunk> old_chunks = update::chunk_buffer(old_bytes, true);
    struct Case { const char* what; std::size_t at; int inserted; };  // inserted < 0: removed; 0: one byte flipped
    const Case cases[] = {
        {"100 bytes inserted near the start", 1000, 100},
        {"100 bytes removed near the start", 1000, -100},
        {"100 bytes inserted in the middle", 2 << 20, 100},
        {"a byte flipped in the middle", 2 << 20, 0},
        {"a byte inserted at the very start", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string edited = old_bytes;
        if (c.inserted > 0) edited.insert(c.at, split_mix_bytes(99, static_cast<std::size_t>(c.inserted)));
        if (c.inserted < 0) edited.erase(c.at, static_cast<std::size_t>(-c.inserted));
        if (c.inserted == 0) edited[c.at] = static_cast<char>(edited[c.at] ^ 1);
        const std::vector<Chunk> chunks = update::chunk_buffer(edited, true);
        // Chunks wholly before the edit stay; after the chunk or two around it, every
        // chunk is the old one, moved by exactly the bytes inserted.
        std::size_t before = 0;
        while (before < chunks.size() && chunks[before].offset + chunks[before].length <= c.at) ++before;
        for (std::size_t i = 0; i < before; ++i) EXPECT_EQ(chunks[i], old_chunks[i]);
        std::size_t changed = 0;
        for (std::size_t i = before; i < chunks.size(); ++i) {
            std::size_t old_i = old_chunks.size() - (chunks.size() - i);
            Chunk moved = old_chunks[old_i];
            moved.offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(moved.offset) + c.inserted);
            if (chunks[i] != moved) changed = i - before + 1;
        }
        EXPECT_GE(changed, 1u);
        EXPECT_LE(changed, 2u);
    }
}

TEST(Chunker, KeepsTheLengthRulesAtTheEdges) {
    const std::string random = split_mix_bytes(7, 3 * CHUNK_MAX);
    struct Case { const char* what; std::string bytes; std::vector<std::uint32_t> lengths; };
    const Case cases[] = {
        {"nothing", "", {}},
        {"one byte", "x", {1}},
        {"shorter than the minimum", random.substr(0, CHUNK_MIN - 1), {CHUNK_MIN - 1}},
        // The first byte that can end a chunk is the one after the minimum.
        {"the minimum and one byte", random.substr(0, CHUNK_MIN + 1), {CHUNK_MIN + 1}},
        // A run of one value never matches the masks: only the maximum ends its chunks.
        {"zeros", std::string(3 * CHUNK_MAX + 5, '\0'), {CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, 5}},
        {"one value", std::string(2 * CHUNK_MAX, '\xa5'), {CHUNK_MAX, CHUNK_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> lengths;
        std::uint64_t offset = 0;
        for (const Chunk& chunk : update::chunk_buffer(c.bytes, false)) {
            EXPECT_EQ(chunk.offset, offset);
            EXPECT_FALSE(chunk.sha256.known);
            lengths.push_back(chunk.length);
            offset += chunk.length;
        }
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST(Chunker, ChunksAFileAsItsBytes) {
    testing_util::TempDir dir;
    const std::string path = dir / "pack.bin";
    const std::string bytes = split_mix_bytes(3, 3 * (1 << 20) + 12345);  // buffers that end mid-chunk
    testing_util::write_file(path, bytes);

    auto chunks = update::chunk_file(path);
    ASSERT_OK(chunks);
    EXPECT_EQ(chunks.value(), update::chunk_buffer(bytes, true));

    auto missing = update::chunk_file(dir / "missing.bin");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(cv::text_with_path(missing.error()).find("missing.bin"), std::string::npos) << missing.error().text;

    const std::atomic<bool> cancel{true};
    auto cancelled = update::chunk_file(path, &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, cv::ErrorKind::Cancelled);
}

}  // namespace
