// SPDX-License-Identifier: MIT
// gzip files (RFC 1952): a header with optional fields, one deflate stream,
// and a trailer whose CRC-32 and size must match what was inflated.
#include "depackers/inflate.h"
#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

constexpr uint8_t FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;

// Offset just past a NUL-terminated field at `at`, or -1 when it has no end.
long skip_text(byte_view in, long at) {
    for (; at < in.size; at++)
        if (in.data[at] == 0) return at + 1;
    return -1;
}

// Offset of the deflate data, or -1 when the header is bad or cut short.
long data_start(byte_view in) {
    if (in.size < 10 || in.data[0] != 0x1F || in.data[1] != 0x8B || in.data[2] != 8) return -1;
    uint8_t flags = in.data[3];
    long at = 10;
    if (flags & FEXTRA) {
        if (in.size - at < 2) return -1;
        at += 2 + long(le16(in.data + at));
    }
    if ((flags & FNAME) && (at = skip_text(in, at)) < 0) return -1;
    if ((flags & FCOMMENT) && (at = skip_text(in, at)) < 0) return -1;
    if (flags & FHCRC) at += 2;
    return at <= in.size ? at : -1;
}

} // namespace

int unpack_gzip(byte_view in, bounded_output &out) {
    long start = data_start(in);
    if (start < 0) return -1;
    inflate_result r;
    if (inflate_raw(in.from(start), out, r) != 0) return -1;
    long trailer = start + r.consumed;
    if (in.size - trailer < 8) return -1;
    if (le32(in.data + trailer) != r.crc) return -1;
    return le32(in.data + trailer + 4) == uint32_t(r.written) ? 0 : -1;
}
