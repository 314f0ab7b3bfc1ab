/*
 * Runs the release check against a local HTTPS server and pins its outcomes and error texts. The
 * tests publish a manifest and a signature over its exact bytes, then call check_release, which
 * fetches the manifest, then the signature, and verifies before it parses. The cases cover refused
 * signatures, unreadable or unsupported manifests, a missing document and the size limits. The
 * last test needs no server: it feeds errors to release_failure and checks the phase and message
 * each one ends in.
 */
#include <gtest/gtest.h>

#include <optional>

#include "expect_ok.h"
#include "https_server.h"
#include "update/release_check.h"

namespace {

using testing_server::demo_sign;
using testing_server::Server;
using update::check_release;
using update::HttpClient;

// 64 lower-case hex digits, the form a digest must have. No file with this digest is published,
// since the tests read the list and not the files.
const std::string SHA(64, 'c');

// Tests sign one call's result and publish another's, so equal arguments must give equal bytes.
// The text ends in a single line feed, which the signature covers too.
std::string manifest(int format = 1) {
    return "{\"format\": " + std::to_string(format) +
           ", \"version\": \"3.1\", \"notes\": \"Hi\", \"launcher\": {\"version\": \"1.0.0\"}, "
           "\"platforms\": {}, \"files\": [{\"path\": \"a.pak\", \"sha256\": \"" + SHA + "\", \"size\": 3}]}\n";
}

struct Published {
    std::string manifest;
    std::string signature;
};

TEST(CheckRelease, AcceptsASignedManifestAndFetchesBothDocuments) {
    Server server;
    server.put("/releases/manifest.json", manifest());
    server.put("/releases/manifest.json.sig", demo_sign(manifest()) + "\n");
    HttpClient client(testing_server::settings_for(server));
    auto release = check_release(client);
    ASSERT_OK(release);
    EXPECT_EQ(release.value().version, "3.1");
    EXPECT_EQ(release.value().notes, "Hi");
    ASSERT_EQ(release.value().files.size(), 1u);
    EXPECT_EQ(server.request_count("/releases/manifest.json"), 1u);
    EXPECT_EQ(server.request_count("/releases/manifest.json.sig"), 1u);
}

TEST(CheckRelease, FailsInItsOrderWithItsTexts) {
    Server server;
    const std::string host = server.host();
    const std::string not_signed = "the release on " + host + " is not signed by Corvanthia; nothing was downloaded";
    const std::string good_sig = demo_sign(manifest());
    // A signature of other lengths: 63 and 65 bytes, canonical base64.
    const std::string sig63 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
    const std::string sig65 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // Must stay well-formed base64: its case expects a signature that can be read but does not
    // match, not an unreadable one.
    const std::string other_key_sig = "V2hvIHNpZ25lZCB0aGlzPyBOb3QgdXMuIFRoaXMgaXMgNjQgYnl0ZXMgb2YgdGV4dCBoZXJlLi4uLi4uLg==";
    // Puts the carriage return just before the final line feed. JSON would still allow it, so the
    // refusal shows that the raw bytes are what is verified.
    std::string crlf = manifest();
    crlf.insert(crlf.size() - 1, "\r");
    struct Case { std::string name; std::string manifest; std::string signature; std::string want; };
    // An empty want means the release is accepted. The texts pin the order of the checks:
    // signature encoding, signature match, parsing, then format. The changed byte, index 20, is
    // the "o" in the key "version", yet the answer is "not signed" rather than a parse error. A
    // format 2 document that lacks fields gives the parse error, at its closing brace in column
    // 13, because the format is judged after parsing.
    const std::vector<Case> cases = {
        {"trailing line break and spaces around the signature", manifest(), "  " + good_sig + " \r\n\t", ""},
        {"signature without padding", manifest(), good_sig.substr(0, good_sig.size() - 2),
         "the release signature is unreadable"},
        {"signature with a stray character", manifest(), good_sig + "!", "the release signature is unreadable"},
        {"signature inside other text", manifest(), "sig: " + good_sig, "the release signature is unreadable"},
        // Read as UTF-8, a lone lead byte is a replacement character, not half of a space.
        {"signature ending in a lone lead byte and a space", manifest(), good_sig + "\xc2 ",
         "the release signature is unreadable"},
        {"signature after a lone lead byte and a space", manifest(), "\xc2 " + good_sig,
         "the release signature is unreadable"},
        {"63-byte signature", manifest(), sig63, not_signed},
        {"65-byte signature", manifest(), sig65, not_signed},
        {"empty signature", manifest(), "\n", not_signed},
        {"another key's signature", manifest(), other_key_sig, not_signed},
        {"manifest with a changed byte", manifest().replace(20, 1, "4"), good_sig, not_signed},
        {"manifest with CRLF", crlf, good_sig, not_signed},
        {"manifest without its final line break", manifest().substr(0, manifest().size() - 1), good_sig, not_signed},
        // Checked before reading: an unsigned document is never parsed.
        {"garbage, unsigned", "not json", good_sig, not_signed},
        {"garbage, signed", "not json", demo_sign("not json"), "the release list is unreadable: expected a JSON value at line 1 column 2"},
        {"format 0", manifest(0), demo_sign(manifest(0)),
         "this launcher is too old for the current release: download it again from " + host},
        {"format 2", manifest(2), demo_sign(manifest(2)),
         "this launcher is too old for the current release: download it again from " + host},
        {"format 2 that no longer parses", "{\"format\": 2}", demo_sign("{\"format\": 2}"),
         "the release list is unreadable: missing field `version` at line 1 column 13"},
    };
    // One client and server serve all the cases; each case replaces both documents, so nothing
    // published for the one before remains.
    HttpClient client(testing_server::settings_for(server));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.put("/releases/manifest.json", c.manifest);
        server.put("/releases/manifest.json.sig", c.signature);
        auto release = check_release(client);
        if (c.want.empty()) {
            EXPECT_OK(release);
        } else {
            // Must stop here on an unexpected success, since the lines below read the error. That
            // also ends the cases still to come.
            ASSERT_FALSE(release.ok());
            EXPECT_EQ(release.error().text, c.want);
            EXPECT_EQ(release.error().kind, cv::ErrorKind::BadRelease);
        }
    }
}

