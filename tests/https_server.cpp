/*
 * Runs an HTTPS server inside the test process that can misbehave on demand. Server owns an Impl
 * whose single handler logs each request, copies the current faults and walks through them in a
 * fixed order until one makes the answer or the plain body goes out. Tests change texts and faults
 * and read the log while pool threads answer, so one mutex guards that state. The constructor
 * returns once the server is running; the destructor wakes waiting answers before it stops and
 * joins. The functions at the end supply matching engine settings, certificate paths and
 * signatures.
 */
#include "https_server.h"

#include <httplib.h>
#include <zlib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "install/paths.h"
#include "update/base64.h"

namespace testing_server {

// The map compares names exactly, letter case included, so name must be spelled as the client sent
// it. A header sent empty looks the same as an absent one.
std::string LoggedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

// bytes as one gzip member, as a server that compresses every answer sends them.
static std::string gzipped(const std::string& bytes) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // +16: gzip
    // deflateBound comes after deflateInit2 because it allows for the chosen wrapper. With room
    // for the worst case, the single Z_FINISH call below can end the stream without a loop.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Server::Impl {
    // Joined directly to the request path, which brings its own leading slash.
    std::string root;
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mu;  // guards what follows
    std::condition_variable stopping_cv;
    bool stopping = false;
    // handle works on a copy, so set_faults changes later requests but not an answer already under
    // way.
    Faults faults;
    std::map<std::string, std::string> texts;
    // In order of arrival and never cleared, so its size is also the number of the newest request.
    std::vector<LoggedRequest> log;

    Impl(std::string r, const std::string& certificate)
        : root(std::move(r)), server((certificate + ".pem").c_str(), (certificate + ".key").c_str()) {}

