/*
 * Runs the HTTP client against a local HTTPS server that can be told to misbehave. A test stores
 * bodies under paths, sets faults where it needs them, builds a client from settings that match
 * the server, and then compares the body, the error text or the error kind. Settings are changed
 * before the client is built from them, and the server is declared before the client so that it
 * outlives it. Faults stay in force until the next set_faults call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "expect_ok.h"
#include "https_server.h"
#include "update/http.h"

namespace {

using testing_server::Faults;
using testing_server::Server;
using update::get_bytes;
using update::HttpClient;

TEST(GetBytes, FetchesTheBodyWithTheLauncherUserAgentAskingForTheIdentityEncoding) {
    Server server;
    server.put("/releases/manifest.json", "{\"hello\": 1}");
    HttpClient client(testing_server::settings_for(server));
    auto body = get_bytes(client, server.url() + "/releases/manifest.json", 100);
    ASSERT_OK(body);
    EXPECT_EQ(body.value(), "{\"hello\": 1}");
    auto requests = server.requests();
    // Exactly one request must be logged, so a probe or a repeated fetch would fail here too.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "CorvanthiaLauncher/1.0.0");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[0].header("Range"), "");
}

TEST(GetBytes, TakesAStatusOutside2xxAsAFailure) {
    Server server;
    server.put("/doc", "body");
    HttpClient client(testing_server::settings_for(server));
    // A null want_error marks a status that must succeed; 204 is the only one here, and it passes
    // with no check of the body.
    struct Case { int status; const char* want_error; };
    const Case cases[] = {{404, "http status: 404"}, {400, "http status: 400"}, {403, "http status: 403"},
                          {500, "http status: 500"}, {503, "http status: 503"},
                          // A redirect's page is never the document: one that is not followed fails.
                          {302, "http status: 302"}, {304, "http status: 304"}, {204, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.set_faults({.status = c.status});
        auto body = get_bytes(client, server.url() + "/doc", 100);
        if (c.want_error != nullptr) {
            ASSERT_FALSE(body.ok());
            EXPECT_EQ(body.error().text, c.want_error);
        } else {
            EXPECT_OK(body);
        }
    }
    // With the forced status cleared, the 404 below comes from asking for a path that was never
    // stored.
    server.set_faults({});
    auto missing = get_bytes(client, server.url() + "/nothing-here", 100);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "http status: 404");
}

// The body as text, and in pages of its own.
update::Result<std::string> get_paged_text(HttpClient& client, const std::string& url, std::uint64_t limit) {
    auto paged = update::get_paged(client, url, limit);
    // The failure is handed on unchanged, so the caller can expect the same error texts from both
    // ways of fetching.
    if (!paged.ok()) return paged.error();
    // The view is copied into a string because the pages it looks into end with this function.
    return std::string(paged.value().view());
}

TEST(GetBytes, AcceptsExactlyTheLimitAndStopsReadingPastIt) {
    // Both functions need the same signature, or the braced list would have no single type for the
    // loop variable. Each pass starts a fresh server, so the endless fault set at the end of one
    // does not reach the next.
    for (auto get : {get_bytes, get_paged_text}) {
        Server server;
        // 16 + 4080 = 4096 bytes, exactly the limit passed below; "/4097" goes one byte over it.
        const std::string body = "0123456789abcdef" + std::string(4080, 's');
        server.put("/4096", body);
        server.put("/4097", body + "s");
        server.put("/empty", "");
        HttpClient client(testing_server::settings_for(server));
        auto exact = get(client, server.url() + "/4096", 4096);
        ASSERT_OK(exact);
        EXPECT_EQ(exact.value(), body);
        auto empty = get(client, server.url() + "/empty", 4096);
        ASSERT_OK(empty);
        EXPECT_EQ(empty.value(), "");
        auto over = get(client, server.url() + "/4097", 4096);
        ASSERT_FALSE(over.ok());
        EXPECT_EQ(over.error().text, "the response body is larger than request limit: 4096");

        // A body that never ends, with no length told, is given up at the limit, not held.
        server.set_faults({.endless_body = true});
        // The limit 1 << 20 is 1048576, the number in the expected message. Without a limit on
        // what is read, this call would not return.
        auto endless = get(client, server.url() + "/4096", 1 << 20);
        ASSERT_FALSE(endless.ok());
        EXPECT_EQ(endless.error().text, "the response body is larger than request limit: 1048576");
    }
}

TEST(GetBytes, FailsWhenNoResponseArrivesInTime) {
    Server server;
    server.put("/doc", "late");
    // The server holds its headers for 20 seconds, far beyond the client's 2, so the client's own
    // timeout has to end the wait.
    server.set_faults({.stall_headers = std::chrono::seconds(20)});
    update::Settings settings = testing_server::settings_for(server);
    settings.response_timeout = std::chrono::seconds(2);
    HttpClient client(settings);
    auto body = get_bytes(client, server.url() + "/doc", 100);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text, "no response from the server within 2 seconds");
}

TEST(GetBytes, ReportsABodyCutShortAndAnUnreachableServer) {
    Server server;
    server.put("/doc", std::string(100000, 'd'));
    server.set_faults({.cut_body = true});
    HttpClient client(testing_server::settings_for(server));
    // The limit is well above the 100000 stored bytes, so the failure can only come from the cut
    // and not from the size check.
    auto cut = get_bytes(client, server.url() + "/doc", 1 << 20);
    ASSERT_FALSE(cut.ok());
    EXPECT_FALSE(cut.error().text.empty());

    // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
    // fails, and the error must name the host.
    auto refused = get_bytes(client, "https://127.0.0.1:1/doc", 100);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text.find("127.0.0.1"), std::string::npos) << refused.error().text;
    // A broken transfer and a failed connection share one kind, although their texts differ.
    EXPECT_EQ(cut.error().kind, cv::ErrorKind::Unreachable);
    EXPECT_EQ(refused.error().kind, cv::ErrorKind::Unreachable);
}

// Certificates of our own that cannot be read are this machine's fault, not the
// server's: the run must not say it could not reach the site.
TEST(GetBytes, CertificatesThatCannotBeReadAreNoFaultOfTheServer) {
    Server server;
    server.put("/doc", "x");
    update::Settings settings = testing_server::settings_for(server);
    settings.ca_pem = "not a certificate at all";
    HttpClient client(settings);
    // The server is up and has the document, which leaves the unreadable ca_pem as the cause of
    // the failure.
    auto body = get_bytes(client, server.url() + "/doc", 100);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind, cv::ErrorKind::Other) << body.error().text;
}

TEST(GetBytes, TrustsOnlyTheConfiguredCertificates) {
    Server server;
    server.put("/doc", "x");
    update::Settings system_store = testing_server::settings_for(server);
    system_store.ca_pem.clear();  // the demo CA is in no system store
    HttpClient client(system_store);
    auto body = get_bytes(client, server.url() + "/doc", 100);
    ASSERT_FALSE(body.ok());
    EXPECT_NE(body.error().text.find("certificate"), std::string::npos) << body.error().text;
}

TEST(HttpClient, StreamsWithExtraHeadersAndGivesUpAStalledBody) {
    Server server;
    server.put("/obj", "0123456789");
    update::Settings settings = testing_server::settings_for(server);
    // This limit matters only for the second request below; the first one is served without a
    // stall.
    settings.stall_timeout = std::chrono::seconds(2);
    HttpClient client(settings);
    HttpClient::Request request;
    request.url = server.url() + "/obj";
    // Bytes 4 to the end of a 10-byte body are "456789", so the status is 206 and the reported
    // length is 6, the length of the part and not of the whole object.
    request.headers = {"Range: bytes=4-"};
    long seen_status = 0;
    std::string body;
    std::int64_t seen_length = 0;
    // The first callback gets the status and length, the second the body in chunks. Both write to
    // the locals above by reference, so the sink can be used again for the next request.
    HttpClient::Sink sink{[&](long status, std::int64_t length) {
                              seen_status = status;
                              seen_length = length;
                              return cv::done();
                          },
                          [&](std::string_view chunk) { body.append(chunk); return cv::done(); }};
    auto status = client.get(request, sink);
    ASSERT_OK(status);
    EXPECT_EQ(status.value(), 206);
    EXPECT_EQ(seen_status, 206);
    EXPECT_EQ(seen_length, 6);
    EXPECT_EQ(body, "456789");
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=4-");

    // A body that stops flowing is given up after the stall limit.
    server.put("/big", std::string(1 << 20, 'b'));
    server.set_faults({.stall_body = std::chrono::seconds(20)});
    request.url = server.url() + "/big";
    // The Range header and the collected bytes are left from the first request. Without clearing
    // them, "/big" would be asked for in part and the size check at the end would pass on old
    // data.
    request.headers.clear();
    body.clear();
    auto stalled = client.get(request, sink);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().text, "the server sent nothing for 2 seconds");
    // Some bytes must have arrived before the stall, which tells this case from a server that
    // never answers.
    EXPECT_GT(body.size(), 0u);
}

TEST(HttpClient, AnAbortingSinkEndsTheRequestWithItsOwnFailure) {
    Server server;
    // The body is exactly as long as the limit of the later get_bytes call, so that fetch is still
    // accepted.
    server.put("/obj", std::string(1 << 20, 'o'));
    HttpClient client(testing_server::settings_for(server));
    HttpClient::Request request;
    request.url = server.url() + "/obj";
    // The first callback refuses, so the request must end before any chunk is delivered: there is
    // no second callback to take one. The return type is spelled out because the lambda returns a
    // bare Error where a Done is wanted.
    HttpClient::Sink refuse{[](long, std::int64_t) -> cv::Done { return cv::Error{"not today"}; }, nullptr};
    auto refused = client.get(request, refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, "not today");

    // The client is usable after an abort.
    auto again = get_bytes(client, server.url() + "/obj", 1 << 20);
    ASSERT_OK(again);
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
    Server server;
    // Each object has its own length and letter, from 50000 times 'a' to 50005 times 'f', so a
    // body delivered to the wrong thread can't pass as the right one.
    for (int i = 0; i < 6; ++i) server.put("/o" + std::to_string(i), std::string(50000 + i, static_cast<char>('a' + i)));
    HttpClient client(testing_server::settings_for(server));
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Every thread starts at a different object and wraps around: thread 4 asks for 4,
                // 5, 0, 1 and so on, so the threads overlap on the same paths as well as on
                // different ones.
                int k = (t + i) % 6;
                auto body = get_bytes(client, server.url() + "/o" + std::to_string(k), 1 << 20);
                if (body.ok() && body.value() == std::string(50000 + k, static_cast<char>('a' + k))) ++good;
            }
        });
    }
    // All threads must be joined before the count is read and before the client and server they
    // use by reference are destroyed. The full count is 6 threads * 10 fetches = 60.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 60);
}

}  // namespace
