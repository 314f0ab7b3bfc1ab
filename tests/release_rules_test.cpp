#include <gtest/gtest.h>

#include "update/base64.h"
#include "update/release.h"
#include "update/utf8.h"

namespace {

using update::base64_decode;
using update::base64_encode;

TEST(Base64, DecodesOnlyCanonicalText) {
    struct Case { const char* text; bool ok; const char* bytes; };
    const Case cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},
        {"Zm9vYg==", true, "foob"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"Zg", false, ""},         // padding missing
        {"Zg=", false, ""},
        {"Zh==", false, ""},       // unused low bits not zero
        {"Zm9=", false, ""},
        {"Zm9v====", false, ""},   // padding where none is needed
        {"Z===", false, ""},
        {"====", false, ""},
        {"Zg==Zg==", false, ""},   // padding inside
        {"Zm9v\n", false, ""},     // white space is the caller's to strip
        {"Zm 9v", false, ""},
        {"Zm-v", false, ""},       // the URL-safe alphabet is not standard
        {"Zm_v", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto bytes = base64_decode(c.text);
        ASSERT_EQ(bytes.has_value(), c.ok);
        if (c.ok) { EXPECT_EQ(*bytes, c.bytes); }
    }
}

TEST(Base64, EncodingRoundTripsEveryLength) {
    std::string bytes;
    for (int n = 0; n < 70; ++n) {
        std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64_decode(text), bytes) << text;
        bytes += static_cast<char>(n * 37 + 255);
    }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case { std::string text; std::string want; };
    const Case cases[] = {
        {"  abc\n", "abc"},
        {"\t\r\n\v\f abc", "abc"},
        {"\xc2\xa0" "abc" "\xe2\x80\x83", "abc"},      // no-break space, em space
        {"\xe3\x80\x80" "a b" "\xe2\x80\xa8", "a b"},  // ideographic space, line separator
        {"abc\xe2\x80\x8b", "abc\xe2\x80\x8b"},         // zero-width space is not white space
        {"\xff abc", "\xff abc"},                       // invalid bytes stay
        {"abc\xc2 ", "abc\xc2"},                         // a lead byte and a space: only the space goes
        {"\xc2 abc", "\xc2 abc"},
        {"abc\xc2\n", "abc\xc2"},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(update::trim_space(c.text), c.want);
    }
}

