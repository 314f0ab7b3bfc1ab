// The chunker of patches, measured on one core over 1 GiB of pseudo-random data made in
// memory (so that no disk sets the pace): cutting alone, cutting with a SHA-256 per
// chunk as the release tool and a launcher do, and SHA-256 alone as the ceiling. The
// data goes through the chunker in 1 MiB buffers, as a file read does.
#include <benchmark/benchmark.h>

#include <vector>

#include "random_bytes.h"
#include "update/chunker.h"
#include "update/crypto.h"

namespace {

constexpr std::size_t DATA = std::size_t{1} << 30;
constexpr std::size_t BUFFER = std::size_t{1} << 20;

const std::string& data() {
    static const std::string bytes = testing_util::split_mix_bytes(1, DATA);
    return bytes;
}

void chunk(benchmark::State& state, bool with_digests) {
    const std::string& bytes = data();
    std::size_t count = 0;
    for (auto _ : state) {
        update::Chunker chunker(with_digests);
        std::vector<update::Chunk> chunks;
        chunks.reserve(bytes.size() / update::CHUNK_MIN);
        for (std::size_t at = 0; at < bytes.size(); at += BUFFER) chunker.feed(bytes.data() + at, BUFFER, chunks);
        chunker.finish(chunks);
        count = chunks.size();
        benchmark::DoNotOptimize(chunks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["chunks"] = static_cast<double>(count);
    state.counters["average_bytes"] = static_cast<double>(bytes.size()) / static_cast<double>(count);
}

void BM_Chunk(benchmark::State& state) { chunk(state, false); }

void BM_ChunkWithSha256(benchmark::State& state) { chunk(state, true); }

void BM_Sha256(benchmark::State& state) {
    const std::string& bytes = data();
    for (auto _ : state) {
        update::Sha256 sha;
        for (std::size_t at = 0; at < bytes.size(); at += BUFFER) sha.update(bytes.data() + at, BUFFER);
        benchmark::DoNotOptimize(sha.hex_digest());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_Chunk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkWithSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
