#include "update/patch.h"

#include <algorithm>
#include <vector>

#include "install/paths.h"
#include "install/platform.h"
#include "update/chunk_index.h"
#include "update/chunker.h"
#include "update/crypto.h"
#include "update/downloads_folder.h"

namespace update {
namespace {

// The server answered a range with another one, or with the whole object: only the
// whole object will do from here on.
const Error RANGES_REFUSED{"the server did not serve the range asked for"};

// The most an index can hold for a file of size bytes: every chunk but the last is at
// least CHUNK_MIN long. A larger one is not fetched at all.
std::uint64_t largest_index(std::uint64_t size) {
    return CHUNK_INDEX_HEADER + CHUNK_INDEX_ENTRY * (size / CHUNK_MIN + 1);
}

Result<std::string> read_all(const std::string& path, std::uint64_t size) {
    auto file = install::open_file(path, install::File::Mode::Read);
    if (!file.ok()) return file.error();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    auto got = file.value().read_at(0, bytes.data(), bytes.size());
    if (!got.ok()) return got.error();
    bytes.resize(got.value());
    return bytes;
}

// The partial file being built, and the digest of what it holds so far.
struct Building {
    install::File part;
    Sha256 sha;
    std::uint64_t held = 0;
    bool wrote = false;    // this attempt wrote a byte
    bool refused = false;  // the server would not serve a range as asked

