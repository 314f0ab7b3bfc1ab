#include "update/pieces.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace update {
namespace {

const Error RANGE_REFUSED{"the server did not serve the range asked for"};

struct Piece {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::string bytes;  // once fetched, until written
    bool fetched = false;
};

// What the fetchers and the writer share, behind one lock.
struct Pieces {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Piece> pieces;
    std::size_t next_to_take = 0;
    std::size_t next_to_write = 0;
    std::size_t fetchers = 0;
    std::optional<Error> failure;
    bool refused = false;
    bool over = false;  // the writer has stopped: every fetcher stops too

    bool room_ahead() const { return next_to_take < next_to_write + std::min<std::size_t>(PIECES_AHEAD, 2 * fetchers); }
};

// One closed range, whole, into bytes.
Done fetch_piece(HttpClient& client, const std::string& url, std::uint64_t size, const Piece& piece, std::string& bytes,
                 ByteCounter& counter, const CancelFlag& cancel, bool& refused) {
    const std::string last = std::to_string(piece.at + piece.length - 1);
    HttpClient::Request request;
    request.url = url;
    request.cancel = &cancel;
    request.headers.push_back("Range: bytes=" + std::to_string(piece.at) + "-" + last);
    std::string content_range;
    request.content_range = &content_range;
    const std::string wanted = "bytes " + std::to_string(piece.at) + "-" + last + "/" + std::to_string(size);
    bytes.reserve(piece.length);
    HttpClient::Sink sink;
    sink.on_headers = [&](long status, std::int64_t) -> Done {
        if (status != 206 || content_range != wanted) {
            refused = true;
            return RANGE_REFUSED;
        }
        return cv::done();
    };
    sink.on_body = [&](std::string_view data) -> Done {
        if (data.size() > piece.length - bytes.size()) return DAMAGED;  // past the range: broken or hostile
        bytes.append(data);
        counter.fetch_add(data.size(), std::memory_order_relaxed);
        return cv::done();
    };
    long answered = 0;
    request.status = &answered;
    Result<long> answer = client.get(request, sink);
    if (!answer.ok()) {
        // An encoded range, or one the server says it cannot or will not serve.
        if (answer.error().text == ENCODED_RANGE.text || (answered >= 400 && answered < 500)) refused = true;
        return answer.error();
    }
    if (bytes.size() != piece.length) return Error{"the server ended a range early"};
    return cv::done();
}

void fetcher(Pieces& s, HttpClient& client, const std::string& url, std::uint64_t size, ByteCounter& counter,
             const CancelFlag& cancel) {
    for (;;) {
        std::size_t i = 0;
        {
            std::unique_lock lock(s.mu);
            s.changed.wait(lock,
                           [&] { return s.over || s.failure || s.next_to_take == s.pieces.size() || s.room_ahead(); });
            if (s.over || s.failure || s.next_to_take == s.pieces.size()) return;
            i = s.next_to_take++;
        }
        std::string bytes;
        bool refused = false;
        Done got = fetch_piece(client, url, size, s.pieces[i], bytes, counter, cancel, refused);
        {
            std::lock_guard lock(s.mu);
            if (got.ok()) {
                s.pieces[i].bytes = std::move(bytes);
                s.pieces[i].fetched = true;
            } else if (!s.failure) {
                s.failure = got.error();
                s.refused = refused;
            }
        }
        s.changed.notify_all();
        if (!got.ok()) return;
    }
}

}  // namespace

Done fetch_in_pieces(HttpClient& client, const std::string& url, std::uint64_t from, std::uint64_t size,
                     install::File& part, Sha256& sha, ByteCounter& counter, const CancelFlag& cancel,
                     SpareConnections& spare, PiecesOutcome& outcome) {
    outcome.written = from;
    Pieces s;
    for (std::uint64_t at = from; at < size; at += PIECE)
        s.pieces.push_back({at, std::min(PIECE, size - at), {}, false});
    std::vector<std::thread> threads;
    int borrowed = 0;
    // Starts a fetcher: the first on the caller's own connection, the others on spare ones.
    auto start = [&](bool own) {
        try {
            std::lock_guard lock(s.mu);
            threads.emplace_back(fetcher, std::ref(s), std::ref(client), std::cref(url), size, std::ref(counter),
                                 std::cref(cancel));
            ++s.fetchers;
            if (!own) ++borrowed;
            return true;
        } catch (...) {
            if (!own) spare.give();  // no thread to be had: the connection goes back
            return false;
        }
    };
    auto more = [&] {
        while (threads.size() < PIECES_AHEAD && threads.size() < s.pieces.size() && spare.take()) {
            if (!start(false)) break;
        }
    };
    if (!start(true)) return Error{"no download thread could be started"};
    more();

    std::optional<Error> failure;
    {
        std::unique_lock lock(s.mu);
        while (s.next_to_write < s.pieces.size()) {
            s.changed.wait(lock, [&] { return s.failure || s.pieces[s.next_to_write].fetched; });
            if (s.failure) break;
            Piece& p = s.pieces[s.next_to_write];
            std::string bytes = std::move(p.bytes);
            lock.unlock();
            Done w = part.write(bytes.data(), bytes.size());
            if (w.ok()) sha.update(bytes.data(), bytes.size());
            more();  // a thread that has run out of objects lends its connection meanwhile
            lock.lock();
            if (!w.ok()) {
                failure = w.error();
                break;
            }
            ++s.next_to_write;
            outcome.written += bytes.size();
            s.changed.notify_all();
        }
        if (!failure && s.failure) failure = s.failure;
        outcome.refused = s.refused;
        s.over = true;
    }
    s.changed.notify_all();
    for (std::thread& t : threads) t.join();
    spare.give(borrowed);
    if (failure) return *failure;
    return cv::done();
}

}  // namespace update
