#include "update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "install/platform.h"
#include "update/digits.h"

namespace update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long RECEIVE_BUFFER = 262'144;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer knows while curl runs its callbacks.
struct Transfer {
    const HttpClient::Request* request;
    const HttpClient::Sink* sink;
    const Settings* settings;
    CURL* curl;
    Clock::time_point started;
    Clock::time_point last_data;
    long status = 0;
    bool headers_done = false;
    bool ranged = false;           // the request asks for a range
    bool encoded = false;          // the answer names an encoding other than identity
    bool located = false;          // the answer names a Location: a redirect that curl follows
    std::uint32_t later = 0;       // its Retry-After, in seconds
    std::optional<Error> failure;  // ours, which wins over curl's code

    bool fail(Error error) {
        failure = std::move(error);
        return false;
    }

    // The final response's headers are in: check the status, tell the caller.
    bool headers_complete() {
        headers_done = true;
        last_data = Clock::now();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (request->status != nullptr) *request->status = status;
        if (status < 200 || status >= 300) {
            Error e{"http status: " + std::to_string(status), cv::ErrorKind::Unreachable};
            if (status == 503 || status == 429) e.later = later;
            return fail(std::move(e));
        }
        if (request->encoded != nullptr) *request->encoded = encoded;
        if (encoded && ranged) return fail(ENCODED_RANGE);
        if (sink->on_headers) {
            curl_off_t length = -1;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            Done done = sink->on_headers(status, length);
            if (!done.ok()) return fail(done.error());
        }
        return true;
    }
};

// The value of the header line when it is the header name (lower case, with its
// colon), trimmed; none otherwise.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (line.size() <= name.size() ||
        !std::equal(name.begin(), name.end(), line.begin(), [&](char a, char b) { return a == lower(b); })) {
        return std::nullopt;
    }
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return value;
}

constexpr std::uint32_t LATER_MAX = 60;  // seconds: a longer Retry-After counts as this

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {  // a new block of headers: a redirect's or interim ones are forgotten
        if (t->request->content_range) t->request->content_range->clear();
        t->encoded = false;
        t->located = false;
        t->later = 0;
    }
    if (auto value = header_value(line, "content-range:"); value && t->request->content_range) {
        t->request->content_range->assign(*value);
    }
    if (auto value = header_value(line, "content-encoding:"); value && !value->empty() && *value != "identity") {
        t->encoded = true;
    }
    if (header_value(line, "location:")) t->located = true;
    if (auto value = header_value(line, "retry-after:")) {
        // Seconds; a date, the other form, is not worth a clock: the usual pause stands.
        auto seconds = parse_decimal(*value);
        t->later = seconds ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*seconds, LATER_MAX)) : 0;
    }
    // The blank line ends a block of headers; interim 1xx blocks are followed by more,
    // and so is a redirect that curl follows.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        // One that curl does not follow after all (another scheme, too many) fails it
        // by itself, and one without a body ends as a final 3xx: a failure either way.
        bool redirected = code >= 300 && code < 400 && t->located;
        if (code >= 200 && !redirected && !t->headers_complete()) return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->headers_done && !t->headers_complete()) return CURL_WRITEFUNC_ERROR;
    t->last_data = Clock::now();
    if (t->sink->on_body) {
        Done done = t->sink->on_body(std::string_view(data, size * count));
        if (!done.ok()) return t->fail(done.error()), CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// The faults of this machine rather than of the server or the way to it: no memory, a
// client that could not start, certificates of our own that cannot be read.
bool own_fault(CURLcode code) {
    switch (code) {
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ENGINE_INITFAILED: return true;
        default: return false;
    }
}

// Called about once a second while idle and often while data flows: the waits that
// curl cannot bound by itself are measured here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (t->request->cancel != nullptr && is_cancelled(*t->request->cancel)) return t->fail(CANCELLED), 1;
    if (!t->headers_done) {
        curl_off_t sent_at_us = 0;  // when the request went out, from the transfer's start
        curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at_us);
        auto waited = now - t->started - std::chrono::microseconds(sent_at_us);
        if (sent_at_us > 0 && waited > t->settings->response_timeout)
            return t->fail(Error{"no response from the server within " +
                                     std::to_string(t->settings->response_timeout.count() / 1000) + " seconds",
                                 cv::ErrorKind::Unreachable}),
                   1;
    } else if (now - t->last_data > t->settings->stall_timeout) {
        return t->fail(Error{"the server sent nothing for " +
                                 std::to_string(t->settings->stall_timeout.count() / 1000) + " seconds",
                             cv::ErrorKind::Unreachable}),
               1;
    }
    return 0;
}

}  // namespace

