// The compressed form of an object: zstd frames, one for each chunk of the file as the
// chunker cuts it (one for a file too small to cut), end to end, so that the whole is
// one zstd stream that decodes as it arrives. Decoding is bounded: a frame may ask for
// a window of at most 2^FRAME_WINDOW_LOG_MAX bytes, and the output never passes the
// size it is told, so a hostile body fails the way that fetched it, never the process.
// A decoder belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace update {

// A chunk is at most CHUNK_MAX (256 KiB) long, and a frame's window need not pass its
// content; the cap leaves room for an encoder that rounds it up.
inline constexpr int FRAME_WINDOW_LOG_MAX = 20;

class FrameDecoder {
public:
    // limit: the most bytes that the frames may decode to, the object's size.
    explicit FrameDecoder(std::uint64_t limit);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Decodes the next bytes of the stream, handing each decoded run to out. A failure
    // when the bytes are no zstd, want a larger window, decode past the limit, or out
    // fails (its failure then).
    cv::Done feed(std::string_view data, const std::function<cv::Done(std::string_view)>& out);

    // Whether what was fed ends where a frame ends.
    bool at_frame_end() const { return at_frame_end_; }
    std::uint64_t produced() const { return produced_; }

private:
    void* context_;  // ZSTD_DCtx, kept out of this header
    std::uint64_t limit_;
    std::uint64_t produced_ = 0;
    bool at_frame_end_ = true;
    std::string buffer_;
};

}  // namespace update
