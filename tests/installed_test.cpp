/*
 * Checks the record of what is installed: reading and writing the JSON state, comparing it with a
 * release's entries, deciding whether the game counts as installed, and hashing files. Each test
 * works in a temporary folder of its own and goes through real files, so the tests share only the
 * constants below and can run in any order. Many are tables of cases, with the input put in the
 * trace so that a failure names its case. Several results are checked against a second route to
 * the same answer, such as a full load or a hash made in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>
#include <thread>

#include "install/paths.h"
#include "temp_dir.h"
#include "update/crypto.h"
#include "update/installed.h"
#include "update/digits.h"
#include "update/release.h"
#include "update/utf8.h"
#include "expect_ok.h"

namespace {

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;
using update::Installed;

// A valid digest in text form, 64 lower-case hex digits, and the same digest parsed. Expected JSON
// is built from the text, expected records from the parsed value.
const std::string A(64, 'a');
const update::Digest DA = update::Digest::of_hex(A);

// There is no partial result: one bad record or a stray character after the end gives the same
// empty state as a missing file.
TEST(LoadInstalled, ReadsTheStateOrTheEmptyOneForAnyFault) {
    TempDir dir;
    std::string state = dir / "state.json";
    struct Case { std::string json; bool ok; };
    // The good cases all describe version 1.0 with one file "a" of digest A and size 3, so one set
    // of checks serves them. A digest of "x" is no fault in itself, as the third case shows, so
    // the bad records fail for their element count, a digest that is not a string, or their size.
    // 18446744073709551616 is 2^64, one more than a 64-bit size can hold. A repeated path is
    // accepted, but a repeated "version" or "files" is not.
    const Case cases[] = {
        {R"({"version":"1.0","files":{"a":[")" + A + R"(",3]}})", true},
        {" {\n \"files\" : {\"a\": [\"" + A + "\", 3]}, \"extra\": [1,{}], \"version\": \"1.0\" }\n", true},
        {R"({"version":"1.0","files":{"a":["x",1],"a":[")" + A + R"(",3]}})", true},  // the later path wins
        {"", false},
        {"not json", false},
        {R"({"version":"1.0"})", false},
        {R"({"files":{}})", false},
        {R"({"version":"1.0","files":{"a":["x",1,2]}})", false},
        {R"({"version":"1.0","files":{"a":["x"]}})", false},
        {R"({"version":"1.0","files":{"a":[1,1]}})", false},
        {R"({"version":"1.0","files":{"a":["x",-1]}})", false},
        {R"({"version":"1.0","files":{"a":["x",1.5]}})", false},
        {R"({"version":"1.0","files":{"a":["x",18446744073709551616]}})", false},
        {R"({"version":"1.0","version":"1.0","files":{}})", false},
        {R"({"version":"1.0","files":{},"files":{}})", false},
        {R"({"version":null,"files":{}})", false},
        {R"([])", false},
        {R"({"version":"1.0","files":{}} x)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        write_file(state, c.json);
        Installed got = update::load_installed(state);
        if (c.ok) {
            EXPECT_EQ(got.version, "1.0");
            ASSERT_EQ(got.files.size(), 1u);
            EXPECT_EQ(got.files.at("a"), std::make_pair(DA, std::uint64_t{3}));
        } else {
            EXPECT_EQ(got, Installed{});
        }
        EXPECT_EQ(read_file(state), c.json);  // never touched
    }
    EXPECT_EQ(update::load_installed(dir / "missing.json"), Installed{});
    // The file still holds the last case of the table, which has text after its end.
    EXPECT_EQ(update::load_installed(dir / "state.json").files.count("a"), 0u);

    // A record whose digest is not 64 lower-case digits is kept, with a digest that
    // matches no file's, and is written back with none.
    write_file(state, R"({"version":"1.0","files":{"a":[")" + std::string(64, 'A') + R"(",3]}})");
    // 64 capital letters have the right length but the wrong case. The record stays, with its
    // size, instead of making the whole state unreadable.
    Installed odd = update::load_installed(state);
    ASSERT_EQ(odd.files.count("a"), 1u);
    EXPECT_FALSE(odd.files.at("a").first.known);
    EXPECT_EQ(update::installed_json(odd), R"({"version":"1.0","files":{"a":["",3]}})");
}

// The records a caller takes are left out; a path given twice keeps its later record
// whichever of the two is taken; a damaged state gives none.
TEST(LoadInstalled, LeavesOutTheRecordsTheCallerTakes) {
    TempDir dir;
    std::string state = dir / "state.json";
    const std::string B(64, 'b');
    struct Case { std::string files; std::vector<std::string> kept; std::vector<std::string> told; };
    // The callback takes records of digest A. In the second case the taken record comes later and
    // so also removes the earlier one of the same path; in the third the later record is not taken
    // and stays. Kept records always have digest B and size 2, which the loop relies on.
    const Case cases[] = {
        {R"("a":[")" + A + R"(",1],"b":[")" + B + R"(",2])", {"b"}, {"a", "b"}},
        {R"("a":[")" + B + R"(",2],"a":[")" + A + R"(",1])", {}, {"a", "a"}},   // a record, then one taken
        {R"("a":[")" + A + R"(",1],"a":[")" + B + R"(",2])", {"a"}, {"a", "a"}},  // one taken, then a record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        write_file(state, R"({"version":"1.0","files":{)" + c.files + "}}");
        std::vector<std::string> told;
        auto read = update::load_installed(state, [&](const std::string& path, const update::FileRecord& record) {
            // Notes every call, so told shows that the callback sees each record in file order,
            // including both records of a repeated path.
            told.push_back(path);
            return record.first == DA;  // the caller knows the records of digest A
        });
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->version, "1.0");
        std::vector<std::string> kept;
        for (const auto& [path, record] : read->files) {
            kept.push_back(path);
            EXPECT_EQ(record, std::make_pair(update::Digest::of_hex(B), std::uint64_t{2}));
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(told, c.told);
    }
    // The first text breaks off after a complete record. The callback would take that record, but
    // the result must still be no value.
    for (const std::string& damaged : {R"({"version":"1.0","files":{"a":[")" + A + R"(",1],)", std::string("")}) {
        write_file(state, damaged);
        EXPECT_FALSE(update::load_installed(state, [](const std::string&, const update::FileRecord&) { return true; }));
    }
    // This overload returns no value for a missing file, where the plain one returns an empty
    // Installed.
    EXPECT_FALSE(update::load_installed(dir / "missing.json", [](const std::string&, const update::FileRecord&) { return true; }));
}

// A state read against the release keeps a record only where it says something else
// than the entry of its path; the whole state comes back all the same. The release is
// not in byte order, so records are also found out of step.
TEST(ReadAgainst, MarksRecordsAsListedAndKeepsTheRest) {
    // as_listed has one flag for each entry, in the order of the entries and not of the state. A
    // set flag stands for a record equal to its entry, which is then not stored; installed.files
    // holds the records that differ or whose path has no entry.
    TempDir dir;
    std::string state = dir / "state.json";
    const std::string B(64, 'b');
    const update::Digest DB = update::Digest::of_hex(B);
    auto entry = [](const std::string& path, const update::Digest& sha, std::uint64_t size) {
        update::Entry e;
        e.path = path;
        e.sha256 = sha;
        e.size = size;
        return e;
    };
    const std::vector<update::Entry> entries = {entry("b", DB, 1), entry("a", DA, 2), entry("c", DB, 3)};
    auto rec = [](const std::string& sha, int size) { return "[\"" + sha + "\"," + std::to_string(size) + "]"; };
    using Files = std::map<std::string, update::FileRecord>;
    struct Case { std::string files; std::vector<char> as_listed; Files kept; };
    // The flags are in the order b, a, c. In the second case "c" has another digest than its
    // entry, "a" matches, "z" is not in the release and "b" has no record: flags 0, 1, 0 and two
    // kept records. The last two cases repeat "a": a later record that differs must clear the flag
    // again, and a later one that matches must remove the kept record.
    const Case cases[] = {
        {R"("a":)" + rec(A, 2) + R"(,"b":)" + rec(B, 1) + R"(,"c":)" + rec(B, 3), {1, 1, 1}, {}},
        {R"("c":)" + rec(A, 3) + R"(,"a":)" + rec(A, 2) + R"(,"z":)" + rec(A, 9), {0, 1, 0},
         {{"c", {DA, 3}}, {"z", {DA, 9}}}},
        {R"("a":)" + rec(A, 2) + R"(,"a":)" + rec(A, 5), {0, 0, 0}, {{"a", {DA, 5}}}},  // the later record wins
        {R"("a":)" + rec(A, 5) + R"(,"a":)" + rec(A, 2), {0, 1, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        write_file(state, R"({"version":"1.0","files":{)" + c.files + "}}");
        update::HeldState held = update::read_against(state, entries);
        EXPECT_EQ(held.installed.version, "1.0");
        EXPECT_EQ(held.as_listed, c.as_listed);
        EXPECT_EQ(held.installed.files, c.kept);
        // Counted before the next line moves held away. In the second case that is one flag and
        // two kept records, so 3.
        std::size_t records = held.records();
        // The entries are passed again because a matching record left only a flag behind; its
        // digest and size have to come from the entry.
        Installed whole = std::move(held).whole(entries);
        EXPECT_EQ(whole, update::load_installed(state));
        EXPECT_EQ(records, whole.files.size());
    }
    write_file(state, R"({"version":"1.0","files":{"a":)" + rec(A, 2));  // cut short
    update::HeldState damaged = update::read_against(state, entries);
    EXPECT_EQ(damaged.installed, Installed{});
    // Index 1 is "a", whose record was complete and matched before the text broke off. Damage must
    // undo such a flag, or the file would pass for up to date.
    EXPECT_FALSE(damaged.as_listed_at(1));
}

TEST(SaveInstalled, WritesExactBytesThroughATemporaryFile) {
    TempDir dir;
    Installed state;
    state.version = "2.0 \"β\"";
    // The paths come out in byte order: "B" (0x42), then "b" (0x62), then the first byte of "Ü"
    // (0xC3). The size 18446744073709551615 is 2^64 - 1, the largest that fits, and must come back
    // without rounding.
    state.files["b/lower.pak"] = {DA, 10};
    state.files["B/upper.pak"] = {DA, 18446744073709551615u};
    state.files["Ünïcode\\name"] = {DA, 0};
    ASSERT_OK(update::save_installed(state, dir / "state.json"));
    EXPECT_EQ(read_file(dir / "state.json"),
              R"({"version":"2.0 \"β\"","files":{"B/upper.pak":[")" + A + R"(",18446744073709551615],"b/lower.pak":[")" +
                  A + R"(",10],"Ünïcode\\name":[")" + A + R"(",0]}})");
    // The temporary file must be gone after a successful save.
    EXPECT_FALSE(install::exists(dir / "state.json.tmp"));
    EXPECT_EQ(update::load_installed(dir / "state.json"), state);

    // A failure is returned, and an earlier state stays whole.
    std::filesystem::create_directories(dir / "blocked.json.tmp");  // a folder where the temporary file goes
    write_file(dir / "blocked.json", "old");
    EXPECT_FALSE(update::save_installed(state, dir / "blocked.json").ok());
    EXPECT_EQ(read_file(dir / "blocked.json"), "old");
}

// Whatever text a manifest gives a release's version or a path, the state that records it
// reads back the same; otherwise the game counts as not installed after every update,
// and every file is fetched again.
TEST(SaveInstalled, ReadsBackEveryTextThatAManifestCanGive) {
    TempDir dir;
    const char* const texts[] = {
        R"("2.0")",
        R"("quote \" and backslash \\")",
        R"("controls \t\n\u0001\u001f and a NUL \u0000")",
        R"("Ünïcode ß € \ud834\udd1e")",
        R"("2.0\udc00")",  // a lone low surrogate, which the JSON reader lets through as its three bytes
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto manifest = update::parse_manifest(
            std::string(R"({"format":1,"launcher":{"version":"1"},"platforms":{},"files":[],"version":)") + text + "}");
        ASSERT_OK(manifest);
        Installed state;
        state.version = manifest.value().version;
        // The same text is used in a path, so object keys are tested as well as values.
        state.files[state.version + "/x"] = {DA, 1};
        ASSERT_OK(update::save_installed(state, dir / "state.json"));
        Installed loaded = update::load_installed(dir / "state.json");
        EXPECT_EQ(loaded.version, state.version);
        EXPECT_EQ(loaded.files, state.files);
    }
}

// Both conditions are needed: a client file in the game folder and a readable state whose version
// is not empty. Each step changes one of them and asks again.
TEST(GameInstalled, NeedsTheClientAndAVersion) {
    TempDir dir;
    std::string root = dir.path();
    std::string client = install::join(install::game_dir_in(root), "tarnel-player.exe");
    std::string state = install::state_file_in(root);
    EXPECT_FALSE(update::game_installed(root));
    write_file(state, R"({"version":"1.0","files":{}})");
    EXPECT_FALSE(update::game_installed(root));  // no client
    std::filesystem::create_directories(install::game_dir_in(root));
    write_file(client, "x");
    EXPECT_TRUE(update::game_installed(root));
    write_file(state, R"({"version":"","files":{}})");
    EXPECT_FALSE(update::game_installed(root));
    write_file(state, "damaged");
    EXPECT_FALSE(update::game_installed(root));
}

TEST(GameInstalledProbe, GivesTheSameAnswersAndNoticesEveryNewState) {
    TempDir dir;
    std::string root = dir.path();
    std::string state = install::state_file_in(root);
    update::GameInstalledProbe probe;
    // Compares the probe with a fresh look at the disk each time. The one probe lives through the
    // whole test, so an answer it wrongly remembers shows up as a difference.
    auto both = [&] {
        bool direct = update::game_installed(root);
        EXPECT_EQ(probe(root), direct);
        return direct;
    };
    EXPECT_FALSE(both());
    std::filesystem::create_directories(install::game_dir_in(root));
    write_file(install::join(install::game_dir_in(root), "tarnel-player.exe"), "x");
    EXPECT_FALSE(both());
    update::Installed s;
    s.version = "1.0";
    ASSERT_OK(update::save_installed(s, state));
    EXPECT_TRUE(both());
    EXPECT_TRUE(both());  // unchanged: answered from what was read
    // The same size, written later (the file system's clock is coarse: wait past a tick).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Three spaces make up for the three characters of "1.0", so the size gives no hint and the
    // probe has to notice the later time.
    write_file(state, R"({"version":"","files":{}}   )");
    EXPECT_FALSE(both());
    s.version = "2.0";
    ASSERT_OK(update::save_installed(s, state));
    EXPECT_TRUE(both());
    // The state file is unchanged here, so the probe must look for the client again and not rely
    // on the state alone.
    std::filesystem::remove(install::join(install::game_dir_in(root), "tarnel-player.exe"));
    EXPECT_FALSE(both());
}

TEST(HashFile, DigestsAnyLengthAndReportsAMissingFile) {
    TempDir dir;
    write_file(dir / "empty", "");
    // The published SHA-256 values for empty input and, below, for "abc" tie the result to the
    // standard and not only to the engine's own code.
    EXPECT_EQ(update::hash_file(dir / "empty").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    write_file(dir / "abc", "abc");
    EXPECT_EQ(update::hash_file(dir / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big(3 * 1048576 + 17, '\0');  // across several buffers
    // The pattern repeats every 251 bytes, a prime, so it does not line up with buffers whose size
    // is a power of two. A buffer skipped, repeated or swapped would therefore change the digest.
    // The extra 17 bytes leave a partly filled last read.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    write_file(dir / "big", big);
    EXPECT_EQ(update::hash_file(dir / "big").value(), update::sha256_hex(big));
    EXPECT_EQ(update::sha256_of("abc").hex(), update::hash_file(dir / "abc").value());
    auto missing = update::hash_file(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, testing_util::missing_text(dir / "missing"));
    // The length is given because the text contains a NUL, which would otherwise end it after two
    // bytes. Bytes below 0x10 must keep their leading zero.
    EXPECT_EQ(update::hex(std::string("\x0f\xab\x00", 3)), "0fab00");
    EXPECT_EQ(update::hex(""), "");
}

}  // namespace
