// SPDX-License-Identifier: MIT
// xz streams (LZMA2), decoded by liblzma in pieces through the capped
// writer. The decoder's memory is capped as well: a header may ask for a
// dictionary of gigabytes.
#include "depackers/unpackers.h"

#ifndef QEL_WITHOUT_LZMA
#include <lzma.h>

namespace {

constexpr uint64_t DECODER_MEMORY = uint64_t(128) << 20;

} // namespace

int unpack_xz(byte_view in, bounded_output &out) {
    if (in.size < 0) return -1;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, DECODER_MEMORY, 0) != LZMA_OK) return -1;
    s.next_in = in.data;
    s.avail_in = size_t(in.size);
    uint8_t piece[4096];
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK) {
        s.next_out = piece;
        s.avail_out = sizeof piece;
        status = lzma_code(&s, LZMA_FINISH);
        if (status != LZMA_OK && status != LZMA_STREAM_END) break;
        if (output_write(out, piece, sizeof piece - s.avail_out) != 0) {
            status = LZMA_MEM_ERROR;
            break;
        }
    }
    lzma_end(&s);
    return status == LZMA_STREAM_END ? 0 : -1;
}
#endif
