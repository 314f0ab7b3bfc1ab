// The compressed objects' decoder on any bytes: the first two bytes give the size it may
// decode to (the entry's), the rest is the body, fed in pieces whose sizes the third
// byte sets. It never hands out more than that size, hands out exactly what it counts,
// and what it decodes whole is what zstd's one-shot decoder makes of the same body
// where that one takes it (it refuses some degenerate frames that streaming ends).
#include <zstd.h>

#include <cstdint>
#include <string>

#include "properties.h"
#include "update/zstd_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint64_t limit = static_cast<std::uint64_t>(data[0]) << 8 | data[1];
    const std::size_t piece = 1 + data[2] % 64u;
    std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);

    update::FrameDecoder decoder(limit);
    std::string out;
    bool ok = true;
    for (std::size_t at = 0; at < body.size() && ok; at += piece) {
        ok = decoder
                 .feed(body.substr(at, piece),
                       [&](std::string_view bytes) {
                           out += bytes;
                           return cv::done();
                       })
                 .ok();
    }
    fuzz::check(out.size() <= limit, "the decoder handed out more than its limit");
    fuzz::check(out.size() == decoder.produced(), "the decoder counted other bytes than it handed out");
    if (ok && decoder.at_frame_end() && !body.empty()) {
        std::string whole(static_cast<std::size_t>(limit), '\0');
        std::size_t n = ZSTD_decompress(whole.data(), whole.size(), body.data(), body.size());
        fuzz::check(ZSTD_isError(n) || whole.substr(0, n) == out, "the stream decoded to other bytes than zstd's");
    }
    return 0;
}
