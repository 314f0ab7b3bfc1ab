#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/paths.h"
#include "install/platform.h"
#include "temp_dir.h"
#include "update/check.h"
#include "update/crypto.h"
#include "update/installed.h"
#include "expect_ok.h"

namespace {

namespace fs = std::filesystem;
using testing_util::fs_path;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::utf8;
using testing_util::write_file;
using update::EarlyLooks;
using update::Entry;
using update::Findings;
using update::HeldState;
using update::Installed;

const std::string NEW = "new bytes";
const std::string OLD = "old bytes";  // NEW's size, another digest
const std::string SHORT = "new";

Entry entry(const std::string& path, const std::string& content) {
    Entry e;
    e.path = path;
    e.sha256 = update::sha256_of(content);
    e.size = content.size();
    return e;
}

update::FileRecord record_of(const std::string& content) { return {update::sha256_of(content), content.size()}; }

std::vector<std::string> paths_of(const std::vector<Entry>& entries) {
    std::vector<std::string> paths;
    for (const Entry& e : entries) paths.push_back(e.path);
    return paths;
}

// A game folder on disk and a check of it, with its Status and cancel flag.
class CheckFixture : public testing::Test {
protected:
    TempDir dir;
    std::string game = dir / "game";
    update::SharedStatus status;
    update::CancelFlag cancel{false};

    std::string at(const std::string& path) const { return install::join_release_path(game, path); }
    void put(const std::string& path, const std::string& content) const {
        fs::create_directories(fs_path(at(path)).parent_path());
        write_file(at(path), content);
    }
    void remove(const std::string& path) const { fs::remove(fs_path(at(path))); }

    Findings check(const std::vector<Entry>& entries, const HeldState& held, bool repair = false,
                   const EarlyLooks* early = nullptr) {
        std::optional<Findings> found = update::out_of_date(entries, held, repair, game, early, status, cancel);
        EXPECT_TRUE(found.has_value());
        return found.value_or(Findings{});
    }

    // What the game folder holds: each file's bytes, each folder as "/".
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(fs_path(game))) {
            std::string name = utf8(fs::relative(e.path(), fs_path(game)).generic_u8string());
            out[name] = e.is_directory() ? "/" : read_file(utf8(e.path()));
        }
        return out;
    }
};

HeldState held_whole(const Installed& installed) { return HeldState{installed, {}}; }

// A check trusts the sizes on disk and the records; a repair trusts the bytes alone.
// A state read against the release (a large one) must find the same as one read whole.
TEST_F(CheckFixture, FetchesWhatTheDiskOrTheStateDoesNotVouchFor) {
    struct Case {
        const char* what;
        std::optional<update::FileRecord> record;  // of "data/a.pak"
        std::optional<std::string> on_disk;        // "/" : a folder there
        bool fetched_by_check, fetched_by_repair, recorded_as_listed;
        bool stale_record = false;  // the state also records a file the release no longer lists
    };
    const update::FileRecord right_digest_wrong_size{update::sha256_of(NEW), 4};
    const Case cases[] = {
        {"everything as recorded", record_of(NEW), NEW, false, false, true},
        {"the record names another digest", record_of(OLD), NEW, true, false, false},
        // The size test reads the disk: the record's size only makes the state stale.
        {"the record names another size", right_digest_wrong_size, NEW, false, false, false},
        {"the file is missing", record_of(NEW), std::nullopt, true, true, true},
        {"the file's size differs", record_of(NEW), SHORT, true, true, true},
        {"damaged in place, same size", record_of(NEW), OLD, false, true, true},
        {"no record", std::nullopt, NEW, true, false, false},
        {"a folder where the file goes", record_of(NEW), "/", true, true, true},
        {"a record the release no longer lists", record_of(NEW), NEW, false, false, false, true},
    };
    const std::vector<Entry> entries = {entry("data/a.pak", NEW), entry("keep.txt", "k")};
    int n = 0;
    for (const Case& c : cases) {
        game = dir / ("game" + std::to_string(n++));
        put("keep.txt", "k");
        if (c.on_disk == "/") fs::create_directories(fs_path(at("data/a.pak")));
        else if (c.on_disk) put("data/a.pak", *c.on_disk);
        Installed installed{"1", {{"keep.txt", record_of("k")}}};
        if (c.record) installed.files["data/a.pak"] = *c.record;
        if (c.stale_record) installed.files["gone.txt"] = record_of("g");
        std::string state = game + ".json";
        ASSERT_OK(update::save_installed(installed, state));
        for (bool against : {false, true}) {
            const HeldState held = against ? update::read_against(state, entries) : held_whole(installed);
            for (bool repair : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (against ? ", read against the release" : ", read whole") +
                             (repair ? ", repair" : ", check"));
                Findings found = check(entries, held, repair);
                bool want = repair ? c.fetched_by_repair : c.fetched_by_check;
                EXPECT_EQ(paths_of(found.fetch), want ? std::vector<std::string>{"data/a.pak"}
                                                      : std::vector<std::string>{});
                EXPECT_EQ(found.recorded_as_listed, c.recorded_as_listed);
            }
        }
    }
}

