#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "https_server.h"
#include "install/paths.h"
#include "temp_dir.h"
#include "update/crypto.h"
#include "update/download.h"
#include "expect_ok.h"

namespace {

using testing_server::Faults;
using testing_server::Server;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;
using update::sha256_hex;

// An object server and a downloads folder, with the object's content at hand.
struct Fixture {
    // Declaration order matters here: the client takes its settings from the server and downloads
    // is built from dir, so dir and server must be initialised first.
    TempDir dir;
    Server server;
    update::HttpClient client{testing_server::settings_for(server)};
    std::string downloads = dir / "downloads";
    update::ByteCounter bytes{0};
    update::CancelFlag cancel{false};

    // The content repeats every 253 bytes, because 7 and 253 share no factor. A resume at 300,000
    // lands 195 bytes into a period, so a body joined at the wrong place, such as one started
    // again from 0, gives different bytes and a different hash.
    explicit Fixture(std::size_t size = 700'000) : content(size, '\0') {
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 253);
        sha = sha256_hex(content);
        path = "/releases/objects/" + sha.substr(0, 2) + "/" + sha;
        server.put(path, content);
    }

    update::Result<std::string> fetch() {
        return update::fetch_object(client, downloads, sha, content.size(), bytes, cancel);
    }
    std::string object() const { return install::join(downloads, sha); }
    std::string partial() const { return object() + ".part"; }
    // Plants what an earlier run would have left behind. It makes the downloads folder itself
    // because the constructor does not; in tests without a planted file, fetch_object has to cope
    // with the folder being absent.
    void hold(const std::string& bytes_on_disk) {
        std::filesystem::create_directories(downloads);
        write_file(partial(), bytes_on_disk);
    }

    std::string content;
    std::string sha;
    std::string path;
};

TEST(FetchObject, DownloadsVerifiesAndCountsEveryByte) {
    Fixture f;
    auto got = f.fetch();
    ASSERT_OK(got);
    EXPECT_EQ(got.value(), f.object());
    EXPECT_EQ(read_file(f.object()), f.content);
    EXPECT_FALSE(install::exists(f.partial()));
    EXPECT_EQ(f.bytes.load(), f.content.size());
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, f.path);
    EXPECT_EQ(requests[0].header("Range"), "");

    // Finished already: used without a request, its size counted again.
    ASSERT_OK(f.fetch());
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.bytes.load(), 2 * f.content.size());
}

// A partial file is resumed with a range request. A server that ignores the range
// sends the whole object, which starts the file over; one that answers 416 has no such
// range, so what we hold is no start of the object: kept, it would make every later
// attempt and run fail the same way, so it goes and the whole object is asked for.
TEST(FetchObject, ResumesAPartialFileOrStartsOverWhenTheServerWillNot) {
    struct Case { const char* name; Faults faults; std::size_t requests; };
    const Case cases[] = {
        {"resumed", {}, 1},
        {"the range ignored", {.ignore_range = true}, 1},
        {"the range refused", {.refuse_range = true}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.set_faults(c.faults);
        f.hold(f.content.substr(0, 300'000));
        auto got = f.fetch();
        ASSERT_OK(got);
        EXPECT_EQ(read_file(f.object()), f.content);
        auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].header("Range"), "bytes=300000-");
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].header("Range"), "");  // then the whole object
        }
        // What was held plus what came, or only what came: held bytes that were not used
        // are not counted.
        EXPECT_EQ(f.bytes.load(), f.content.size());
        EXPECT_FALSE(install::exists(f.partial()));
    }
}

