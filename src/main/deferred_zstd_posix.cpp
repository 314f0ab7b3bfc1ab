// libzstd, loaded when the update worker first decodes a compressed object (see
// deferred_symbol.h): the functions the engine uses, no more.
#include <zstd.h>

#include "main/deferred_symbol.h"

#define ZSTD_SO "libzstd.so.1"

CV_DEFERRED(ZSTD_SO, ZSTD_DCtx*, ZSTD_createDCtx, (void), ())
CV_DEFERRED(ZSTD_SO, size_t, ZSTD_freeDCtx, (ZSTD_DCtx * dctx), (dctx))
CV_DEFERRED(ZSTD_SO, size_t, ZSTD_DCtx_setParameter, (ZSTD_DCtx * dctx, ZSTD_dParameter param, int value),
            (dctx, param, value))
CV_DEFERRED(ZSTD_SO, size_t, ZSTD_decompressStream, (ZSTD_DStream * zds, ZSTD_outBuffer* output, ZSTD_inBuffer* input),
            (zds, output, input))
CV_DEFERRED(ZSTD_SO, unsigned, ZSTD_isError, (size_t code), (code))
CV_DEFERRED(ZSTD_SO, size_t, ZSTD_DStreamOutSize, (void), ())