// A release may spell a recorded path otherwise ("a\b.txt" for "a/b.txt"): its record
// still vouches for the file, though the state no longer says it as listed. Names that
// differ in case are one file only where the platform's names ignore case.
TEST_F(CheckFixture, ARecordUnderAnotherSpellingVouchesForTheSameFile) {
    struct Case { std::string recorded_as; std::string listed_as; std::string recorded; bool fetched; };
    const Case cases[] = {
        {"a/b.txt", "a\\b.txt", NEW, false},
        {"a/b.txt", "a//b.txt", NEW, false},
        {"a/b.txt", "a/./b.txt", NEW, false},
        {"a/b.txt", "a/b.txt/", NEW, false},
        {"a\\b.txt", "a/b.txt", NEW, false},
        {"a/./b.txt", "a//b.txt", NEW, false},
        {"a/b.txt", "a\\b.txt", OLD, true},  // the record found names another digest
        // Both names stand on disk with the right bytes (one file on Windows), so only
        // the record decides.
        {"a/b.txt", "A/B.txt", NEW, !install::WINDOWS},
    };
    put("a/b.txt", NEW);
    put("A/B.txt", NEW);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded_as + " listed as " + c.listed_as + ", recorded as " + c.recorded);
        Installed installed{"1", {{c.recorded_as, record_of(c.recorded)}}};
        Findings found = check({entry(c.listed_as, NEW)}, held_whole(installed));
        EXPECT_EQ(found.fetch.size(), c.fetched ? 1u : 0u);
        EXPECT_FALSE(found.recorded_as_listed);
    }
}

// A file looked at early is judged by that look, even when it changed since; a file
// the looks did not reach is looked at by the check.
TEST_F(CheckFixture, EarlyLooksStandForEachFileAsItWasWhenLooked) {
    const Installed installed{"1", {{"a.pak", record_of(NEW)}, {"b.pak", record_of(NEW)}, {"c.pak", record_of(NEW)}}};
    put("a.pak", NEW);
    put("b.pak", NEW);
    put("c.pak", SHORT);
    const EarlyLooks looked(installed, game, [] { return false; });
    const EarlyLooks stopped_at_once(installed, game, [] { return true; });
    remove("a.pak");     // vanished after its look
    put("c.pak", NEW);   // mended after its look
    // Not the state's order, so that each look is found by its path.
    const std::vector<Entry> entries = {entry("c.pak", NEW), entry("b.pak", NEW), entry("a.pak", NEW)};
    EXPECT_EQ(paths_of(check(entries, held_whole(installed), false, &looked).fetch), std::vector<std::string>{"c.pak"});
    EXPECT_EQ(paths_of(check(entries, held_whole(installed), false, &stopped_at_once).fetch),
              std::vector<std::string>{"a.pak"});
    EXPECT_EQ(paths_of(check(entries, held_whole(installed)).fetch), std::vector<std::string>{"a.pak"});
}