    // Waits for d, or less when the server stops.
    void pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        // The condition is also tested before the wait, so a pause that begins while the server is
        // stopping returns at once, and a spurious wake-up does not shorten it.
        stopping_cv.wait_for(lock, d, [&] { return stopping; });
    }

    bool stopped() {
        std::lock_guard lock(mu);
        return stopping;
    }

    // A text set with put wins over a file of the same path. No value becomes a 404 in handle,
    // while an empty file is a found body of zero bytes.
    std::optional<std::string> body_of(const std::string& path) {
        {
            std::lock_guard lock(mu);
            auto it = texts.find(path);
            if (it != texts.end()) return it->second;
        }
        // Tested after the texts, so a text may have any path. Two dots anywhere rule out a file,
        // even inside a name such as "/a..b".
        if (root.empty() || path.find("..") != std::string::npos) return std::nullopt;
        std::ifstream file(root + path, std::ios::binary);
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The order of the checks decides how faults combine: the stall goes with any answer, a
    // redirect beats a status, and a status beats any body. wrong_bytes, ignore_range and
    // shift_range do not return; they change what the branches below them see. With ignore_range
    // and cut_body, for example, the cleared range makes a resume count as a plain request, so it
    // is cut too.
    void handle(const httplib::Request& req, httplib::Response& res) {
        Faults f;
        std::size_t number = 0;
        {
            std::lock_guard lock(mu);
            log.push_back({req.path, {req.headers.begin(), req.headers.end()}});
            f = faults;
            // Read under the lock that covered the push, so simultaneous requests get different
            // numbers. It counts all paths since the server started: requests made before
            // set_faults, or outside only, use up fail_first as well.
            number = log.size();
        }
        // rfind from position 0 is a prefix test. An empty only matches every path; a path that
        // does not match gets default faults and so a normal answer.
        if (req.path.rfind(f.only, 0) != 0) f = Faults{};
        if (f.stall_headers.count() > 0) pause(f.stall_headers);
        if (!f.redirect_to.empty()) {
            res.status = 302;
            res.set_header("Location", f.redirect_to + req.path);
            res.set_content("<html><body>moved</body></html>", "text/html");  // never the content
            return;
        }
        // With status 503 and fail_first 2, requests 1 and 2 get 503 and the third is served. With
        // fail_first 0 the status applies to every request, and with status 0 the failures are
        // 500.
        if ((f.status != 0 && f.fail_first == 0) || number <= static_cast<std::size_t>(f.fail_first)) {
            res.status = f.status != 0 ? f.status : 500;
            if (f.retry_after > 0) res.set_header("Retry-After", std::to_string(f.retry_after));
            // HTTP allows no body with 204 or 304.
            if (res.status != 204 && res.status != 304) res.set_content("fault", "text/plain");
            return;
        }
        if (f.endless_body) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                std::string chunk(65536, 'x');
                // Asking before each chunk lets the destructor end this loop; a failed write ends
                // it when the client has gone.
                while (!stopped()) {
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                }
                return false;
            });
            return;
        }
        std::optional<std::string> body = body_of(req.path);
        if (!body) {
            res.status = 404;
            return;
        }
        // XOR with a non-zero value is certain to change the byte and keeps the length, so a size
        // check cannot notice the fault.
        if (f.wrong_bytes && !body->empty()) body->back() = static_cast<char>(body->back() ^ 0x5a);
        // The library answers a Range itself after this handler; forgetting the parsed
        // ranges makes it send 200 with the whole body, as a server without Range would.
        if (f.ignore_range) const_cast<httplib::Request&>(req).ranges.clear();
        if (f.shift_range) {
            for (auto& [first, last] : const_cast<httplib::Request&>(req).ranges) {
                // On a body of 1000 bytes, 0-99 becomes 1-100, and the library then sends those
                // bytes under that Content-Range. A range that ends at byte 999 stays as it is,
                // since it has no room to move.
                if (last + 1 < static_cast<ssize_t>(body->size())) ++first, ++last;
            }
        }
        // A range is cut from the plain bytes and compressed afterwards, so Content-Range counts
        // plain bytes while the body is a complete gzip member of its own.
        if (f.gzip) {
            std::string part = *body;
            if (req.ranges.size() == 1) {
                auto [first, last] = req.ranges[0];
                auto from = static_cast<std::size_t>(first);
                // A negative last marks an open range: "bytes=600-" on 1000 bytes gives to = 1000
                // and the header "bytes 600-999/1000".
                std::size_t to = last < 0 ? body->size() : static_cast<std::size_t>(last) + 1;
                part = body->substr(from, to - from);
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                                                    std::to_string(body->size()));
                const_cast<httplib::Request&>(req).ranges.clear();  // answered here, not by the library
            }
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzipped(part), "application/octet-stream");
            return;
        }
        if ((f.short_range || f.range_wrong_bytes) && req.ranges.size() == 1 && req.ranges[0].second >= 0) {
            auto [first, last] = req.ranges[0];
            const_cast<httplib::Request&>(req).ranges.clear();  // answered here, not by the library
            auto from = static_cast<std::size_t>(first);
            auto length = static_cast<std::size_t>(last - first + 1);
            // For 100-199 the length is 100. short_range sends 50 bytes, yet the Content-Range
            // below still claims 100-199, so the client has to count what arrives.
            std::string part = body->substr(from, f.short_range ? length / 2 : length);
            if (f.range_wrong_bytes && !part.empty()) part[0] = static_cast<char>(part[0] ^ 0x5a);
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(body->size()));
            res.set_content(std::move(part), "application/octet-stream");
            return;
        }
        if (f.refuse_range && !req.ranges.empty()) {
            const_cast<httplib::Request&>(req).ranges.clear();  // the library must not answer it itself
            res.status = 416;
            res.set_content("fault", "text/plain");
            return;
        }
        if ((f.cut_body || f.stall_body.count() > 0) && req.ranges.empty()) {
            // The library calls the provider after handle has returned, so the lambda shares
            // ownership of the body and holds copies of the two settings.
            auto shared = std::make_shared<std::string>(std::move(*body));
            bool cut = f.cut_body;
            auto stall = f.stall_body;
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [this, shared, cut, stall](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // The library calls again with a larger offset until the
                                         // announced size is sent. For 10 bytes the first call
                                         // writes 5; the second, at offset 5, either gives up or
                                         // pauses and writes the other 5.
                                         size_t half = shared->size() / 2;
                                         if (offset < half) {
                                             sink.write(shared->data() + offset, std::min(length, half - offset));
                                             return true;
                                         }
                                         // Content-Length has already promised the whole body, so
                                         // the client sees the connection end too early.
                                         if (cut) return false;
                                         pause(stall);
                                         sink.write(shared->data() + offset, length);
                                         return true;
                                     });
            return;
        }
        res.set_content(std::move(*body), "application/octet-stream");
    }
};

