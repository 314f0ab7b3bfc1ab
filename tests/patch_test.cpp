// Patches end to end over HTTPS: an object built from the old file's chunks and byte
// ranges of the new object, checked whole, and every way back to the whole object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "expect_ok.h"
#include "https_server.h"
#include "install/paths.h"
#include "random_bytes.h"
#include "temp_dir.h"
#include "test_env.h"
#include "update/chunk_index.h"
#include "update/chunker.h"
#include "update/crypto.h"
#include "update/patch.h"
#include "update/stage.h"

namespace {

namespace fs = std::filesystem;
using install::join;
using testing_server::Faults;
using testing_server::Server;
using testing_util::fs_path;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;
using update::Phase;
using update::Status;
using update::sha256_hex;
using update::sha256_of;

// Pairs of an old and a new pack-like file: mostly incompressible bytes, changed the
// ways a patch of a game changes its packs.
std::string old_pack() { return testing_util::split_mix_bytes(7, 3'000'000); }

std::string grown_in_the_middle(std::string bytes) {
    return bytes.insert(bytes.size() / 2, testing_util::split_mix_bytes(8, 40'000));
}
std::string inserted_at_the_start(std::string bytes) { return bytes.insert(10, std::string(100, 'n')); }
std::string scattered_edits(std::string bytes) {
    for (std::size_t at = 100'000; at < bytes.size(); at += 700'000) bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// A site serving one new file's object and its chunk index, and a game folder holding
// the old file at the entry's path.
class PatchFixture : public testing::Test {
protected:
    TempDir dir;
    std::string site = dir / "site";
    std::string game = dir / "game";
    std::string downloads = dir / "downloads";
    std::unique_ptr<Server> server = std::make_unique<Server>(site);
    std::string index_bytes;

    void put_object(const std::string& bytes) {
        std::string sha = sha256_hex(bytes);
        std::string path = join(join(join(site, "releases/objects"), sha.substr(0, 2)), sha);
        fs::create_directories(fs_path(path).parent_path());
        write_file(path, bytes);
    }

    // The entry of the new file, its object and index on the site.
    // listed, when given, are the chunks the index lists instead of the file's own.
    update::Entry publish(const std::string& bytes, bool with_index = true,
                          const std::optional<std::vector<update::Chunk>>& listed = {}) {
        update::Entry e{"data/pack.pak", sha256_of(bytes), bytes.size(), false};
        put_object(bytes);
        update::ChunkIndex index{bytes.size(), e.sha256, listed ? *listed : update::chunk_buffer(bytes, true)};
        index_bytes = update::write_chunk_index(index);
        if (with_index) put_object(index_bytes);
        e.chunks = update::ObjectRef{sha256_of(index_bytes), index_bytes.size()};
        return e;
    }

    void place_old(const std::string& bytes) {
        fs::create_directories(fs_path(join(game, "data")));
        write_file(join(game, "data/pack.pak"), bytes);
    }

    // The bytes that closed range requests for the object asked for, and how many
    // requests fetched it whole or all of its rest.
    struct Asked {
        std::uint64_t range_bytes = 0;
        int whole = 0;
    };
    Asked asked_for(const update::Entry& e, std::size_t since = 0) const {
        Asked a;
        const std::string object = "/releases/objects/" + e.sha256.hex().substr(0, 2) + "/" + e.sha256.hex();
        std::vector<testing_server::LoggedRequest> requests = server->requests();
        for (std::size_t i = since; i < requests.size(); ++i) {
            const testing_server::LoggedRequest& r = requests[i];
            if (r.path != object) continue;
            std::string range = r.header("Range");
            if (range.empty()) {
                ++a.whole;
                continue;
            }
            std::size_t dash = range.find('-');
            if (dash + 1 == range.size()) {  // "bytes=N-": the rest of the object, as a download resumes
                ++a.whole;
                continue;
            }
            std::uint64_t first = std::stoull(range.substr(6, dash - 6));
            std::uint64_t last = std::stoull(range.substr(dash + 1));
            a.range_bytes += last - first + 1;
        }
        return a;
    }

    // The stage, as a run calls it, for the one entry.
    Status stage(const update::Entry& e, const update::CancelFlag* cancel_flag = nullptr) {
        std::vector<update::Entry> entries{e};
        update::ListedPaths listed(entries);
        update::Installed next;
        update::HttpClient client(testing_server::settings_for(*server));
        update::SharedStatus status;
        update::CancelFlag never{false};
        update::StageInput input{entries, "1", "2", game, downloads, dir / "state.json"};
        update::download_and_install(input, listed, next, client, status, cancel_flag ? *cancel_flag : never);
        return update::snapshot(status);
    }
};

// The bytes fetched are those the plan says, the file is the new one to the byte, and
// what the window is told to download is what is fetched.
TEST_F(PatchFixture, FetchesOnlyWhatThePlanSaysAndBuildsTheFileExactly) {
    struct Case { const char* name; std::function<std::string(std::string)> change; };
    const Case cases[] = {{"an asset grown in the middle", grown_in_the_middle},
                          {"bytes inserted at the start", inserted_at_the_start},
                          {"scattered edits", scattered_edits}};
    const std::string old = old_pack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs_path(site));
        fs::remove_all(fs_path(downloads));
        place_old(old);
        const std::string now = c.change(old);
        update::Entry e = publish(now);
        update::PatchPlan plan =
            update::plan_patch(update::chunk_buffer(now, true), update::chunk_buffer(old, true));
        ASSERT_TRUE(update::worth_patching(plan, now.size()));
        std::size_t before = server->requests().size();
        Status end = stage(e);
        EXPECT_EQ(end.phase, Phase::Installing) << end.message;
        EXPECT_EQ(read_file(join(game, "data/pack.pak")), now);
        Asked asked = asked_for(e);
        EXPECT_EQ(asked.whole, 0);
        EXPECT_EQ(asked.range_bytes, plan.fetch_bytes);
        EXPECT_LT(plan.fetch_bytes + index_bytes.size(), now.size() / 5);
        EXPECT_GT(server->requests().size(), before);
        EXPECT_EQ(end.bytes_total, plan.fetch_bytes);  // the bar counts bytes over the wire, not the copies
    }
}

// Every way the patch cannot be trusted or served ends in the whole object, and the
// file is still exactly the new one.
TEST_F(PatchFixture, FallsBackToTheWholeObject) {
    const std::string old = old_pack();
    const std::string now = scattered_edits(old);
    Faults ignoring, shifting, short_ranges, wrong_ranges, refusing, none;
    ignoring.only = shifting.only = short_ranges.only = wrong_ranges.only = refusing.only = "/releases/objects/";
    refusing.refuse_range = true;
    ignoring.ignore_range = true;
    shifting.shift_range = true;
    short_ranges.short_range = true;
    wrong_ranges.range_wrong_bytes = true;
    // Well-formed indexes of the right file that list the wrong chunks: the old file's
    // chunks under the new file's header, or the new file's with one digest taken from
    // the old file, so that a chunk the old file holds is copied where another belongs.
    const std::vector<update::Chunk> old_chunks = update::chunk_buffer(old, true);
    const std::vector<update::Chunk> new_chunks = update::chunk_buffer(now, true);
    ASSERT_EQ(old.size(), now.size());  // so the old file's chunks cover the new one's length
    const std::vector<update::Chunk>& old_list = old_chunks;
    std::vector<update::Chunk> one_swapped = new_chunks;
    for (std::size_t i = 0; i < one_swapped.size(); ++i) {
        if (one_swapped[i].sha256 != old_chunks[i].sha256) {
            one_swapped[i].sha256 = old_chunks[i].sha256;
            break;
        }
    }
    struct Case {
        const char* name;
        const Faults& faults;
        bool index_missing;
        std::string old_file;
        std::optional<std::vector<update::Chunk>> listed;  // the index's chunks, when not the file's
        int wholes = 1;  // requests for the whole object or its rest
    };
    const Case cases[] = {
        {"a server that ignores ranges", ignoring, false, old, {}},
        // It shifts the resume of the whole object as well, which then starts again.
        {"a server that answers another range", shifting, false, old, {}, 2},
        {"a server whose ranges come short", short_ranges, false, old, {}},
        // It refuses the resume of the whole object too, which then starts again.
        {"a server that answers ranges with 416", refusing, false, old, {}, 2},
        {"a server that sends other bytes under the right range", wrong_ranges, false, old, {}},
        {"an index that is not there", none, true, old, {}},
        {"an old file that shares nothing", none, false, testing_util::split_mix_bytes(99, old.size()), {}},
        {"an index that lists the old file's chunks", none, false, old, old_list},
        {"an index with one digest of the old file's", none, false, old, one_swapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs_path(site));
        fs::remove_all(fs_path(downloads));
        place_old(c.old_file);
        update::Entry e = publish(now, !c.index_missing, c.listed);
        server->set_faults(c.faults);
        const std::size_t before = server->requests().size();
        Status end = stage(e);
        server->set_faults({});
        EXPECT_EQ(end.phase, Phase::Installing) << end.message;
        EXPECT_EQ(read_file(join(game, "data/pack.pak")), now);
        // Each way once: the plan, then the whole object, which no retry repeats.
        Asked asked = asked_for(e, before);
        EXPECT_EQ(asked.whole, c.wholes);
        EXPECT_LE(asked.range_bytes, now.size());
        // An index is asked for once, even when it is missing.
        const std::string index = "/releases/objects/" + e.chunks->sha256.hex().substr(0, 2) + "/" + e.chunks->sha256.hex();
        std::vector<testing_server::LoggedRequest> requests = server->requests();
        EXPECT_EQ(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                                [&](const testing_server::LoggedRequest& r) { return r.path == index; }),
                  1);
    }
}

// A chunk of the old file that changed after the plan was made is fetched instead;
// a cancelled build leaves a partial file that is a prefix of the object, which a
// later build completes.
TEST_F(PatchFixture, ADamagedSeedChunkIsFetchedAndACancelledBuildResumes) {
    const std::string old = old_pack();
    const std::string now = inserted_at_the_start(old);
    place_old(old);
    update::Entry e = publish(now);
    update::HttpClient client(testing_server::settings_for(*server));
    update::ByteCounter fetched{0}, copied{0};
    update::CancelFlag never{false};
    std::optional<update::Patch> patch =
        update::plan_object_patch(client, downloads, e, join(game, "data/pack.pak"), fetched, never);
    ASSERT_TRUE(patch.has_value());
    EXPECT_EQ(fetched.load(), index_bytes.size());

    // Damage the old file in the middle of a copied chunk.
    std::string damaged = old;
    damaged[1'500'000] = static_cast<char>(damaged[1'500'000] ^ 1);
    write_file(join(game, "data/pack.pak"), damaged);

    // Cancelled while the server holds back its answer to the first range.
    server->set_faults({.only = "/releases/objects/", .stall_headers = std::chrono::milliseconds(1500)});
    update::CancelFlag cancel{false};
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    auto stopped = update::build_object(client, downloads, e.sha256.hex(), e.size, *patch, fetched, copied, cancel);
    closer.join();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, cv::ErrorKind::Cancelled);
    server->set_faults({});
    const std::string partial = join(downloads, e.sha256.hex() + ".part");
    if (fs::exists(fs_path(partial))) {
        std::string held = read_file(partial);
        EXPECT_EQ(held, now.substr(0, held.size()));  // always a prefix of the object
    }

