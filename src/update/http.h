// The engine's HTTPS client on libcurl. One client per update run, shared by the
// worker and its download threads: every call may run on any thread at the same
// time. Each call borrows a curl handle from the client's pool and gives it back,
// so a thread's next request reuses a kept-alive connection; DNS answers are shared
// by all handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/platform.h"
#include "result.h"
#include "update/settings.h"
#include "update/status.h"

namespace update {

using cv::Done;
using cv::Error;
using cv::Result;

class HttpClient {
public:
    explicit HttpClient(Settings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const Settings& settings() const { return settings_; }

    struct Request {
        std::string url;
        std::vector<std::string> headers;      // extra lines such as "Range: bytes=10-"
        const CancelFlag* cancel = nullptr;    // fail with CANCELLED as soon as it is set
        long* status = nullptr;                // when set, receives the final status, also one that fails
        std::string* content_range = nullptr;  // when set, the final answer's Content-Range ("" if none)
        bool* encoded = nullptr;               // when set, whether the answer named an encoding
    };

    // Redirects are followed, at most MAX_REDIRECTS, and only to HTTPS; what arrives is
    // checked by signature or SHA-256 wherever it came from. The identity encoding is
    // asked for; a whole body that comes encoded all the same is decoded, and an
    // encoded answer to a range fails (ENCODED_RANGE), since its bytes are not the range.
    static constexpr long MAX_REDIRECTS = 5;

    // What the caller does with the answer. Either may fail, which ends the request
    // with that failure.
    struct Sink {
        // Once, before any byte of the body, with the announced length (-1: none).
        std::function<Done(long status, std::int64_t content_length)> on_headers;
        std::function<Done(std::string_view chunk)> on_body;  // each piece, in order
    };

    // Sends a GET. A final status outside 2xx fails ("http status: N") before the sink
    // sees anything (a 503 or 429 with Retry-After tells its seconds in Error::later); so does every fault of
    // connection, time-out, TLS or protocol (curl's description), and a body that delivers nothing for the stall
    // time-out, so that no request can hang for ever: all of kind Unreachable. A failure of the sink ends the request
    // with that failure, its kind and path as they are; a cancel with CANCELLED. Returns the status.
    Result<long> get(const Request& request, const Sink& sink);

private:
    struct Pool;
    Settings settings_;
    std::unique_ptr<Pool> pool_;
};

// What an encoded answer to a range fails with (kind Other: the server's way of
// answering, not the link).
inline const Error ENCODED_RANGE{"the server sent a range encoded"};

// The whole body of url, at most limit bytes: a longer body fails (Unreachable, "the
// response body is larger than request limit: N") as soon as it passes the limit, so
// it is never held whole.
Result<std::string> get_bytes(HttpClient& client, const std::string& url, std::uint64_t limit);

// A body in pages of its own: they can be handed back as the body is read.
struct PagedBytes {
    install::Pages pages;
    std::size_t size = 0;
    std::string_view view() const { return {pages.data(), size}; }
};

// get_bytes into pages taken once for the whole limit, of which only what the body
// fills costs memory: a large body is never copied as it grows.
Result<PagedBytes> get_paged(HttpClient& client, const std::string& url, std::uint64_t limit);

}  // namespace update
