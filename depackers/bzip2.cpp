// SPDX-License-Identifier: MIT
// bzip2 streams, decoded by libbz2 in pieces through the capped writer, or
// by our own decoder in builds without libbz2.
#include "depackers/bzip2_decoder.h"
#include "depackers/unpackers.h"

#ifndef QEL_WITHOUT_BZIP2
#include <bzlib.h>

#include <climits>

// Feeds the whole input to libbz2 at once and passes the result to the capped writer in 4096-byte
// pieces until the first stream ends.
int unpack_bzip2(byte_view in, bounded_output &out) {
    // avail_in is an unsigned int, so a larger size would be cut short by the cast below.
    if (in.size < 0 || uint64_t(in.size) > UINT_MAX) return -1;
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return -1;
    s.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(in.data));
    s.avail_in = unsigned(in.size);
    char piece[4096];
    int status = BZ_OK;
    while (status == BZ_OK) {
        s.next_out = piece;
        s.avail_out = sizeof piece;
        status = BZ2_bzDecompress(&s);
        if (status != BZ_OK && status != BZ_STREAM_END) break;
        size_t n = sizeof piece - s.avail_out;
        // Without this test the loop would spin, since libbz2 keeps answering BZ_OK while it waits
        // for input.
        if (n == 0 && status == BZ_OK && s.avail_in == 0) break; // truncated
        if (output_write(out, piece, n) != 0) {
            // Any status but BZ_STREAM_END makes the function fail, after the decompressor is
            // freed.
            status = BZ_MEM_ERROR;
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return status == BZ_STREAM_END ? 0 : -1;
}
#else
int unpack_bzip2(byte_view in, bounded_output &out) {
    if (in.size < 0) return -1;
    return bzip2_decode(in.data, size_t(in.size), out);
}
#endif
