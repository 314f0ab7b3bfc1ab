#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_bytes.h"
#include "update/crypto.h"
#include "update/patch_plan.h"

namespace {

using update::Chunk;
using update::Digest;
using update::PatchPlan;
using update::PatchStep;
using update::StepKind;

// A digest standing for the content "A", "B", ...: equal letters, equal chunks.
Digest digest_of(char letter) {
    Digest d;
    d.bytes.fill(static_cast<unsigned char>(letter));
    d.known = true;
    return d;
}

// Chunks end to end from 0, one per letter, each of the length given beside it.
std::vector<Chunk> chunks(const std::string& letters, const std::vector<std::uint32_t>& lengths) {
    std::vector<Chunk> out;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        out.push_back(Chunk{offset, lengths[i], digest_of(letters[i])});
        offset += lengths[i];
    }
    return out;
}

PatchStep copy(std::uint64_t at, std::uint64_t length, std::uint64_t old_offset, char letter) {
    return PatchStep{StepKind::Copy, at, length, old_offset, digest_of(letter)};
}

PatchStep fetch(std::uint64_t at, std::uint64_t length) { return PatchStep{StepKind::Fetch, at, length, 0, {}}; }

TEST(PatchPlan, CopiesWhatTheOldFileHasAndFetchesTheRestInJoinedRanges) {
    struct Case {
        const char* what;
        std::vector<Chunk> new_chunks;
        std::vector<Chunk> old_chunks;
        std::vector<PatchStep> want;
    };
    const Case cases[] = {
        {"all copied, from wherever they moved to",
         chunks("ABC", {10, 20, 30}), chunks("CAB", {30, 10, 20}),
         {copy(0, 10, 30, 'A'), copy(10, 20, 40, 'B'), copy(30, 30, 0, 'C')}},
        {"all fetched: one range",
         chunks("ABC", {10, 20, 30}), chunks("XY", {10, 20}),
         {fetch(0, 60)}},
        {"nothing old",
         chunks("AB", {10, 20}), {},
         {fetch(0, 30)}},
        {"alternating",
         chunks("ABCD", {10, 20, 30, 40}), chunks("AC", {10, 30}),
         {copy(0, 10, 0, 'A'), fetch(10, 20), copy(30, 30, 10, 'C'), fetch(60, 40)}},
        {"neighbouring fetches joined between copies",
         chunks("ABCDEF", {1, 2, 3, 4, 5, 6}), chunks("AD", {1, 4}),
         {copy(0, 1, 0, 'A'), fetch(1, 5), copy(6, 4, 1, 'D'), fetch(10, 11)}},
        {"a chunk twice in the new file, copied twice",
         chunks("ABA", {10, 20, 10}), chunks("A", {10}),
         {copy(0, 10, 0, 'A'), fetch(10, 20), copy(30, 10, 0, 'A')}},
        // The same digest with another length is not the same chunk (a stale list).
        {"same digest, another length",
         chunks("AB", {10, 20}), chunks("AB", {10, 21}),
         {copy(0, 10, 0, 'A'), fetch(10, 20)}},
        {"an empty new file", {}, chunks("A", {10}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PatchPlan plan = update::plan_patch(c.new_chunks, c.old_chunks);
        EXPECT_EQ(plan.steps, c.want);
        std::uint64_t fetched = 0, copied = 0;
        for (const PatchStep& s : c.want) (s.kind == StepKind::Copy ? copied : fetched) += s.length;
        EXPECT_EQ(plan.fetch_bytes, fetched);
        EXPECT_EQ(plan.copy_bytes, copied);
    }
}

TEST(PatchPlan, ADigestTheOldFileHoldsTwiceIsCopiedFromEitherPlace) {
    const std::vector<Chunk> old_chunks = chunks("AXA", {10, 5, 10});
    const PatchPlan plan = update::plan_patch(chunks("AA", {10, 10}), old_chunks);
    ASSERT_EQ(plan.steps.size(), 2u);
    for (const PatchStep& s : plan.steps) {
        EXPECT_EQ(s.kind, StepKind::Copy);
        EXPECT_EQ(s.sha256, digest_of('A'));
        EXPECT_TRUE(s.old_offset == 0 || s.old_offset == 15) << s.old_offset;
    }
    EXPECT_EQ(plan.copy_bytes, 20u);
    EXPECT_EQ(plan.fetch_bytes, 0u);
}

// A list cut without digests (or whose hashing failed) says nothing about its bytes:
// two unknown digests compare equal, yet must not pass for the same chunk.
TEST(PatchPlan, NeverCopiesAChunkWithoutADigest) {
    std::vector<Chunk> old_chunks = chunks("AB", {10, 20});
    std::vector<Chunk> new_chunks = chunks("AB", {10, 20});
    for (Chunk& c : old_chunks) c.sha256 = Digest{};
    for (Chunk& c : new_chunks) c.sha256 = Digest{};
    EXPECT_EQ(update::plan_patch(new_chunks, old_chunks).steps, (std::vector<PatchStep>{fetch(0, 30)}));
    // Either side unknown is enough to fetch.
    old_chunks = chunks("AB", {10, 20});
    EXPECT_EQ(update::plan_patch(new_chunks, old_chunks).steps, (std::vector<PatchStep>{fetch(0, 30)}));
}

// Carried out on real bytes, a plan rebuilds the new file exactly, and fetches only
// around the edit.
TEST(PatchPlan, RebuildsTheNewFileFromTheOldAndTheFetchedRanges) {
    const std::string old_file = testing_util::split_mix_bytes(11, 3 << 20);
    std::string new_file = old_file;
    new_file.insert(500'000, "a new asset of a few bytes");
    new_file.erase(2'000'000, 70'000);
    new_file[2'900'000] = static_cast<char>(new_file[2'900'000] ^ 0x20);

    const PatchPlan plan =
        update::plan_patch(update::chunk_buffer(new_file, true), update::chunk_buffer(old_file, true));
    std::string rebuilt;
    for (const PatchStep& s : plan.steps) {
        ASSERT_EQ(s.at, rebuilt.size());
        if (s.kind == StepKind::Copy) {
            const std::string piece = old_file.substr(s.old_offset, s.length);
            EXPECT_EQ(update::sha256_of(piece), s.sha256);
            rebuilt += piece;
        } else {
            rebuilt += new_file.substr(s.at, s.length);
        }
    }
    EXPECT_TRUE(rebuilt == new_file);
    EXPECT_EQ(plan.fetch_bytes + plan.copy_bytes, new_file.size());
    // Three edits, each within a chunk or two of at most 256 KiB.
    EXPECT_GT(plan.fetch_bytes, 0u);
    EXPECT_LE(plan.fetch_bytes, 6u * update::CHUNK_MAX);
    EXPECT_TRUE(update::worth_patching(plan, new_file.size()));
}

TEST(PatchPlan, WorthPatchingUpToThreeQuartersFetched) {
    constexpr std::uint64_t BIG = ~std::uint64_t{0} - 3;  // a multiple of 4 where size * 3 would overflow
    struct Case { std::uint64_t size; std::uint64_t fetch; std::uint64_t copy; bool worth; };
    const Case cases[] = {
        {400, 0, 400, true},
        {400, 299, 101, true},
        {400, 300, 100, true},   // exactly three quarters
        {400, 301, 99, false},
        {400, 400, 0, false},
        {401, 300, 101, true},   // three quarters is 300.75
        {401, 301, 100, false},
        {3, 2, 1, true},
        {3, 3, 0, false},
        {BIG, BIG / 4 * 3, BIG / 4, true},
        {BIG, BIG / 4 * 3 + 1, BIG / 4 - 1, false},
        // A plan that does not build the file is never worth it.
        {400, 100, 100, false},
        {400, 100, 301, false},
        {400, 401, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.fetch << " fetched, " << c.copy << " copied");
        PatchPlan plan;
        plan.fetch_bytes = c.fetch;
        plan.copy_bytes = c.copy;
        EXPECT_EQ(update::worth_patching(plan, c.size), c.worth);
    }
}

}  // namespace
