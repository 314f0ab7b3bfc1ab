// Where a release site keeps its documents and objects below its root. The launcher
// asks for them by these paths and the release tool writes and reads them by these
// paths, so that the two cannot drift apart. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace update {

// "releases/manifest.json", with sep between the names ('/' for a URL, the platform's
// separator for a site folder on disk).
std::string manifest_path(char sep = '/');

// "releases/manifest.json.sig": the base64 signature of the manifest.
std::string signature_path(char sep = '/');

// "releases/objects/<first two digits>/<sha256>": where each object is stored, named
// by the SHA-256 of its bytes. sha256 has at least two characters.
std::string object_path(std::string_view sha256, char sep = '/');

}  // namespace update
