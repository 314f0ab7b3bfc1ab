#include "update/zstd_frames.h"

#include <zstd.h>

namespace update {
namespace {

ZSTD_DCtx* dctx(void* p) { return static_cast<ZSTD_DCtx*>(p); }

const cv::Error NOT_FRAMES{"the compressed object did not decode"};

}  // namespace

FrameDecoder::FrameDecoder(std::uint64_t limit) : context_(ZSTD_createDCtx()), limit_(limit) {
    if (context_) (void)ZSTD_DCtx_setParameter(dctx(context_), ZSTD_d_windowLogMax, FRAME_WINDOW_LOG_MAX);
    buffer_.resize(ZSTD_DStreamOutSize());
}

FrameDecoder::~FrameDecoder() { ZSTD_freeDCtx(dctx(context_)); }

cv::Done FrameDecoder::feed(std::string_view data, const std::function<cv::Done(std::string_view)>& out) {
    if (!context_) return cv::Error{"no memory for a zstd decoder"};
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    for (;;) {
        ZSTD_outBuffer o{buffer_.data(), buffer_.size(), 0};
        const std::size_t taken = in.pos;
        std::size_t left = ZSTD_decompressStream(dctx(context_), &o, &in);
        if (ZSTD_isError(left)) return NOT_FRAMES;
        // A call that took and gave nothing (the last output filled the buffer exactly, and
        // a frame ended there) only asks for the next frame's header: it changes nothing.
        if (in.pos == taken && o.pos == 0) return cv::done();
        at_frame_end_ = left == 0;
        if (o.pos > limit_ - produced_) return cv::Error{"the compressed object decoded past its size"};
        produced_ += o.pos;
        if (o.pos > 0) {
            if (cv::Done d = out(std::string_view(buffer_.data(), o.pos)); !d.ok()) return d;
        }
        // A full buffer may hold more output back even once the input is all taken.
        if (in.pos == in.size && o.pos < o.size) return cv::done();
    }
}

}  // namespace update
