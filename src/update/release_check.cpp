/*
 * Turns two downloads, the manifest and its signature, into a parsed Manifest or an Error whose
 * kind decides what the player is told. check_release fetches both and hands them to
 * verify_release, which parses nothing until the signature matches the bytes as received.
 * release_failure then maps the error's kind to a phase and a message.
 */
#include "update/release_check.h"

#include "update/base64.h"
#include "update/crypto.h"
#include "update/site_layout.h"
#include "update/utf8.h"

namespace update {

Result<Manifest> verify_release(std::string_view manifest, std::string_view signature, std::string_view key,
                                std::string_view site_host, const Spent& spent) {
    // Invalid UTF-8 is never white space and never base64, so trimming the raw bytes
    // decides exactly as reading them with replacement characters would.
    std::optional<std::string> decoded = base64_decode(trim_space(signature));
    if (!decoded) return Error{"the release signature is unreadable", cv::ErrorKind::BadRelease};
    std::optional<std::string> public_key = base64_decode(key);
    // A key that does not decode ends in the same refusal as a wrong signature, and testing it
    // first keeps an empty public_key from being dereferenced.
    if (!public_key || !verify_ed25519(*public_key, *decoded, manifest)) {
        return Error{
            "the release on " + std::string(site_host) + " is not signed by Corvanthia; nothing was downloaded",
            cv::ErrorKind::BadRelease};
    }
    // Through spent, this call may let go of the text as it reads, so the signature check, which
    // needs all the bytes, has to come first and manifest must not be read afterwards.
    Result<Manifest> parsed = parse_manifest(manifest, spent);
    if (!parsed.ok()) return Error{"the release list is unreadable: " + parsed.error().text, cv::ErrorKind::BadRelease};
    if (parsed.value().format != 1) {
        return Error{
            "this launcher is too old for the current release: download it again from " + std::string(site_host),
            cv::ErrorKind::BadRelease};
    }
    return parsed;
}

Result<Manifest> check_release(HttpClient& client) {
    const Settings& settings = client.settings();
    // The text in pages of its own, handed back as it is read: a large release's list
    // is never held beside its whole text.
    Result<PagedBytes> manifest = get_paged(client, settings.site_url + "/" + manifest_path(), MANIFEST_LIMIT);
    if (!manifest.ok()) return manifest.error();
    Result<std::string> signature = get_bytes(client, settings.site_url + "/" + signature_path(), SIGNATURE_LIMIT);
    if (!signature.ok()) return signature.error();
    install::Pages& pages = manifest.value().pages;
    return verify_release(manifest.value().view(), signature.value(), settings.release_key, settings.site_host,
                          [&](std::size_t offset) { pages.release_below(offset); });
}

std::optional<ReleaseFailure> release_failure(const Error& error, std::string_view site_host) {
    switch (error.kind) {
        case cv::ErrorKind::Cancelled: return std::nullopt;
        case cv::ErrorKind::Unreachable:
            return ReleaseFailure{Phase::Offline, "Can't reach " + std::string(site_host) + " (" + error.text + ")."};
        // verify_release words these as whole messages, so they go out without the opening and
        // full stop that the other cases add.
        case cv::ErrorKind::BadRelease: return ReleaseFailure{Phase::Failed, error.text};
        default:
            return ReleaseFailure{Phase::Failed, "Could not check for updates: " + cv::text_with_path(error) + "."};
    }
}

}  // namespace update