struct HttpClient::Pool {
    // A handle goes back to the thread that used it last, with its connection: one
    // that moved to another thread would free there what curl and OpenSSL allocated
    // here, and six download threads would then queue for each other's malloc arenas.
    struct Idle {
        CURL* curl;
        std::thread::id last_user;
    };
    std::mutex mu;
    std::vector<Idle> idle;  // guarded by mu
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    Pool() {
        share = curl_share_init();
        // Only DNS answers are shared. Connections stay with their handle (libcurl
        // does not share them between threads), and so do TLS sessions: a shared
        // session is read by one thread's handshake while another frees it (a race
        // inside libcrypto), and each download thread keeps its connection anyway,
        // so sharing would save at most a handshake per thread.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(
            share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                static_cast<Pool*>(user)->share_locks[data].lock();
            });
        curl_share_setopt(
            share, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->share_locks[data].unlock(); });
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    }

    ~Pool() {
        for (const Idle& i : idle) curl_easy_cleanup(i.curl);
        curl_share_cleanup(share);
    }

    CURL* take() {
        {
            std::lock_guard lock(mu);
            if (!idle.empty()) {
                auto mine = std::find_if(idle.begin(), idle.end(),
                                         [](const Idle& i) { return i.last_user == std::this_thread::get_id(); });
                auto taken = mine != idle.end() ? mine : idle.end() - 1;
                CURL* curl = taken->curl;
                idle.erase(taken);
                return curl;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* curl) {
        std::lock_guard lock(mu);
        idle.push_back({curl, std::this_thread::get_id()});
    }
};

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)) {
    global_init();
    pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

Result<long> HttpClient::get(const Request& request, const Sink& sink) {
    CURL* curl = pool_->take();
    if (curl == nullptr) return Error{"the HTTP client could not be created"};
    curl_easy_reset(curl);  // keeps the handle's live connections and caches

    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) {
        curl_slist* longer = curl_slist_append(headers, h.c_str());
        if (longer == nullptr) {  // out of memory: a request without its Range would be wrong
            curl_slist_free_all(headers);
            pool_->give_back(curl);
            return Error{"the request could not be built"};
        }
        headers = longer;
    }

    Transfer t{.request = &request,
               .sink = &sink,
               .settings = &settings_,
               .curl = curl,
               .started = Clock::now(),
               .last_data = Clock::now(),
               .ranged = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const std::string& h) { return h.rfind("Range:", 0) == 0; }),
               .failure = std::nullopt};
    char curl_error[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // A moved site, or objects served from another host: followed within a bound and to
    // HTTPS only. The body of a redirect is never the content.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Asks for the bytes as they are; setting it also lets curl decode a body that a
    // server encodes all the same (a forced gzip), which a whole body may be.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    if (!settings_.ca_pem.empty()) {
        // Only these certificates, not the system's as well.
        curl_blob blob{const_cast<char*>(settings_.ca_pem.data()), settings_.ca_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else if (install::WINDOWS) {
        // Windows keeps its trusted certificates in its own store, not in files that
        // OpenSSL would read: without this a Windows build would trust nothing.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }

    CURLcode code = curl_easy_perform(curl);
    // A response without a body never reached on_body: its headers decide here.
    if (code == CURLE_OK && !t.headers_done) t.headers_complete();
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    pool_->give_back(curl);

    if (t.failure) return *t.failure;
    if (code != CURLE_OK) {
        return Error{curl_error[0] != '\0' ? curl_error : curl_easy_strerror(code),
                     own_fault(code) ? cv::ErrorKind::Other : cv::ErrorKind::Unreachable};
    }
    return t.status;
}

namespace {

// The whole body of url into body, which keeps reserve(n), size() and append(chunk).
template <class Body>
Done get_into(HttpClient& client, const std::string& url, std::uint64_t limit, Body& body) {
    HttpClient::Sink sink;
    sink.on_headers = [&](long, std::int64_t length) -> Done {
        // Room for the announced length up front (never beyond the limit): no copying as it grows.
        if (length > 0)
            return body.reserve(static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(length), limit)));
        return cv::done();
    };
    sink.on_body = [&](std::string_view chunk) -> Done {
        if (chunk.size() > limit - body.size())
            return Error{"the response body is larger than request limit: " + std::to_string(limit),
                         cv::ErrorKind::Unreachable};
        return body.append(chunk);
    };
    HttpClient::Request request;
    request.url = url;
    auto status = client.get(request, sink);
    if (!status.ok()) return status.error();
    return cv::done();
}

struct TextBody {
    std::string text;
    Done reserve(std::size_t n) {
        text.reserve(n);
        return cv::done();
    }
    std::size_t size() const { return text.size(); }
    Done append(std::string_view chunk) {
        text.append(chunk);
        return cv::done();
    }
};

// Takes its pages once, for the whole limit: only what is written costs memory.
struct PagedBody {
    std::uint64_t limit;
    PagedBytes bytes;
    Done reserve(std::size_t) { return room(); }
    std::size_t size() const { return bytes.size; }
    Done append(std::string_view chunk) {
        if (Done d = room(); !d.ok()) return d;
        std::copy(chunk.begin(), chunk.end(), bytes.pages.data() + bytes.size);
        bytes.size += chunk.size();
        return cv::done();
    }
    Done room() {
        if (bytes.pages.size() >= limit) return cv::done();
        auto pages = install::map_pages(static_cast<std::size_t>(limit));
        if (!pages.ok()) return pages.error();
        bytes.pages = std::move(pages.value());
        return cv::done();
    }
};

}  // namespace

Result<std::string> get_bytes(HttpClient& client, const std::string& url, std::uint64_t limit) {
    TextBody body;
    if (Done got = get_into(client, url, limit, body); !got.ok()) return got.error();
    return std::move(body.text);
}

Result<PagedBytes> get_paged(HttpClient& client, const std::string& url, std::uint64_t limit) {
    PagedBody body{limit, {}};
    if (Done got = get_into(client, url, limit, body); !got.ok()) return got.error();
    return std::move(body.bytes);
}

}  // namespace update
