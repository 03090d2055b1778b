// SPDX-License-Identifier: MIT
// Raw deflate through zlib into the capped writer.
#include "depackers/inflate.h"

#include <zlib.h>

#include <climits>

namespace {

constexpr size_t PIECE = 16384;

} // namespace

uint32_t crc32_of(const uint8_t *data, size_t length) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (length > 0) {
        // zlib takes a uInt length, so a longer buffer goes in several parts, each continuing the
        // CRC so far.
        uInt n = length > UINT_MAX ? UINT_MAX : uInt(length);
        crc = crc32(crc, data, n);
        data += n;
        length -= n;
    }
    return uint32_t(crc);
}

int inflate_raw(byte_view in, bounded_output &out, inflate_result &r) {
    r = {uint32_t(crc32(0, Z_NULL, 0)), 0, 0};
    if (in.size < 0 || uint64_t(in.size) > UINT_MAX) return -1;
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or trailer; 15 allows the full
    // 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK) return -1;
    z.next_in = const_cast<Bytef *>(in.data);
    z.avail_in = uInt(in.size);
    uint8_t piece[PIECE];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        // Z_STREAM_END passes through, so the last piece is still written before the loop ends.
        if (status != Z_OK && status != Z_STREAM_END) break;
        size_t n = sizeof piece - z.avail_out;
        // No progress with input left over means the data is truncated.
        if (n == 0 && status == Z_OK && z.avail_in == 0) break;
        r.crc = uint32_t(crc32(r.crc, piece, uInt(n)));
        r.written += n;
        if (output_write(out, piece, n) != 0) {
            // Any status but Z_STREAM_END makes the final return -1.
            status = Z_MEM_ERROR;
            break;
        }
    }
    // With 100 bytes in and 8 unread this gives 92, where unpack_gzip looks for its trailer.
    r.consumed = in.size - long(z.avail_in);
    inflateEnd(&z);
    return status == Z_STREAM_END ? 0 : -1;
}