Server::Server(std::string root, const std::string& certificate)
    : impl_(std::make_unique<Impl>(std::move(root), certificate.empty() ? demo_dir() + "/server" : certificate)) {
    // Threads for every connection a run may hold at once: six download threads keep theirs
    // alive between objects while a large object's pieces open more. The library's default
    // of eight, on a machine of two cores, made a piece wait for an idle kept-alive one.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The pattern matches every path, so unknown ones reach handle and are logged as well.
    // Capturing this is sound because a Server can be neither copied nor moved.
    impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); });
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    // Bound already: connections made before the thread listens wait in the backlog.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() does nothing to a server that is not listening yet: a test that ends before
    // the thread got there would wait for ever in the destructor.
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the lock so that no pause can miss it between its test and its wait.
// Without it, join would wait for the pool threads to sit out their stalls, and an endless body
// would go on for as long as its client reads.
Server::~Server() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

std::string Server::url() const { return "https://" + host(); }
std::string Server::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void Server::put(const std::string& path, std::string body) {
    std::lock_guard lock(impl_->mu);
    impl_->texts[path] = std::move(body);
}

void Server::set_faults(const Faults& faults) {
    std::lock_guard lock(impl_->mu);
    impl_->faults = faults;
}

// Returns a copy, since pool threads may add to the log at any time.
std::vector<LoggedRequest> Server::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

// Requests answered with a fault count too, because handle logs before it chooses an answer.
std::size_t Server::request_count(const std::string& path) const {
    std::size_t n = 0;
    for (const LoggedRequest& r : requests()) n += r.path == path ? 1 : 0;
    return n;
}

update::Settings settings_for(const Server& server) {
    update::Settings s;
    s.site_url = server.url();
    s.site_host = server.host();
    std::ifstream ca(demo_dir() + "/ca.pem");
    s.ca_pem = std::string(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
    std::ifstream key(demo_dir() + "/release-key.pub");
    // Only the first line is the key; getline drops the line break.
    std::getline(key, s.release_key);
    // Generous for slow sanitizer builds on two busy cores, where six pieces of 4 MiB
    // take their time; the time-out tests shorten them.
    s.connect_timeout = std::chrono::milliseconds(30000);
    s.response_timeout = std::chrono::milliseconds(30000);
    s.stall_timeout = std::chrono::milliseconds(30000);
    s.retry_pauses = {std::chrono::milliseconds(20), std::chrono::milliseconds(40), std::chrono::milliseconds(60)};
    s.held_file_wait = std::chrono::milliseconds(300);
    return s;
}

// The literals are joined at compile time, so CV_SOURCE_DIR must be defined as a string literal.
std::string demo_dir() { return CV_SOURCE_DIR "/demo"; }

// A path without its ending: Impl adds ".pem" and ".key".
std::string self_signed_certificate() { return CV_SOURCE_DIR "/tests/data/self-signed"; }

std::string demo_sign(const std::string& message) {
    FILE* file = std::fopen((demo_dir() + "/release-key.pem").c_str(), "r");
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    // The digest argument is null because Ed25519 does its own hashing. It also needs the whole
    // message in one EVP_DigestSign call, with no separate update steps.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return update::base64_encode(std::string_view(reinterpret_cast<char*>(signature), length));
}

}  // namespace testing_server
