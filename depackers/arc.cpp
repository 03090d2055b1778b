// SPDX-License-Identifier: MIT
// ARC and Spark archives: only the first entry is taken. Stored (method 2)
// and the LZW methods 8 (12 bits and runs), 9 (13 bits) and 127 (up to 16
// bits, the width in the first data byte) are read; the result must be
// exactly the entry's unpacked length.
#include "depackers/lzw.h"
#include "depackers/unpackers.h"

namespace {

constexpr long HEADER = 29;      // marker, method, name, sizes, date, time, CRC
constexpr long SPARK_EXTRA = 12; // load and execution addresses, attributes

} // namespace

int unpack_arc(byte_view in, bounded_output &out) {
    long at = 0;
    // A few bytes may come before the first marker.
    while (at < 3 && at < in.size && in.data[at] != 0x1A) at++;
    if (in.at(at) != 0x1A) return -1;
    uint8_t method = in.at(at + 1);
    long header = HEADER + ((method & 0x80) ? SPARK_EXTRA : 0);
    if (in.needs(at + header)) return -1;
    uint32_t packed = in.le32(at + 15), unpacked = in.le32(at + 25);
    long data = at + header;
    if (uint64_t(packed) > uint64_t(in.size - data)) return -1;
    const uint8_t *p = in.data + data;
    int width;
    bool rle = false;
    unsigned options = 0;
    switch (method & 0x7F) {
    case 2: return output_write(out, p, packed);
    case 8: width = 12, rle = true, options = LZW_SKIP_FIRST; break;
    case 9: width = 13; break;
    case 127: width = 16; break;
    default: // the end marker, squeezed, old crunched and unknown methods
        return -1;
    }
    lzw_result r;
    if (lzw_decode(p, packed, width, rle, unpacked, options, r, out.limit) != 0) return -1;
    if (r.decoded != unpacked || r.dropped) return -1;
    return output_write(out, r.bytes.data(), r.bytes.size());
}
