#include "update/download.h"

#include <memory>
#include <optional>

#include "install/paths.h"
#include "install/platform.h"
#include "update/crypto.h"
#include "update/downloads_folder.h"
#include "update/pieces.h"
#include "update/site_layout.h"
#include "update/zstd_frames.h"

namespace update {
namespace {

// What is at path, unless the caller knows that nothing is.
std::optional<install::FileInfo> look(const std::string& path, bool known_absent) {
    if (known_absent) return std::nullopt;
    auto info = install::file_info(path);
    return info.ok() ? std::optional(info.value()) : std::nullopt;
}

// The body of one answer, written to the partial file as it arrives: hashed and
// counted chunk by chunk, so a fresh download needs no second pass over the file.
struct BodyCopy {
    install::File* part;
    Sha256* sha;
    ByteCounter* bytes_done;
    const CancelFlag* cancel;
    std::uint64_t held;      // bytes of the object in the partial file so far
    std::uint64_t expected;  // the object's size
    bool overflowed = false;

    Done chunk(std::string_view data) {
        // A server that goes on past the object's size is broken or hostile: stop at
        // the first byte beyond it rather than fill the disk.
        if (data.size() > expected - held) {
            overflowed = true;
            return DAMAGED;
        }
        if (Done w = part->write(data.data(), data.size()); !w.ok()) return w;
        sha->update(data.data(), data.size());
        held += data.size();
        bytes_done->fetch_add(data.size(), std::memory_order_relaxed);
        if (is_cancelled(*cancel)) return CANCELLED;
        return cv::done();
    }
};

// The rest of the object in pieces over several connections, from what the partial
// file holds (held bytes, already looked at): a large object on a link that holds each
// connection back downloads at the speed of all of them.
Result<std::string> attempt_in_pieces(HttpClient& client, const std::string& dir, const std::string& sha256,
                                      std::uint64_t size, std::uint64_t held, ByteCounter& bytes_done,
                                      const CancelFlag& cancel, SpareConnections& spare, bool& pieces_refused) {
    const std::string partial = partial_file(dir, sha256);
    Sha256 sha;
    if (held > 0) {
        if (Done h = hash_into(partial, sha); !h.ok()) return h.error();
    }
    auto opened = install::open_file(partial, held > 0 ? install::File::Mode::Append : install::File::Mode::Write);
    if (!opened.ok()) return opened.error();
    install::File part = std::move(opened.value());
    bytes_done.fetch_add(held, std::memory_order_relaxed);
    PiecesOutcome outcome;
    Done fetched = fetch_in_pieces(client, object_url(client.settings().site_url, sha256), held, size, part, sha,
                                   bytes_done, cancel, spare, outcome);
    auto written = close_partial(part, fetched.ok());
    if (!fetched.ok()) {
        // A server that will not serve ranges as asked, or pieces that were not the
        // object's: the rest of this way's tries take one stream.
        if (outcome.refused || fetched.error().kind != cv::ErrorKind::Unreachable) pieces_refused = true;
        return fetched.error();
    }
    if (!written.ok()) return written.error();
    Result<std::string> done = finish_partial(dir, sha256, size, sha, written.value());
    if (!done.ok()) pieces_refused = true;
    return done;
}

// One attempt: the partial file decides between no request, a range request and a
// whole request, or pieces when spare lends connections for a large rest. Returns the
// finished object's path or the attempt's failure.
Result<std::string> attempt(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
                            ByteCounter& bytes_done, const CancelFlag& cancel, bool no_partial, SpareConnections* spare,
                            bool& pieces_refused) {
    const std::string object = object_file(dir, sha256);
    const std::string partial = partial_file(dir, sha256);
    std::uint64_t held = 0;
    bool part_exists = false;
    if (auto info = look(partial, no_partial)) {
        part_exists = true;
        held = info->size;
        if (held > size) {
            (void)install::remove_file(partial);
            held = 0;
            part_exists = false;
        }
    }

    Sha256 sha;
    std::optional<install::FileInfo> hashed;  // the partial file when its last byte went into sha
    if (spare != nullptr && !pieces_refused && size - held >= PIECES_MIN) {
        return attempt_in_pieces(client, dir, sha256, size, held, bytes_done, cancel, *spare, pieces_refused);
    }
    if (part_exists && held == size) {
        // Complete already: verify it without asking the server.
        auto before = install::file_info(partial);
        if (!before.ok()) return before.error();
        hashed = before.value();
        if (Done h = hash_into(partial, sha); !h.ok()) return h.error();
        bytes_done.fetch_add(size, std::memory_order_relaxed);
    } else {
        HttpClient::Request request;
        request.url = object_url(client.settings().site_url, sha256);
        request.cancel = &cancel;
        long answered = 0;
        request.status = &answered;
        bool encoded = false;
        request.encoded = &encoded;
        if (held > 0) request.headers.push_back("Range: bytes=" + std::to_string(held) + "-");
        install::File part;
        BodyCopy copy{&part, &sha, &bytes_done, &cancel, 0, size};
        HttpClient::Sink sink;
        sink.on_headers = [&](long status, std::int64_t) -> Done {
            if (held > 0 && status == 206) {
                // The server sends the rest: what we hold counts and goes into the digest.
                if (Done h = hash_into(partial, sha); !h.ok()) return h;
                auto opened = install::open_file(partial, install::File::Mode::Append);
                if (!opened.ok()) return opened.error();
                part = std::move(opened.value());
                copy.held = held;
                bytes_done.fetch_add(held, std::memory_order_relaxed);
            } else {
                // Any other answer carries the whole object from its first byte.
                auto opened = install::open_file(partial, install::File::Mode::Write);
                if (!opened.ok()) return opened.error();
                part = std::move(opened.value());
            }
            if (is_cancelled(cancel)) return CANCELLED;
            return cv::done();
        };
        sink.on_body = [&](std::string_view data) { return copy.chunk(data); };
        Result<long> answer = client.get(request, sink);
        auto written = close_partial(part, answer.ok());
        if (!answer.ok()) {
            // Too many bytes, a server that has no such range (416), or one that encodes
            // its ranges: either way the partial file is no start this server can go on
            // from, and keeping it would make every later attempt fail the same way. The
            // next one asks for the whole object.
            if (copy.overflowed || (held > 0 && (answered == 416 || encoded))) (void)install::remove_file(partial);
            return answer.error();
        }
        if (!written.ok()) return written.error();
        hashed = written.value();
    }

    return finish_partial(dir, sha256, size, sha, hashed);
}

// One try at the compressed form: fetched whole and decoded as it arrives into the
// partial file, written from its start. The compressed bytes are counted in wire.
Result<std::string> compressed_attempt(HttpClient& client, const std::string& dir, const std::string& sha256,
                                       std::uint64_t size, const ObjectRef& compressed, ByteCounter& wire,
                                       const CancelFlag& cancel, Then& then) {
    const std::string partial = partial_file(dir, sha256);
    HttpClient::Request request;
    request.url = object_url(client.settings().site_url, compressed.sha256.hex());
    request.cancel = &cancel;
    long answered = 0;
    request.status = &answered;
    install::File part;
    Sha256 sha;
    FrameDecoder decoder(size);
    std::uint64_t received = 0;
    bool opened_partial = false;  // truncated: it holds only what this try wrote
    bool wrote = false;
    HttpClient::Sink sink;
    sink.on_headers = [&](long status, std::int64_t) -> Done {
        if (status != 200) return Error{"the server did not send the compressed object whole"};
        auto opened = install::open_file(partial, install::File::Mode::Write);
        if (!opened.ok()) return opened.error();
        part = std::move(opened.value());
        opened_partial = true;
        return cv::done();
    };
    sink.on_body = [&](std::string_view data) -> Done {
        if (data.size() > compressed.size - received) return DAMAGED;  // longer than the compressed object
        received += data.size();
        wire.fetch_add(data.size(), std::memory_order_relaxed);
        Done fed = decoder.feed(data, [&](std::string_view bytes) -> Done {
            if (Done w = part.write(bytes.data(), bytes.size()); !w.ok()) return w;
            sha.update(bytes.data(), bytes.size());
            wrote = true;
            return cv::done();
        });
        if (!fed.ok()) return fed;
        if (is_cancelled(cancel)) return CANCELLED;
        return cv::done();
    };
    Result<long> answer = client.get(request, sink);
    auto written = close_partial(part, answer.ok());
    // A link that failed before a byte was written is worth another try of this way;
    // after that the whole object resumes what was decoded. A site without the
    // compressed form (an error status), or any other failure (a body that does not
    // decode, or decodes to other bytes) leaves this way for good, and its bytes with it.
    then = Then::NextWay;
    if (!answer.ok() && answer.error().kind == cv::ErrorKind::Cancelled) return answer.error();  // kept for a resume
    if (!answer.ok()) {
        bool link = answer.error().kind == cv::ErrorKind::Unreachable && answered < 400;
        if (link && !wrote) then = Then::TryAgain;
        if (!link && opened_partial) (void)install::remove_file(partial);  // what it wrote is not trusted
        return answer.error();
    }
    if (!written.ok()) return written.error();
    if (!decoder.at_frame_end() || decoder.produced() != size) {
        (void)install::remove_file(partial);
        return DAMAGED;
    }
    return finish_partial(dir, sha256, size, sha, written.value());
}

}  // namespace

std::string object_url(const std::string& site_url, const std::string& sha256) {
    return site_url + "/" + object_path(sha256);
}

Way whole_way(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
              ByteCounter& bytes_done, const CancelFlag& cancel, const Known& known, int tries,
              SpareConnections* spare) {
    Way way;
    way.tries = tries;
    auto pieces_refused = std::make_shared<bool>(false);  // for the rest of this way's tries
    way.attempt = [&client, &dir, &sha256, size, &bytes_done, &cancel, known, spare, pieces_refused](int k,
                                                                                                     Then& then) {
        then = Then::TryAgain;  // a whole download is the last way: tried while it has tries
        // Only the first try may trust what was known: a failed one can leave a partial.
        return attempt(client, dir, sha256, size, bytes_done, cancel, k == 0 && known.no_partial, spare,
                       *pieces_refused);
    };
    return way;
}

Way compressed_way(HttpClient& client, const std::string& dir, const std::string& sha256, std::uint64_t size,
                   const ObjectRef& compressed, ByteCounter& wire, const CancelFlag& cancel) {
    Way way;
    way.attempt = [&client, &dir, &sha256, size, compressed, &wire, &cancel](int, Then& then) {
        return compressed_attempt(client, dir, sha256, size, compressed, wire, cancel, then);
    };
    return way;
}

Result<std::string> fetch_object(HttpClient& client, const std::string& downloads_dir, const std::string& sha256,
                                 std::uint64_t size, ByteCounter& bytes_done, const CancelFlag& cancel,
                                 const Known& known, int attempts) {
    return build_in(client, downloads_dir, sha256, size,
                    {whole_way(client, downloads_dir, sha256, size, bytes_done, cancel, known, attempts)}, bytes_done,
                    cancel, known);
}

}  // namespace update
