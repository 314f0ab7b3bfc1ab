// The compressed objects' decoder against zstd's own encoder: whatever the sizes of the
// frames and of the pieces the body arrives in, it gives the bytes back and ends at a
// frame's end.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "random_bytes.h"
#include "update/zstd_frames.h"

namespace {

std::string frame_of(const std::string& bytes) {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3));
    return frame;
}

TEST(FrameDecoder, GivesBackFramesOfAnySizeInAnyPieces) {
    std::string text;
    for (int i = 0; text.size() < (2u << 20); ++i) text += "tile " + std::to_string(i % 977) + " of the map\n";
    // Sizes that end a frame exactly where the decoder's buffer (128 KiB) fills, and others.
    const std::vector<std::vector<std::size_t>> frames = {
        {131072}, {393216}, {1048576}, {200000}, {0}, {131072, 131072}, {262144, 7}, {65536, 262144, 1}};
    for (const std::vector<std::size_t>& sizes : frames) {
        std::string whole, body;
        for (std::size_t size : sizes) {
            std::string part = text.substr(whole.size() % 1000, size);
            whole += part;
            body += frame_of(part);
        }
        for (std::size_t piece : {std::size_t{1} << 30, std::size_t{65536}, std::size_t{4093}}) {
            SCOPED_TRACE(std::to_string(whole.size()) + " bytes in " + std::to_string(sizes.size()) +
                         " frames, pieces of " + std::to_string(piece));
            update::FrameDecoder decoder(whole.size());
            std::string out;
            for (std::size_t at = 0; at < body.size(); at += piece) {
                ASSERT_TRUE(decoder
                                .feed(std::string_view(body).substr(at, piece),
                                      [&](std::string_view bytes) {
                                          out += bytes;
                                          return cv::done();
                                      })
                                .ok());
            }
            EXPECT_TRUE(decoder.at_frame_end());
            EXPECT_EQ(decoder.produced(), whole.size());
            EXPECT_EQ(out, whole);
        }
    }
}

TEST(FrameDecoder, RefusesWhatPassesItsLimitOrWantsALargerWindow) {
    const std::string bytes = testing_util::split_mix_bytes(3, 100'000);
    update::FrameDecoder short_limit(bytes.size() - 1);
    EXPECT_FALSE(short_limit.feed(frame_of(bytes), [](std::string_view) { return cv::done(); }).ok());
    // A window of 2^23 bytes, past the cap: a frame that a chunk's frame never needs.
    std::string large(4u << 20, 'x');
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 23);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(large.size()), '\0');
    frame.resize(ZSTD_compress2(c, frame.data(), frame.size(), large.data(), large.size()));
    ZSTD_freeCCtx(c);
    update::FrameDecoder capped(large.size());
    EXPECT_FALSE(capped.feed(frame, [](std::string_view) { return cv::done(); }).ok());
}

}  // namespace