TEST(FetchObject, HandlesPartialFilesOfEveryLength) {
    struct Case { std::string name; std::string held; std::size_t requests; const char* range; };
    Fixture probe;
    const std::vector<Case> cases = {
        {"longer than the object: deleted, fetched whole", probe.content + "extra", 1, ""},
        {"complete and right: moved without a request", probe.content, 0, nullptr},
        {"complete but wrong: deleted, fetched whole on the next attempt",
         std::string(probe.content.size(), 'x'), 1, ""},
        {"empty: fetched whole", "", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.hold(c.held);
        auto got = f.fetch();
        ASSERT_OK(got);
        EXPECT_EQ(read_file(f.object()), f.content);
        auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (c.range != nullptr) { EXPECT_EQ(requests[0].header("Range"), c.range); }
    }
}

TEST(FetchObject, FetchesAnEmptyObject) {
    Fixture f(0);
    auto got = f.fetch();
    ASSERT_OK(got);
    EXPECT_EQ(read_file(f.object()), "");
    EXPECT_EQ(f.server.requests().size(), 1u);
}

// Four attempts is the limit: with fail_first = 3 the fourth still succeeds, while a lasting fault
// gives exactly four requests and the error of the last. An endless body is reported as damage,
// just like wrong bytes.
TEST(FetchObject, RetriesFourTimesAndReturnsTheLastFailure) {
    struct Case { Faults faults; bool ok; std::size_t requests; const char* error; };
    const Case cases[] = {
        {{.status = 500}, false, 4, "http status: 500"},
        {{.fail_first = 3}, true, 4, nullptr},
        {{.fail_first = 2}, true, 3, nullptr},
        {{.wrong_bytes = true}, false, 4, "a download arrived damaged"},
        {{.endless_body = true}, false, 4, "a download arrived damaged"},
    };
    for (const Case& c : cases) {
        Fixture f;
        SCOPED_TRACE(c.error ? c.error : "recovers");
        f.server.set_faults(c.faults);
        auto got = f.fetch();
        EXPECT_EQ(got.ok(), c.ok);
        if (!c.ok) { EXPECT_EQ(got.error().text, c.error); }
        EXPECT_EQ(f.server.requests().size(), c.requests);
        // Damaged bytes are never kept for a resume.
        if (c.faults.wrong_bytes || c.faults.endless_body) { EXPECT_FALSE(install::exists(f.partial())); }
    }
}

TEST(FetchObject, ResumesWithinTheCallAfterABodyIsCutOrStalls) {
    for (Faults faults : {Faults{.cut_body = true}, Faults{.stall_body = std::chrono::seconds(30)}}) {
        SCOPED_TRACE(faults.cut_body ? "cut" : "stalled");
        Fixture f;
        update::Settings settings = testing_server::settings_for(f.server);
        settings.stall_timeout = std::chrono::seconds(1);
        update::HttpClient client(settings);
        f.server.set_faults(faults);
        auto got = update::fetch_object(client, f.downloads, f.sha, f.content.size(), f.bytes, f.cancel);
        ASSERT_OK(got);
        EXPECT_EQ(read_file(f.object()), f.content);
        auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("Range"), "");
        EXPECT_NE(requests[1].header("Range"), "");  // the second asks only for the rest
    }
}

TEST(FetchObject, StopsWhenCancelledAndKeepsWhatArrived) {
    Fixture f;
    f.server.set_faults({.stall_body = std::chrono::seconds(30)});
    // Waiting for the first counted byte puts the cancel in the middle of the body, and the long
    // stall keeps the transfer open until then.
    std::thread canceller([&] {
        while (f.bytes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        f.cancel = true;
    });
    auto got = f.fetch();
    // The join comes before any ASSERT, which returns from the test on failure: destroying a
    // thread that is still joinable would terminate the whole program.
    canceller.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, "cancelled");
    EXPECT_EQ(f.server.requests().size(), 1u);  // no further attempt
    std::string kept = read_file(f.partial());
    EXPECT_GT(kept.size(), 0u);
    // What is kept must be an exact start of the object, or a later resume would append to wrong
    // bytes.
    EXPECT_EQ(kept, f.content.substr(0, kept.size()));

    // Cancelled before it starts: nothing is asked.
    Fixture g;
    g.cancel = true;
    EXPECT_EQ(g.fetch().error().text, "cancelled");
    EXPECT_TRUE(g.server.requests().empty());
}

// Another program swaps the partial file while the body streams: what lies under the
// name at the end is not what was hashed, and must not become the object.
TEST(FetchObject, RefusesAPartialFileReplacedWhileItDownloads) {
    // Windows lets nobody replace a file that we hold open: the fault cannot happen there.
    if (install::WINDOWS) GTEST_SKIP() << "an open file cannot be replaced here";
    Fixture f;
    f.server.set_faults({.stall_body = std::chrono::milliseconds(1500)});
    std::thread intruder([&] {
        while (f.bytes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string other = f.partial() + ".other";
        write_file(other, std::string(f.content.size(), 'z'));  // the right length, other bytes
        std::filesystem::rename(other, f.partial());
    });
    auto got = f.fetch();
    intruder.join();
    ASSERT_OK(got);
    EXPECT_EQ(read_file(f.object()), f.content);
    EXPECT_EQ(f.server.requests().size(), 2u);  // the first attempt counted as damaged
}

// "file" is a regular file, so no folder can be created below it. Retrying cannot help, and the
// failure must come before any request is sent.
TEST(FetchObject, FailsAtOnceWithoutADownloadsFolder) {
    Fixture f;
    write_file(f.dir / "file", "x");
    auto got = update::fetch_object(f.client, install::join(f.dir / "file", "downloads"), f.sha,
                                    f.content.size(), f.bytes, f.cancel);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, testing_util::missing_text(install::join(f.dir / "file", "downloads")));
    EXPECT_TRUE(f.server.requests().empty());
}

}  // namespace
