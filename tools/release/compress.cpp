/*
 * Compresses a file as a run of independent zstd frames, batch by batch. For each batch the
 * calling thread reads the raw chunks, shares the compression with helper threads, waits for them,
 * then writes and hashes the frames in file order. Only the compression is parallel, so the files,
 * the hash and the total need no lock. The size of the result decides at the end whether it is
 * kept.
 */
#include "compress.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "install/files.h"
#include "install/platform.h"
#include "update/crypto.h"

namespace release {
namespace {

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, FreeCCtx>;

// Frames made a batch at a time, each batch read whole, so that memory stays at a few
// chunks a core whatever the file's size.
constexpr std::size_t FRAMES_PER_THREAD = 4;

}  // namespace

Result<std::optional<update::ObjectRef>> compress_file(const std::string& file, std::uint64_t size,
                                                       const std::vector<update::Chunk>& chunks, int level,
                                                       const std::string& out) {
    std::vector<update::Chunk> frames = chunks;
    if (frames.empty()) frames.push_back({0, static_cast<std::uint32_t>(size), {}});
    auto in = install::open_file(file, install::File::Mode::Read);
    if (!in.ok()) return naming(file, in.error());
    auto written = install::open_file(out, install::File::Mode::Write);
    if (!written.ok()) return naming(out, written.error());

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<CCtx> contexts;
    // One context for each thread, as a context must not be used by two at once, and never more
    // than there are frames.
    for (unsigned t = 0; t < std::min<std::size_t>(threads, frames.size()); ++t) {
        contexts.emplace_back(ZSTD_createCCtx());
        if (!contexts.back() ||
            ZSTD_isError(ZSTD_CCtx_setParameter(contexts.back().get(), ZSTD_c_compressionLevel, level)))
            return Error{"no zstd encoder for level " + std::to_string(level)};
    }
    update::Sha256 sha;
    std::uint64_t total = 0;
    // With 8 threads and 100 frames a batch is 32, so the loop runs over 32, 32, 32 and 4 frames.
    const std::size_t batch = contexts.size() * FRAMES_PER_THREAD;
    std::vector<std::string> raw(batch), packed(batch);
    for (std::size_t first = 0; first < frames.size(); first += batch) {
        const std::size_t count = std::min(batch, frames.size() - first);
        for (std::size_t i = 0; i < count; ++i) {
            const update::Chunk& c = frames[first + i];
            raw[i].resize(c.length);
            auto got = in.value().read_at(c.offset, raw[i].data(), c.length);
            if (!got.ok()) return naming(file, got.error());
            // A short read means that the file no longer matches the chunks it was cut into.
            if (got.value() != c.length) return Error{file + " changed while it was being packed"};
        }
        // Frame i of the batch on thread i % contexts.
        std::vector<int> failed(contexts.size(), 0);
        // Thread t takes frames t, t + contexts and so on, and touches only its own context, its
        // own entries of packed and its own int in failed, so the threads share nothing that they
        // write.
        auto work = [&](std::size_t t) {
            for (std::size_t i = t; i < count; i += contexts.size()) {
                packed[i].resize(ZSTD_compressBound(raw[i].size()));
                std::size_t n =
                    ZSTD_compress2(contexts[t].get(), packed[i].data(), packed[i].size(), raw[i].data(), raw[i].size());
                if (ZSTD_isError(n)) {
                    failed[t] = 1;
                    return;
                }
                packed[i].resize(n);
            }
        };
        std::vector<std::thread> helpers;
        // Share 0 is left for the calling thread, so a single context starts no helper.
        for (std::size_t t = 1; t < contexts.size(); ++t) helpers.emplace_back(work, t);
        work(0);
        // packed and failed may be read only after every helper has ended.
        for (std::thread& h : helpers) h.join();
        if (std::count(failed.begin(), failed.end(), 1) > 0) return Error{file + ": zstd could not compress it"};
        // The order of the chunks must hold here, whichever thread finished first, because the
        // frames decode to the file one after another.
        for (std::size_t i = 0; i < count; ++i) {
            if (Done w = written.value().write(packed[i].data(), packed[i].size()); !w.ok())
                return naming(out, w.error());
            sha.update(packed[i].data(), packed[i].size());
            total += packed[i].size();
        }
    }
    // Closed before the size is judged, so that a failure reported only on closing still counts.
    if (Done c = written.value().close(); !c.ok()) return naming(out, c.error());
    // For a file of 1,000,000 bytes the limit is about 970,000: 980,000 is dropped and 960,000
    // kept. An empty file is dropped as well, since even an empty frame takes some bytes.
    if (static_cast<double>(total) > static_cast<double>(size) * (1.0 - MIN_SAVING)) {
        (void)install::remove_file(out);
        return std::optional<update::ObjectRef>();
    }
    Result<std::string> digest = sha.finish();
    if (!digest.ok()) return digest.error();
    return std::optional(update::ObjectRef{update::Digest::of_hex(digest.value()), total});
}

}  // namespace release