    Done add(const char* data, std::size_t size, ByteCounter& counter) {
        if (Done w = part.write(data, size); !w.ok()) return w;
        sha.update(data, size);
        held += size;
        counter.fetch_add(size, std::memory_order_relaxed);
        wrote = true;
        return cv::done();
    }
};

// Fetches bytes [from, to) of the object into the partial file.
Done fetch_range(HttpClient& client, const std::string& sha256, std::uint64_t size, std::uint64_t from,
                 std::uint64_t to, Building& building, ByteCounter& fetched, const CancelFlag& cancel) {
    const std::string last = std::to_string(to - 1);
    HttpClient::Request request;
    request.url = object_url(client.settings().site_url, sha256);
    request.cancel = &cancel;
    request.headers.push_back("Range: bytes=" + std::to_string(from) + "-" + last);
    std::string content_range;
    request.content_range = &content_range;
    const std::string wanted = "bytes " + std::to_string(from) + "-" + last + "/" + std::to_string(size);
    HttpClient::Sink sink;
    sink.on_headers = [&](long status, std::int64_t) -> Done {
        if (status != 206 || content_range != wanted) {
            building.refused = true;
            return RANGES_REFUSED;
        }
        return cv::done();
    };
    sink.on_body = [&](std::string_view data) -> Done {
        if (data.size() > to - building.held) return DAMAGED;  // past the range: broken or hostile
        if (Done d = building.add(data.data(), data.size(), fetched); !d.ok()) return d;
        if (is_cancelled(cancel)) return CANCELLED;
        return cv::done();
    };
    long answered = 0;
    request.status = &answered;
    Result<long> answer = client.get(request, sink);
    if (!answer.ok()) {
        // A range the server says it cannot serve (416, as a server that encodes its
        // answers gives for a range past the end of what it sends) or will not (another
        // 4xx): no later try mends it, the next way follows.
        if (answered >= 400 && answered < 500) building.refused = true;
        if (answer.error().text == ENCODED_RANGE.text) building.refused = true;
        return answer.error();
    }
    if (building.held != to) return Error{"the server ended a range early"};
    return cv::done();
}

// How an attempt that failed ended.
struct Stopped {
    bool wrote = false;    // it had written a byte of the object
    bool refused = false;  // the server would not serve a range as asked
};

// One attempt at the whole plan from where the partial file ends.
Result<std::string> attempt(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
                            const Patch& patch, ByteCounter& fetched, ByteCounter& copied, const CancelFlag& cancel,
                            Stopped& stopped) {
    const std::string partial = partial_file(dir, sha256);
    Building building;
    if (auto info = install::file_info(partial); info.ok() && info.value().size <= size) {
        building.held = info.value().size;
    }
    // What the partial holds already is a prefix of the object, whichever way it was written.
    if (building.held > 0) {
        if (Done h = hash_into(partial, building.sha); !h.ok()) return h.error();
        copied.fetch_add(building.held, std::memory_order_relaxed);
    }
    auto opened =
        install::open_file(partial, building.held > 0 ? install::File::Mode::Append : install::File::Mode::Write);
    if (!opened.ok()) return opened.error();
    building.part = std::move(opened.value());
    auto old = install::open_file(patch.old_file, install::File::Mode::Read);
    if (!old.ok()) return old.error();

    std::vector<char> chunk(CHUNK_MAX);
    for (const PatchStep& step : patch.plan.steps) {
        const std::uint64_t end = step.at + step.length;
        if (end <= building.held) continue;
        if (is_cancelled(cancel)) return CANCELLED;
        const std::uint64_t from = std::max(step.at, building.held);
        if (step.kind == StepKind::Copy && step.length <= chunk.size()) {
            auto got = old.value().read_at(step.old_offset, chunk.data(), step.length);
            // The old file may have changed since it was planned: a chunk that does not
            // hash as planned is fetched instead.
            if (got.ok() && got.value() == step.length &&
                sha256_of(std::string_view(chunk.data(), step.length)) == step.sha256) {
                Done d = building.add(chunk.data() + (from - step.at), static_cast<std::size_t>(end - from), copied);
                if (!d.ok()) return d.error();
                continue;
            }
        }
        if (Done d = fetch_range(client, sha256, size, from, end, building, fetched, cancel); !d.ok()) {
            stopped = {building.wrote, building.refused};
            return d.error();
        }
    }
    stopped.wrote = building.wrote;

    auto written = close_partial(building.part, true);
    if (!written.ok()) return written.error();
    return finish_partial(dir, sha256, size, building.sha, written.value());
}

}  // namespace

std::optional<Patch> plan_object_patch(HttpClient& client, const std::string& downloads_dir, const Entry& entry,
                                       const std::string& old_file, ByteCounter& fetched, const CancelFlag& cancel) {
    if (!entry.chunks || entry.chunks->size > largest_index(entry.size)) return std::nullopt;
    const std::string sha256 = entry.chunks->sha256.hex();
    // One try: an index only saves bytes, and the object can always be fetched whole.
    Result<std::string> index_object =
        fetch_object(client, downloads_dir, sha256, entry.chunks->size, fetched, cancel, {}, 1);
    if (!index_object.ok()) return std::nullopt;
    Result<std::string> bytes = read_all(index_object.value(), entry.chunks->size);
    (void)install::remove_file(index_object.value());  // read once: the plan holds what it says
    if (!bytes.ok()) return std::nullopt;
    Result<ChunkIndex> index = parse_chunk_index(bytes.value(), entry.size, entry.sha256);
    if (!index.ok()) return std::nullopt;
    Result<std::vector<Chunk>> old_chunks = chunk_file(old_file, &cancel);
    if (!old_chunks.ok()) return std::nullopt;
    PatchPlan plan = plan_patch(index.value().chunks, old_chunks.value());
    if (!worth_patching(plan, entry.size)) return std::nullopt;
    return Patch{old_file, std::move(plan)};
}

Way patch_way(HttpClient& client, const std::string& downloads_dir, const std::string& sha256, std::uint64_t size,
              const Patch& patch, ByteCounter& fetched, ByteCounter& copied, const CancelFlag& cancel) {
    Way way;
    way.attempt = [&client, &downloads_dir, &sha256, size, &patch, &fetched, &copied, &cancel](int k, Then& then) {
        Stopped stopped;
        Result<std::string> got = attempt(client, downloads_dir, sha256, size, patch, fetched, copied, cancel, stopped);
        if (got.ok() || got.error().kind == cv::ErrorKind::Cancelled) return got;  // a cancel keeps what was built
        // Only a failure of the link is worth another try of the plan. Ranges refused,
        // or nothing built at all: the next way, from what the partial file holds,
        // which is a prefix of the object either way. A plan that built the wrong bytes
        // (a bad index, a server whose ranges are short or other bytes) would fail the
        // same way at every try: the next way follows at once, from the object's start,
        // since the bytes the plan wrote are no longer trusted.
        bool link = got.error().kind == cv::ErrorKind::Unreachable;
        if (stopped.refused || (k == 0 && !stopped.wrote && link)) {
            then = Then::NextWay;
        } else if (!link) {
            (void)install::remove_file(partial_file(downloads_dir, sha256));
            then = Then::NextWay;
        }
        return got;
    };
    return way;
}

Result<std::string> build_object(HttpClient& client, const std::string& downloads_dir, const std::string& sha256,
                                 std::uint64_t size, const Patch& patch, ByteCounter& fetched, ByteCounter& copied,
                                 const CancelFlag& cancel, const Known& known) {
    // The plan may have left a partial file: the whole object looks for it.
    const Known whole{.folder_exists = true};
    return build_in(client, downloads_dir, sha256, size,
                    {patch_way(client, downloads_dir, sha256, size, patch, fetched, copied, cancel),
                     whole_way(client, downloads_dir, sha256, size, fetched, cancel, whole)},
                    copied, cancel, known);
}

}  // namespace update
