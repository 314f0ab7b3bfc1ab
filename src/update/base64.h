// Standard base64 (RFC 4648: A-Z a-z 0-9 + /, "=" padding), strict. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update {

// The bytes, or none unless text is canonical: every character in the alphabet, the
// length a multiple of 4, "=" only as the padding that the length needs, and the
// unused low bits of the last character zero. "" decodes to "".
std::optional<std::string> base64_decode(std::string_view text);

// The canonical encoding, padded.
std::string base64_encode(std::string_view bytes);

}  // namespace update
