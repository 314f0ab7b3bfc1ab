// Base64 on any bytes: decoding an encoding gives the bytes back, and any text that
// decodes is the canonical encoding of what it decodes to.
#include <cstdint>
#include <string>

#include "properties.h"
#include "update/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string encoded = update::base64_encode(bytes);
    fuzz::check(encoded.size() == (size + 2) / 3 * 4, "an encoding has the wrong length");
    auto decoded = update::base64_decode(encoded);
    fuzz::check(decoded.has_value() && *decoded == bytes, "an encoding does not decode to its bytes");

    // The input as text: canonical or refused, never a second spelling of some bytes.
    if (auto read = update::base64_decode(bytes)) {
        fuzz::check(update::base64_encode(*read) == bytes, "a text that decodes is not the canonical encoding");
    }
    return 0;
}
