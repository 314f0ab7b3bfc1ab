// A real HTTPS server on 127.0.0.1 (a free port) for the engine's integration
// tests: cpp-httplib with the demo certificate, serving the files of a folder (a site
// made by the release tool) or texts set by the test, with fault modes that a broken
// or hostile server would show. Every request is logged with its headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/settings.h"

namespace httplib {
class SSLServer;
}

namespace testing_server {

struct Faults {
    std::string only{};                           // apply only to paths that start with this
    int status = 0;                               // answer every request with this status
    int fail_first = 0;                           // answer the first N requests with 500 (or status)
    std::chrono::milliseconds stall_headers{0};  // wait this long before answering at all
    // These two act on requests without a Range header, so that a resume succeeds.
    std::chrono::milliseconds stall_body{0};     // send half the body, then wait this long
    bool cut_body = false;                        // send half the body, then close
    bool ignore_range = false;                    // answer a range request with 200 and everything
    bool refuse_range = false;                    // answer a range request with 416 (range not satisfiable)
    bool shift_range = false;                     // answer a range request with the range one byte later
    // These two answer a closed range ("bytes=A-B") with 206 and its own Content-Range,
    // but with half of its bytes, or with its bytes and the first one flipped.
    bool short_range = false;
    bool range_wrong_bytes = false;
    bool wrong_bytes = false;                     // flip the last byte of every body
    std::string redirect_to{};  // answer with 302 (and a page of its own), Location: this + the path
    bool gzip = false;          // every body gzip-encoded, asked for or not, a range's too (206)
    int retry_after = 0;        // with status or fail_first: a Retry-After of this many seconds
    bool endless_body = false;                    // a body that never ends
};

struct LoggedRequest {
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string& name) const;  // "" when absent
};

class Server {
public:
    // Serves the files below root (may be empty: only texts set with put), with the
    // demo server certificate, or with certificate + ".pem" and its ".key" when given.
    explicit Server(std::string root = {}, const std::string& certificate = {});
    ~Server();

    std::string url() const;   // "https://127.0.0.1:PORT"
    std::string host() const;  // "127.0.0.1:PORT"

    void put(const std::string& path, std::string body);  // served instead of a file
    void set_faults(const Faults& faults);
    std::vector<LoggedRequest> requests() const;
    std::size_t request_count(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Engine settings that point at this server: its address, the demo CA and release
// key, waits of 30 s, and retry pauses of a few milliseconds.
update::Settings settings_for(const Server& server);

// A certificate that signs itself, for 127.0.0.1 (for Server's second argument).
std::string self_signed_certificate();

// The demo folder of the repository, the demo release key's private half, and an
// Ed25519 signature (base64) of message made with it.
std::string demo_dir();
std::string demo_sign(const std::string& message);

}  // namespace testing_server