TEST(Newer, ComparesNumbersPieceByPiece) {
    struct Case { const char* a; const char* b; bool newer; };
    const Case cases[] = {
        {"2", "1.9.9", true},
        {"1.0.0", "1.0.0", false},
        {" 1.0.1 ", "1.0.0", true},
        {"1.0.0.0", "1.0.0", true},
        {"1.0", "1.0.0", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.0.1-beta", "1.0.1", false},  // "1-beta" counts as 0
        {"1.0.+2", "1.0.1", true},
        {"1.0.++2", "1.0.1", false},
        {"1.0.-2", "1.0.0", false},
        {"1.0.", "1.0", true},           // an empty last piece is one more (zero) piece
        {"18446744073709551615", "18446744073709551614", true},
        {"18446744073709551616", "1", false},  // does not fit: 0
        {"", "0", false},
        {"1.2.3", "", true},
        {"1. 2 .3", "1.2.2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(update::newer(c.a, c.b), c.newer);
    }
}

TEST(EntryRules, AcceptOnlyPlainRelativeNames) {
    struct Case { const char* path; bool ok; };
    const Case cases[] = {
        {"tarnel-player.exe", true},
        {"data/maps/north.pak", true},
        {"data\\maps\\north.pak", true},
        {"data//maps/", true},             // empty components are ignored
        {"data/./maps", true},             // so is "." after the first
        {"Ünïcode/名前.dat", true},
        {".hidden", true},
        {"a..b", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\Windows\\x", false},
        {"\\\\server\\share\\x", false},
        {"\\\\?\\C:\\x", false},
        {"\\\\.\\PhysicalDrive0", false},
        {"C:\\x", false},
        {"C:x", false},                    // drive-relative
        {"c:", false},
        {"..", false},
        {"a/../b", false},
        {"a\\..\\..\\b", false},
        {"a/..", false},
        {".", false},
        {"./a", false},
        {".\\a", false},
        // Names Windows would not store as the file they name.
        {"nul", false},
        {"NUL.txt", false},
        {"data/con", false},
        {"Con.tar.gz", false},
        {"aux .log", false},
        {"prn", false},
        {"COM1", false},
        {"lpt9.dat", false},
        {"COM0", true},
        {"COM10", true},
        {"console", true},
        {"nullify.txt", true},
        {"name.", false},
        {"name ", false},
        {"dir./x", false},
        {"...", false},
        {"a:b", false},
        {"file.txt:stream", false},
        {"a\x01" "b", false},
        {"tab\there", false},
        {"CONIN$", false},
        {"conout$.log", false},
        {"data/CONIN$ .txt", false},
        {"COM\xc2\xb9", false},               // COM and a superscript one
        {"lpt\xc2\xb2.dat", false},
        {"Com\xc2\xb3", false},
        {"COM\xe2\x81\xb4", true},            // a superscript four is just a name
        {"CONIN", true},
        // Only well-formed UTF-8 names a file.
        {"a\xff.txt", false},
        {"a\xc3", false},                      // cut short
        {"\xc0\xaf", false},                  // an over-long "/"
        {"a\xed\xb7\xa1.txt", false},         // U+DDE1, a lone surrogate
        {"a\xed\xa0\x80\xed\xb0\x80", false}, // a surrogate pair spelled out
        {"\xf4\x90\x80\x80", false},         // above U+10FFFF
        {"\xf0\x9f\x8e\xae.pak", true},      // U+1F3AE
        // Characters no Windows name may hold.
        {"a<b.txt", false},
        {"a>b.txt", false},
        {"say \"hi\".txt", false},
        {"pipe|x", false},
        {"what?.pak", false},
        {"data/*.pak", false},
        {"a\x1f" "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(update::is_plain_path(c.path), c.ok);
    }
    // A name's length: Windows holds 255 UTF-16 units (a character beyond the BMP is
    // two), POSIX file systems 255 bytes, and so does Wine on them: a path on disk keeps
    // its platform's limit, a release's entry both, on every platform.
    struct Long { std::string name; bool ok_on_windows; bool ok_on_posix; bool entry_ok; };
    auto times = [](const std::string& piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    const Long longs[] = {
        {std::string(255, 'a'), true, true, true},
        {std::string(256, 'a'), false, false, false},
        {"dir/" + std::string(256, 'a') + "/x", false, false, false},
        {times("\xe5\x90\x8d", 85), true, true, true},           // 85 units, 255 bytes
        {times("\xe5\x90\x8d", 86), true, false, false},         // 86 units, 258 bytes
        {times("\xc3\xa9", 127), true, true, true},               // 127 units, 254 bytes
        {times("\xc3\xa9", 204), true, false, false},             // 204 units, 408 bytes: Wine could not create it
        {times("\xf0\x9f\x8e\xae", 127) + "a", true, false, false},  // 255 units, 509 bytes
        {times("\xf0\x9f\x8e\xae", 128), false, false, false},      // 256 units
    };
    for (const Long& c : longs) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(update::is_plain_path(c.name), install::WINDOWS ? c.ok_on_windows : c.ok_on_posix);
        EXPECT_EQ(update::entry_ok({c.name, update::Digest::of_hex(std::string(64, 'a')), 1, false}), c.entry_ok);
    }
    EXPECT_FALSE(update::is_plain_path(std::string("a\0b", 3)));  // NUL is a control character
}

TEST(PathIdentity, IsTheCleanedNamesWithCaseFoldedWhereNamesIgnoreIt) {
    struct Case { const char* path; const char* exact; const char* folded; };
    const Case cases[] = {
        {"a/b.txt", "a/b.txt", "A/B.TXT"},
        {"a\\b.txt", "a/b.txt", "A/B.TXT"},
        {"a//b.txt", "a/b.txt", "A/B.TXT"},
        {"a/./b.txt", "a/b.txt", "A/B.TXT"},
        {"a/b.txt/", "a/b.txt", "A/B.TXT"},
        {"a\\.//\\b.txt", "a/b.txt", "A/B.TXT"},
        {"Readme.txt", "Readme.txt", "README.TXT"},
        {"Über/straße.pak", "Über/straße.pak", "ÜBER/STRAßE.PAK"},
        {"ÿ/ı/ſ", "ÿ/ı/ſ", "Ÿ/ı/ſ"},      // dotless i and long s: Windows keeps them apart from I and S
        {"µ/μ", "µ/μ", "µ/Μ"},              // and the micro sign from Greek mu (which folds)
        {"ĺ/ŷ/ž", "ĺ/ŷ/ž", "Ĺ/Ŷ/Ž"},
        {"σοφία/ς", "σοφία/ς", "ΣΟΦΊΑ/Σ"},
        {"файл/ёж", "файл/ёж", "ФАЙЛ/ЁЖ"},
        {"ｆｕｌｌ", "ｆｕｌｌ", "ＦＵＬＬ"},
        {"Ș.pak/ș.pak/ƀ/ǆ", "Ș.pak/ș.pak/ƀ/ǆ", "Ș.PAK/Ș.PAK/Ƀ/Ǆ"},  // Latin Extended-B
        {"ⱥ/ɐ", "ⱥ/ɐ", "Ⱥ/Ɐ"},              // upper case in another block, one byte shorter or longer
        {"ქართული", "ქართული", "ᲥᲐᲠᲗᲣᲚᲘ"},  // Georgian
        {"ꭰᏸ", "ꭰᏸ", "ᎠᏰ"},                  // Cherokee
        {"名前.dat", "名前.dat", "名前.DAT"},
        {"𐐨.pak", "𐐨.pak", "𐐨.PAK"},        // above U+FFFF: stays, though Unicode upper-cases it
        {"a/\xff.dat", "a/\xff.dat", "A/\xff.DAT"},  // not UTF-8: left as it is
        {"\xc3" "a", "\xc3" "a", "\xc3" "A"},        // a lead byte cut short stays; what follows folds
        {"\xe0\x81\xa1", "\xe0\x81\xa1", "\xe0\x81\xa1"},  // an over-long "a" is no letter
        {"\xed\xb2\x80", "\xed\xb2\x80", "\xed\xb2\x80"},  // nor is a lone surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(update::path_identity(c.path, false), c.exact);
        EXPECT_EQ(update::path_identity(c.path, true), c.folded);
    }
    EXPECT_EQ(update::path_identity("A/b", install::WINDOWS), install::WINDOWS ? "A/B" : "A/b");
}

TEST(ListRules, RefuseAListThatCannotBeInstalledAsAWhole) {
    // Each file its own object, unless its size is given as shared.
    auto list = [&](std::vector<std::pair<std::string, std::uint64_t>> files) {
        std::vector<update::Entry> entries;
        for (auto& [path, size] : files) {
            update::Digest sha{{}, true};
            std::size_t n = entries.size();
            for (int b = 0; b < 8; ++b) sha.bytes[31 - b] = static_cast<unsigned char>(n >> (8 * b));
            entries.push_back({path, sha, size, false});
        }
        return entries;
    };
    const update::Digest shared = update::Digest::of_hex(std::string(64, 'a'));
    auto one_object = [&](std::vector<std::pair<std::string, std::uint64_t>> files) {
        std::vector<update::Entry> entries = list(files);
        for (update::Entry& e : entries) e.sha256 = shared;
        return entries;
    };
    // A list long enough to be checked in two halves at once, with first at its start
    // and last at its end: one in each half.
    auto long_list = [&](std::pair<std::string, std::uint64_t> first, std::pair<std::string, std::uint64_t> last) {
        std::vector<std::pair<std::string, std::uint64_t>> files{first};
        for (int i = 0; i < 40'000; ++i) files.emplace_back("fill/" + std::to_string(i), 0);
        files.push_back(last);
        return list(files);
    };
    struct Case { const char* name; std::vector<update::Entry> entries; bool ok; };
    const Case cases[] = {
        {"empty", {}, true},
        {"two files in one folder", list({{"a/b", 1}, {"a/c", 1}}), true},
        {"a file beside a folder of a longer name", list({{"data.pak", 1}, {"data/x", 1}, {"data2/x", 1}}), true},
        {"sizes that just fit", list({{"a", UINT64_MAX - 1}, {"b", 1}, {"c", 0}}), true},
        {"the same path twice", list({{"a/b", 1}, {"a/b", 2}}), false},
        {"another spelling", list({{"a/b", 1}, {"a\\b", 1}}), false},
        {"another spelling with . and //", list({{"a//./b", 1}, {"a/b/", 1}}), false},
        {"another case, on every platform", list({{"Readme.txt", 1}, {"README.TXT", 1}}), false},
        {"another case outside ASCII", list({{"Über.pak", 1}, {"über.pak", 1}}), false},
        {"another case in Latin Extended-B", list({{"Ș.pak", 1}, {"ș.pak", 1}}), false},
        {"names Windows keeps apart", list({{"µ", 1}, {"μ", 1}, {"ı", 1}, {"i", 1}, {"ſ", 1}, {"s", 1},
                                            {"𐐨", 1}, {"𐐀", 1}}), true},
        {"a file that is another's folder", list({{"data", 1}, {"data/x.pak", 1}}), false},
        {"the same, folder listed last", list({{"a/b/c", 1}, {"a/b", 1}}), false},
        {"the same, in another case", list({{"DATA", 1}, {"data/x.pak", 1}}), false},
        {"sizes whose total overflows", list({{"a", UINT64_MAX}, {"b", 1}}), false},
        {"one object in many files", one_object({{"a", 7}, {"b", 7}, {"c/d", 7}}), true},
        {"one object with two sizes", one_object({{"a", 1000}, {"b", 1000}, {"c", 999}}), false},
        {"a bad entry", list({{"ok", 1}, {"../x", 1}}), false},
        {"a long list", long_list({"a", 1}, {"b", 1}), true},
        {"a long list with a path twice, one in each half", long_list({"x/dup", 1}, {"X\\DUP", 1}), false},
        {"a long list with a file that is a folder in the other half", long_list({"data", 1}, {"data/x", 1}), false},
        {"a long list whose halves overflow together", long_list({"a", UINT64_MAX}, {"b", 1}), false},
        {"a long list with a bad entry in its second half", long_list({"a", 1}, {"../x", 1}), false},
        // Windows gives a long name a short (8.3) one too, which opens the same file.
        {"a long name and its Windows short name", list({{"LongFileName.pak", 1}, {"LONGFI~1.PAK", 1}}), false},
        {"the same, in lower case, in a folder", list({{"d/longfi~2.pak", 1}, {"D/LongFileName.pak", 1}}), false},
        {"a hashed Windows short name", list({{"LongFileName.pak", 1}, {"LO1A2B~1.PAK", 1}}), false},
        {"Wine's short name", list({{"LongFileName.pak", 1}, {"LONG~X3F.PAK", 1}}), false},
        {"a long name with spaces and dots", list({{"my file.tar.gz", 1}, {"MYFILE~1.GZ", 1}}), false},
        {"a short name in another folder", list({{"a/LongFileName.pak", 1}, {"b/LONGFI~1.PAK", 1}}), true},
        {"another extension", list({{"LongFileName.pak", 1}, {"LONGFI~1.TXT", 1}}), true},
        {"another first letter", list({{"LongFileName.pak", 1}, {"MONGFI~1.PAK", 1}}), true},
        {"two names that fit 8.3 have no short names", list({{"A~1.PAK", 1}, {"AB.PAK", 1}}), true},
        {"a tilde in a long name", list({{"LongFileName.pak", 1}, {"Long~FileName.pak", 1}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update::list_ok(c.entries), c.ok);
    }
}

// What the release tool tells a maker: the first rule a list breaks, with its paths.
TEST(ListRules, NameTheRuleAListBreaks) {
    auto entry = [](std::string path, char digit, std::uint64_t size) {
        return update::Entry{std::move(path), update::Digest::of_hex(std::string(64, digit)), size, false};
    };
    struct Case { std::vector<update::Entry> entries; std::optional<std::string> fault; };
    const Case cases[] = {
        {{entry("a", '1', 1), entry("b", '2', 2)}, std::nullopt},
        {{entry("a", '1', 1), entry("../b", '2', 2)}, "'../b' breaks the entry rules"},
        {{entry("a", '1', UINT64_MAX), entry("b", '2', 1)}, "the sizes add up past 64 bits"},
        {{entry("a", '1', 1), entry("b", '1', 2)}, "the object " + std::string(64, '1') + " is listed with two sizes"},
        {{entry("Data/A.pak", '1', 1), entry("data\\a.PAK", '2', 1)}, "'Data/A.pak' and 'data\\a.PAK' are one file"},
        {{entry("data", '1', 1), entry("data/x", '2', 1)}, "'data' is a file and a folder of 'data/x'"},
        {{entry("LongFileName.pak", '1', 1), entry("LONGFI~1.PAK", '2', 1)},
         "'LONGFI~1.PAK' may be the short name that Windows gives 'LongFileName.pak'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update::list_fault(c.entries), c.fault);
    }
}

// A digest is read from its digits and written back as they were; any other text is
// no digest, and no entry's.
TEST(EntryRules, WantALowerCaseSha256) {
    const std::string good(64, 'a');
    struct Case { std::string sha; bool ok; };
    const Case cases[] = {{good, true},
                          {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
                          {std::string(63, 'a'), false},
                          {std::string(65, 'a'), false},
                          {std::string(63, 'a') + "A", false},
                          {std::string(63, 'a') + "g", false},
                          {"g" + std::string(63, 'a'), false},  // a pair's high digit
                          {"`" + std::string(63, 'a'), false},
                          {std::string(63, 'a') + ":", false},
                          {std::string(63, 'a') + "/", false},
                          {std::string(63, 'a') + "\xE9", false},
                          {std::string(31, 'a') + '\0' + std::string(32, 'a'), false},
                          {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sha);
        const update::Digest digest = update::Digest::of_hex(c.sha);
        EXPECT_EQ(digest.known, c.ok);
        EXPECT_EQ(digest.hex(), c.ok ? c.sha : "");
        EXPECT_EQ(update::entry_ok({"game.exe", digest, 1, false}), c.ok);
    }
    EXPECT_NE(update::Digest::of_hex(good), update::Digest::of_hex(std::string(63, 'a') + "b"));
    EXPECT_FALSE(update::entry_ok({"../game.exe", update::Digest::of_hex(good), 1, false}));
}

}  // namespace
