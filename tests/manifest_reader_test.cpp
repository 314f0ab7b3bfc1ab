/*
 * Feeds JSON text to parse_manifest and checks the Manifest it builds or the error text it gives.
 * Good documents are compared member by member, and entries_to_install and launcher_bin then pick
 * one platform's share out of the result. Bad documents are checked for the reason and for the
 * line and column it is told at. One test parses from mapped pages, with a callback that releases
 * them during the reading, and wants the same outcome as a plain parse of the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "expect_ok.h"
#include "install/platform.h"
#include "update/release.h"

namespace {

using update::Bin;
using update::Digest;
using update::Entry;
using update::Manifest;
using update::ObjectRef;
using update::parse_manifest;

// 64 characters is the length of a SHA-256 digest in hexadecimal, and a, b and c are lower-case
// digits, so these strings pass the check made on the digests of chunk indexes.
const std::string A(64, 'a');
const std::string B(64, 'b');
const std::string C(64, 'c');
// These read A, B and C, so they must stay below them: globals of one file are initialised in the
// order they are written.
const Digest DA = Digest::of_hex(A), DB = Digest::of_hex(B), DC = Digest::of_hex(C);

TEST(ParseManifest, ReadsEveryMemberAndDefaultsTheOptionalOnes) {
    // The raw literal is closed and reopened around each digest to splice it in. Escapes are not
    // expanded inside it, so the \n in the notes reaches the parser as a JSON escape that it has
    // to decode.
    const std::string json = R"({
  "format": 1, "version": "2.4.0", "notes": "Snow in the north.\nNew boots.",
  "launcher": {"version": "1.1.0", "windows": {"sha256": ")" + A + R"(", "size": 1234}, "linux": null},
  "platforms": {"windows": [{"path": "bin/win.dll", "sha256": ")" + B + R"(", "size": 7, "exec": false}],
                "linux": []},
  "files": [{"path": "tarnel-player.exe", "sha256": ")" + A + R"(", "size": 18446744073709551615, "exec": true},
            {"path": "data/a.pak", "sha256": ")" + B + R"(", "size": 0}]
})";
    auto parsed = parse_manifest(json);
    ASSERT_OK(parsed);
    const Manifest& m = parsed.value();
    EXPECT_EQ(m.format, 1u);
    EXPECT_EQ(m.version, "2.4.0");
    EXPECT_EQ(m.notes, "Snow in the north.\nNew boots.");
    EXPECT_EQ(m.launcher.version, "1.1.0");
    EXPECT_EQ(m.launcher.windows, (Bin{DA, 1234}));
    // A null is accepted for a launcher build and leaves the optional empty, while for a member
    // such as `notes` it is a fault.
    EXPECT_EQ(m.launcher.linux, std::nullopt);
    ASSERT_EQ(m.files.size(), 2u);
    // The largest 64-bit value must arrive intact, which a detour through a double would not
    // allow. One more is the range fault in the table of ReportsTheFirstFaultWithItsPosition.
    EXPECT_EQ(m.files[0], (Entry{"tarnel-player.exe", DA, UINT64_MAX, true, std::nullopt}));
    // Without "exec" an entry is not executable, and a size of 0 is valid.
    EXPECT_EQ(m.files[1], (Entry{"data/a.pak", DB, 0, false, std::nullopt}));
    ASSERT_EQ(m.platforms.size(), 2u);
    EXPECT_EQ(m.platforms.at("windows"), (std::vector<Entry>{{"bin/win.dll", DB, 7, false, std::nullopt}}));
    EXPECT_TRUE(m.platforms.at("linux").empty());

    // The platform's list follows the common one, in order; other platforms are left out.
    auto win = update::entries_to_install(m, "windows");
    // Two common files and one for windows make three, so index 2 is the platform's first entry.
    ASSERT_EQ(win.size(), 3u);
    EXPECT_EQ(win[2].path, "bin/win.dll");
    EXPECT_EQ(update::entries_to_install(m, "linux").size(), 2u);
    EXPECT_EQ(update::launcher_bin(m, "windows"), (Bin{DA, 1234}));
    EXPECT_EQ(update::launcher_bin(m, "linux"), std::nullopt);
}

// Unknown members sit at the root, in the launcher record, in its build and in a file entry, with
// nested, fractional and negative values that a known integer member would refuse. Known members
// after them must still be read, as "exec" after "delta" shows.
TEST(ParseManifest, SkipsUnknownMembersWhateverTheirValue) {
    const std::string json = R"({"x": {"deep": [[1, {"y": null}], "s", true]}, "format": 1, "version": "1",
      "launcher": {"version": "1", "mirror": [1,2], "windows": {"sha256": "s", "size": 1, "sig": {}}},
      "platforms": {}, "files": [{"path": "p", "sha256": "s", "size": 1, "delta": {"from": "0.9"}, "exec": true}],
      "notes": "n", "later": 1.5e10, "neg": -3})";
    auto parsed = parse_manifest(json);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed.value().files.size(), 1u);
    EXPECT_TRUE(parsed.value().files[0].exec);
    // A malformed digest here gives a default Digest and no fault; inside an entry's "chunks" a
    // malformed one is refused.
    EXPECT_EQ(parsed.value().launcher.windows, (Bin{Digest{}, 1}));  // "s" is no digest
}

// A release that names chunk indexes, and the same release as a launcher that knows no
// indexes reads it. Where "chunks" is no member of ours (a launcher's Bin, the launcher
// record, the root, inside an unknown member) it is skipped whatever its value: what an
// entry's index looks like to a launcher that predates it.
TEST(ParseManifest, ReadsChunkIndexesAndNothingElseChanges) {
    // Builds both variants from one text, so that they differ in their "chunks" members alone.
    auto release = [](bool chunks) {
        // Each snippet passed in brings its own comma, before or after it, so leaving the snippet
        // out keeps the JSON valid.
        auto with = [&](const std::string& member) { return chunks ? member : std::string(); };
        return R"({"format": 1, "version": "2",)" + with(R"( "chunks": null,)") + R"(
  "launcher": {"version": "1",)" + with(R"( "chunks": [1, "two", null],)") + R"(
               "windows": {)" + with(R"("chunks": {"sha256": "not hex", "size": -1}, )") + R"("sha256": ")" + A +
               R"(", "size": 9}},
  "platforms": {"windows": [{"path": "w.pak", "sha256": ")" + B + R"(", "size": 300000, "exec": true)" +
               with(R"(,
                             "chunks" :
                               {"size": 368, "sha256": ")" + C + R"("})") + R"(}]},
  "x": {"chunks": "anything", "y": [{"chunks": {}}]},
  "files": [{)" + with(R"("chunks": {"sha256": ")" + C + R"(", "size": 292}, )") + R"("path": "big.pak", "sha256": ")" +
               A + R"(", "size": 262144},
            {"path": "small", "sha256": ")" + B + R"(", "size": 1}]})";
    };
    auto with = parse_manifest(release(true));
    auto without = parse_manifest(release(false));
    ASSERT_OK(with);
    ASSERT_OK(without);
    // A copy, because the indexes are cleared from it below while with.value() is still needed
    // whole for the capacity check.
    Manifest m = with.value();
    // Here the index is the entry's first member. In the windows entry it comes last, with white
    // space before the colon and its size ahead of its sha256, so neither order nor spacing may
    // matter.
    EXPECT_EQ(m.files[0].chunks, (ObjectRef{DC, 292}));
    EXPECT_EQ(m.files[1].chunks, std::nullopt);
    EXPECT_EQ(m.platforms.at("windows")[0].chunks, (ObjectRef{DC, 368}));
    EXPECT_EQ(m.launcher.windows, (Bin{DA, 9}));
    for (Entry& e : m.files) e.chunks.reset();
    for (Entry& e : m.platforms.at("windows")) e.chunks.reset();
    // With the entries' own indexes cleared, equality of the whole manifests shows that the
    // skipped "chunks" members left no trace.
    EXPECT_EQ(m, without.value());
    // An index is a member's value, not an item of a list: the file list reserves no
    // room for one more entry per index.
    EXPECT_EQ(with.value().files.capacity(), without.value().files.capacity());
}

TEST(ParseManifest, ReportsTheFirstFaultWithItsPosition) {
    // A valid document with one member replaced by each case's text.
    auto doc = [](const std::string& files, const std::string& rest = R"("format": 1, "version": "1")") {
        // `rest` goes to the front and `files` between the list's brackets. An empty `files`
        // therefore gives a valid document, and a `launcher` in `rest` makes the one added here
        // the duplicate.
        return "{" + rest + R"(, "launcher": {"version": "1"}, "platforms": {}, "files": [)" + files + "]}";
    };
    // `reason` is the start of the expected message: a case may stop before the position, or
    // include it to pin it down.
    struct Case { std::string json; std::string reason; };
    const Case cases[] = {
        {R"({"format": 1, "version": "1", "launcher": {"version": "1"}, "platforms": {}})",
         "missing field `files` at line 1 column 76"},
        {"{\"format\": 1,\n\"format\": 1}", "duplicate field `format` at line 2 column 9"},
        {doc(R"({"path": "p", "sha256": "s"})"), "missing field `size` at line 1 column 115"},
        {doc(R"({"path": "p", "path": "q", "sha256": "s", "size": 1})"), "duplicate field `path` at line 1 column 108"},
        {doc("", R"("version": "1")"), "missing field `format` at line 1 column 76"},
        {doc("", R"("format": 1, "version": "1", "launcher": {"version": "1"})"), "duplicate field `launcher`"},
        {R"({"format": 1, "version": "1", "launcher": {}, "platforms": {}, "files": []})",
         "missing field `version` at line 1 column 44"},
        {R"({"format": 1, "version": "1", "launcher": {"version": "1", "windows": {"size": 1}}, "platforms": {}, "files": []})",
         "missing field `sha256`"},
        // Types, nulls and numbers.
        {doc("", R"("format": 1, "version": "1", "notes": null)"), "expected a string for `notes`, found null"},
        {doc("", R"("format": "1", "version": "1")"), "expected an integer for `format`, found a string"},
        {doc("", R"("format": 1.0, "version": "1")"), "expected an integer for `format`, found a fraction or an exponent"},
        {doc("", R"("format": 1e0, "version": "1")"), "expected an integer for `format`, found a fraction or an exponent"},
        {doc("", R"("format": -1, "version": "1")"), "expected a non-negative integer for `format`, found a negative one"},
        {doc("", R"("format": 4294967296, "version": "1")"), "the integer for `format` is out of range (at most 4294967295)"},
        {doc(R"({"path": "p", "sha256": "s", "size": 18446744073709551616})"),
         "the integer for `size` is out of range (at most 18446744073709551615)"},
        {doc(R"({"path": "p", "sha256": "s", "size": 10.0})"), "expected an integer for `size`, found a fraction"},
        {doc(R"({"path": "p", "sha256": "s", "size": -1})"), "expected a non-negative integer for `size`"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "exec": 1})"), "expected true or false for `exec`, found a number"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "exec": null})"), "expected true or false for `exec`, found null"},
        {doc(R"("p")"), "expected an object for an item of `files`, found a string"},
        // An index named, but not well: refused, unlike a member no launcher knows.
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": null})"), "expected an object for `chunks`, found null"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": ")" + C + R"("})"),
         "expected an object for `chunks`, found a string"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": [])"), "expected an object for `chunks`, found an array"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": ")" + C + R"("}})"),
         "missing field `size` at line 1 column 215"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"size": 36}})"), "missing field `sha256`"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": ")" + C + R"(", "size": 36, "size": 36}})"),
         "duplicate field `size`"},
        {doc(R"({"chunks": {"sha256": ")" + C + R"(", "size": 36}, "path": "p", "sha256": "s", "size": 1, "chunks": {}})"),
         "duplicate field `chunks`"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": ")" + std::string(64, 'C') + R"(", "size": 36}})"),
         "expected 64 lower-case hexadecimal digits for `sha256` at line 1 column 215"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": ")" + std::string(63, 'c') + R"(", "size": 36}})"),
         "expected 64 lower-case hexadecimal digits for `sha256`"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": 5, "size": 36}})"),
         "expected a string for `sha256`, found a number"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": ")" + C + R"(", "size": -36}})"),
         "expected a non-negative integer for `size`"},
        {doc(R"({"path": "p", "sha256": "s", "size": 1, "chunks": {"sha256": ")" + C + R"(", "size": "36"}})"),
         "expected an integer for `size`, found a string"},
        {doc("", R"("format": 1, "version": 1)"), "expected a string for `version`, found a number"},
        {R"({"format": 1, "version": "1", "launcher": null, "platforms": {}, "files": []})",
         "expected an object for `launcher`, found null"},
        {R"({"format": 1, "version": "1", "launcher": {"version": "1", "windows": "x"}, "platforms": {}, "files": []})",
         "expected an object or null for `windows`, found a string"},
        {R"({"format": 1, "version": "1", "launcher": {"version": "1"}, "platforms": {"windows": {}}, "files": []})",
         "expected an array for `platforms.windows`, found an object"},
        {R"({"format": 1, "version": "1", "launcher": {"version": "1"}, "platforms": {"mac": [1]}, "files": []})",
         "expected an object for an item of `platforms.mac`, found a number"},
        {R"({"format": 1, "version": "1", "launcher": {"version": "1"}, "platforms": [], "files": []})",
         "expected an object for `platforms`, found an array"},
        {"[]", "expected an object for the manifest, found an array at line 1 column 1"},
        // Malformed JSON.
        {"", "expected a JSON value, found the end of the document at line 1 column 1"},
        {"  \n ", "expected a JSON value, found the end of the document at line 2 column 2"},
        {doc("") + " {}", "expected the end of the document after the value"},
        {doc("") + "x", "expected the end of the document after the value"},
        {"{\"format\": 1,}", "expected a member name in double quotes at line 1 column 14"},
        {"{\"format\" 1}", "expected `:` after a member name"},
        {"{\"format\": 1", "expected `,` or `}` in an object"},
        {"{\"version\": \"a\xff\"}", "invalid UTF-8 in a string"},
        {"{\"version\": \"a\tb\"}", "invalid escape or unescaped control character in a string"},
        {"{\"version\": \"\\x\"}", "invalid escape or unescaped control character in a string"},
        {"{\"version\": \"\\ud800\"}", "invalid surrogate pair in a \\u escape"},
        {"{\"format\": NaN}", "expected a JSON value"},
        {"{\"format\": 1 // c\n}", "expected `,` or `}` in an object"},
        {"\xef\xbb\xbf" + doc(""), "expected a JSON value at line 1 column 1"},  // a byte-order mark is no white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto parsed = parse_manifest(c.json);
        // Ends the test at the first document that is accepted, since there would be no error to
        // read from it.
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().text.substr(0, c.reason.size()), c.reason) << parsed.error().text;
        // Holds for each case, including those whose reason stops before the position.
        EXPECT_NE(parsed.error().text.find(" at line "), std::string::npos) << parsed.error().text;
    }
}

// A long release read from pages that are handed back as the reading passes them: the
// same records, and a late fault told at the same place, without looking back at text
// that is gone (a read of a page handed back would be a fault of its own).
TEST(ParseManifest, LetsTheTextGoAsItReadsIt) {
    std::string files;
    for (int i = 0; i < 40'000; ++i) {
        files += std::string(i == 0 ? "" : ",\n") + R"({"path": "data/file)" + std::to_string(i) + R"(.pak", "sha256": ")" +
                 A + R"(", "size": )" + std::to_string(i) + "}";
    }
    const std::string head = R"({"format": 1, "version": "1", "launcher": {"version": "1"}, "platforms": {}, "files": [)";
    const std::string good = head + files + "]}";
    const std::string bad = head + files + R"(, {"path": "last", "sha256": "s"}]})";
    // A three-byte character cut short by a line break just before a mebibyte mark: the
    // fault is told at its first byte, which the reader passed before the break.
    const std::string cut = "{\"notes\": \"" + std::string((1u << 20) - 2 - 11, 'a') + "\xE2\n\xE2\x80\x93\"}";
    // Guards the size of the text: with fewer or shorter entries there would be few pages to hand
    // back while the reading goes on.
    ASSERT_GT(good.size(), 4u << 20);
    // `text` is a reference, so the strings above must outlive the cases; this avoids copying
    // several mebibytes.
    struct Case { const std::string& text; std::string fault; };  // no fault: read whole
    const Case cases[] = {{good, ""},
                          {bad, "missing field `size` at line 40000 column 156"},
                          {cut, "invalid UTF-8 in a string at line 1 column 1048575"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string& text = c.text;
        // The text gets pages of its own, so that releasing them leaves `text` intact for the
        // plain parse below.
        auto mapped = install::map_pages(text.size());
        ASSERT_OK(mapped);
        install::Pages pages = std::move(mapped.value());
        std::copy(text.begin(), text.end(), pages.data());
        std::vector<std::size_t> told;
        // An offset told here means that nothing below it will be read again. The callback holds
        // `pages` by reference, so they must stay alive until the call returns.
        auto spending = parse_manifest(std::string_view(pages.data(), text.size()), [&](std::size_t offset) {
            told.push_back(offset);
            pages.release_below(offset);
        });
        auto plain = parse_manifest(text);
        // Both parses must agree on success or failure before value() or error() is read from
        // them.
        ASSERT_EQ(spending.ok(), c.fault.empty());
        ASSERT_EQ(plain.ok(), c.fault.empty());
        if (c.fault.empty()) {
            // This comparison runs after pages were handed back, so the manifest's strings must
            // not point into the text.
            EXPECT_EQ(spending.value(), plain.value());
            EXPECT_EQ(spending.value().files.size(), 40'000u);
        } else {
            EXPECT_EQ(plain.error().text, c.fault);
            EXPECT_EQ(spending.error().text, c.fault);
        }
        ASSERT_FALSE(told.empty());
        // Offsets may repeat but not go back, and the last may equal the size, which means that
        // the whole text is done with.
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_LE(told.back(), text.size());
    }
}

// A repeated platform name is no duplicate field: the later list replaces the earlier one, which
// here leaves windows empty.
TEST(ParseManifest, AcceptsWhiteSpaceAroundTheDocumentAndTheLaterOfTwoPlatformLists) {
    // Adjacent literals join into one string. The outer two are ordinary ones, so their \r, \n and
    // \t become real white space around the raw part.
    const std::string json = "\r\n\t " R"({"format": 0, "version": "v", "launcher": {"version": "1"},
      "platforms": {"windows": [{"path": "a", "sha256": "s", "size": 1}], "windows": []}, "files": []})" " \n";
    auto parsed = parse_manifest(json);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed.value().format, 0u);  // the format is judged by the caller
    EXPECT_TRUE(parsed.value().platforms.at("windows").empty());
}

// A skipper that called itself once per bracket could exhaust the call stack on 200,000 of them,
// so the depth of an unknown value must not turn into depth of calls.
TEST(ParseManifest, SurvivesHostileNesting) {
    std::string deep = R"({"format": 1, "junk": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
    auto parsed = parse_manifest(deep);
    ASSERT_FALSE(parsed.ok());  // skipped fine, then a member is missing
    // The first 24 characters are the reason and the space after it, which leaves the position
    // out. The launcher, platforms and files are missing as well, but `version` is the one to be
    // reported.
    EXPECT_EQ(parsed.error().text.substr(0, 24), "missing field `version` ");
}

}  // namespace