    fetched = 0;
    copied = 0;
    const std::size_t since = server->requests().size();
    auto built = update::build_object(client, downloads, e.sha256.hex(), e.size, *patch, fetched, copied, never);
    ASSERT_OK(built);
    EXPECT_EQ(read_file(built.value()), now);
    // The damaged chunk came from the site: more than the plan's own fetches.
    Asked asked = asked_for(e, since);
    EXPECT_EQ(asked.whole, 0);
    EXPECT_GT(asked.range_bytes, patch->plan.fetch_bytes);
    EXPECT_EQ(fetched.load() + copied.load(), now.size());
}

// The running game holds the old file: its chunks are still read, the object is built,
// and installing it asks for the game to be closed; once it is, the update finishes
// without fetching anything again.
TEST_F(PatchFixture, AnOldFileHeldByTheGameIsReadAndTheGameIsAskedToClose) {
    const std::string old = old_pack();
    const std::string now = grown_in_the_middle(old);
    place_old(old);
    update::Entry e = publish(now);
    auto hold = std::make_unique<testing_util::FileHold>(join(game, "data/pack.pak"));
    if (!hold->held()) GTEST_SKIP() << "no file can be held here";
    Status held = stage(e);
    EXPECT_EQ(held.phase, Phase::CloseGame) << held.message;
    Asked asked = asked_for(e);
    EXPECT_EQ(asked.whole, 0);
    EXPECT_GT(asked.range_bytes, 0u);
    EXPECT_LT(asked.range_bytes, now.size() / 5);

    hold.reset();
    const std::size_t before = server->requests().size();
    Status end = stage(e);
    EXPECT_EQ(end.phase, Phase::Installing) << end.message;
    EXPECT_EQ(read_file(join(game, "data/pack.pak")), now);
    EXPECT_EQ(asked_for(e, before).whole + asked_for(e, before).range_bytes, 0u);
}

// A disk without room for the update is told before anything is fetched.
TEST_F(PatchFixture, ADiskWithoutRoomIsToldBeforeAnythingIsFetched) {
    // More than any test machine's disk holds; the server would never be asked for it.
    update::Entry e{"huge.pak", update::Digest::of_hex(std::string(64, 'a')), std::uint64_t{1} << 60, false};
    Status end = stage(e);
    EXPECT_EQ(end.phase, Phase::Failed);
    EXPECT_EQ(end.message.rfind("There is not enough room on the disk for this update: it needs ", 0), 0u) << end.message;
    EXPECT_NE(end.message.find(" is free. Make room, then press Retry."), std::string::npos) << end.message;
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