// The looks stop when told, asked every 256 files: those looked at count as found
// there, the rest are looked at again. Many files, so that several threads ask.
TEST_F(CheckFixture, EarlyLooksStoppedPartWayLeaveTheRestToTheCheck) {
    constexpr std::size_t FILES = 600;
    Installed installed{"1", {}};
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < FILES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d/f%03zu", i);
        installed.files[name] = record_of(NEW);
        entries.push_back(entry(name, NEW));
        put(name, NEW);
    }
    struct Case { int answers_before_stop; std::size_t looked; };
    const Case cases[] = {{0, 0}, {1, 256}, {2, 512}, {3, FILES}};
    std::vector<EarlyLooks> looks;
    looks.reserve(std::size(cases));
    for (const Case& c : cases) {
        int asked = 0;
        looks.emplace_back(installed, game, [&] { return asked++ >= c.answers_before_stop; });
    }
    fs::remove_all(fs_path(at("d")));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].answers_before_stop);
        std::vector<Entry> fetch = check(entries, held_whole(installed), false, &looks[k]).fetch;
        const auto first_unlooked = entries.begin() + static_cast<std::ptrdiff_t>(cases[k].looked);
        EXPECT_EQ(fetch, std::vector<Entry>(first_unlooked, entries.end()));
    }
}

// A repair tells how far it got; neither a check nor a repair changes anything in the
// game folder, even with damaged, missing and unlisted files there, and a check tells
// Status nothing. Enough files for several looking threads.
TEST_F(CheckFixture, LooksWithoutTouchingTheGameFolderAndOnlyARepairTellsStatus) {
    auto damaged = [](std::size_t i) { return i % 37 == 0; };
    auto missing = [&](std::size_t i) { return i % 41 == 0 && !damaged(i); };
    std::vector<Entry> entries;
    Installed installed{"1", {}};
    for (std::size_t i = 0; i < 300; ++i) {
        std::string path = "p" + std::to_string(i % 7u) + "/f" + std::to_string(i);
        std::string content = std::string(i % 50, 'x') + std::to_string(i);
        entries.push_back(entry(path, content));
        installed.files[path] = record_of(content);
        if (damaged(i)) put(path, std::string(content.size(), '?'));  // the right size, the wrong bytes
        else if (!missing(i)) put(path, content);
    }
    put("unlisted.txt", "mine");
    fs::create_directories(fs_path(at("p1/f1000")));
    const auto before = tree();

    Findings checked = check(entries, held_whole(installed));
    EXPECT_EQ(update::snapshot(status), update::Status{});
    Findings repaired = check(entries, held_whole(installed), true);
    EXPECT_EQ(tree(), before);

    const update::Status told = update::snapshot(status);
    EXPECT_EQ(told.phase, update::Phase::Verifying);
    EXPECT_EQ(told.message, "Checking every installed file…");
    EXPECT_EQ(told.files_total, entries.size());
    EXPECT_EQ(told.files_done, entries.size());
    std::vector<std::string> gone, bad;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (missing(i)) gone.push_back(entries[i].path);
        if (missing(i) || damaged(i)) bad.push_back(entries[i].path);
    }
    EXPECT_EQ(paths_of(checked.fetch), gone);  // a check trusts the damaged files' sizes
    EXPECT_EQ(paths_of(repaired.fetch), bad);  // in the release's order, whatever the order of hashing
}

TEST_F(CheckFixture, ACancelledCheckOrRepairFindsNothing) {
    put("a.pak", NEW);
    const Installed installed{"1", {{"a.pak", record_of(NEW)}}};
    cancel = true;
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair);
        EXPECT_FALSE(update::out_of_date({entry("a.pak", NEW)}, held_whole(installed), repair, game, nullptr, status,
                                         cancel));
    }
}

TEST(LargestFirst, PutsLargerFilesFirstAndKeepsTheReleasesOrderAmongEqualSizes) {
    struct Case { std::vector<std::uint64_t> sizes; std::vector<std::size_t> want; };
    const Case cases[] = {
        {{}, {}},
        {{5}, {0}},
        {{5, 9, 5, 1, 9}, {1, 4, 0, 2, 3}},
        {{1, 2, 3}, {2, 1, 0}},
        {{std::uint64_t{1} << 40, 0, 7}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries;
        for (std::uint64_t size : c.sizes) {
            Entry e;
            e.path = "f" + std::to_string(entries.size());
            e.size = size;
            entries.push_back(e);
        }
        EXPECT_EQ(update::largest_first(entries), c.want);
    }
}

}  // namespace