TEST(CheckRelease, PassesFetchFailuresOnAndRespectsTheLimits) {
    Server server;
    // 64 MiB through an instrumented build on a busy machine can take longer than the
    // usual test waits; the limits, not the time-outs, are under test here.
    update::Settings settings = testing_server::settings_for(server);
    settings.response_timeout = settings.stall_timeout = std::chrono::minutes(3);
    HttpClient client(settings);
    auto missing = check_release(client);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "http status: 404");
    EXPECT_EQ(missing.error().kind, cv::ErrorKind::Unreachable);
    // The manifest is fetched first, and its failure ends the check before the signature is asked
    // for.
    EXPECT_EQ(server.request_count("/releases/manifest.json.sig"), 0u);

    server.put("/releases/manifest.json", manifest());
    // One byte over the limit of 4096. White space alone would otherwise count as an empty
    // signature and give "not signed", so the text below shows that the limit acted first.
    server.put("/releases/manifest.json.sig", std::string(4097, ' '));
    auto big_sig = check_release(client);
    ASSERT_FALSE(big_sig.ok());
    EXPECT_EQ(big_sig.error().text, "the response body is larger than request limit: 4096");
    EXPECT_EQ(big_sig.error().kind, cv::ErrorKind::Unreachable);

    // 64 MiB is fetched and checked; one byte more is not fetched.
    std::string huge(update::MANIFEST_LIMIT, ' ');
    // Overwrites the leading spaces in place, so the length stays exactly at the limit and the
    // rest is padding after the JSON value.
    huge.replace(0, manifest().size(), manifest());
    server.put("/releases/manifest.json", huge);
    server.put("/releases/manifest.json.sig", demo_sign(huge));
    auto at_limit = check_release(client);
    ASSERT_OK(at_limit);  // white space after the value is allowed
    // Now 67108865 bytes. The signature on the server still belongs to the shorter text, but the
    // size error comes before it could matter.
    huge += ' ';
    server.put("/releases/manifest.json", huge);
    auto over = check_release(client);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, "the response body is larger than request limit: 67108864");
    EXPECT_EQ(over.error().kind, cv::ErrorKind::Unreachable);
}

// Only the server and the way to it are Offline: a fault of this machine while the
// release was fetched is a failure of its own, never "Can't reach".
TEST(CheckRelease, EachKindOfFailureEndsTheRunAsItShould) {
    using cv::ErrorKind;
    using update::Phase;
    // No phase means that release_failure returns nothing to show, as for a cancelled run.
    struct Case {
        cv::Error error;
        std::optional<Phase> phase;
        std::string message;
    };
    // A bad release's text stands alone, while faults of this machine get the "Could not check for
    // updates" opening, with the path in front of the text when the error has one. Errors given
    // without a kind take the default and end as Failed.
    const Case cases[] = {
        {{"http status: 503", ErrorKind::Unreachable}, Phase::Offline, "Can't reach h:1 (http status: 503)."},
        {{"the release signature is unreadable", ErrorKind::BadRelease}, Phase::Failed,
         "the release signature is unreadable"},
        {{"no room for 67108864 bytes: Cannot allocate memory"}, Phase::Failed,
         "Could not check for updates: no room for 67108864 bytes: Cannot allocate memory."},
        {{"the HTTP client could not be created"}, Phase::Failed,
         "Could not check for updates: the HTTP client could not be created."},
        {{"No space left on device", ErrorKind::Denied, "/r/x"}, Phase::Failed,
         "Could not check for updates: /r/x: No space left on device."},
        {{"cancelled", ErrorKind::Cancelled}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.text);
        auto told = update::release_failure(c.error, "h:1");
        // Both sides must agree before either is dereferenced below; the cancelled case then
        // leaves the loop body early.
        ASSERT_EQ(told.has_value(), c.phase.has_value());
        if (!told) continue;
        EXPECT_EQ(told->phase, *c.phase);
        EXPECT_EQ(told->message, c.message);
    }
}

}  // namespace
