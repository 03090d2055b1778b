// SPDX-License-Identifier: MIT
// ArcFS archives (Acorn): a header, a table of 36-byte entries and a data
// area. The first entry that is a file is taken: stored (method 2) or LZW
// with the entry's own maximum width (8 with runs, 9 and 127 without). The
// result must be exactly the entry's unpacked length.
#include "depackers/lzw.h"
#include "depackers/unpackers.h"

namespace {

constexpr long TABLE = 96, ENTRY = 36;

int unpack_entry(byte_view in, long entry, uint32_t data_area, bounded_output &out) {
    uint8_t method = in.at(entry) & 0x7F;
    uint32_t unpacked = in.le32(entry + 12), packed = in.le32(entry + 28);
    int width = int(in.le32(entry + 24) >> 8 & 0xFF);
    uint64_t at = uint64_t(data_area) + (in.le32(entry + 32) & 0x7FFFFFFF);
    if (at > uint64_t(in.size) || packed > uint64_t(in.size) - at) return -1;
    const uint8_t *p = in.data + at;
    if (method == 2) {
        if (packed != unpacked) return -1;
        return output_write(out, p, packed);
    }
    if (method != 8 && method != 9 && method != 127) return -1;
    lzw_result r;
    if (lzw_decode(p, packed, width, method == 8, unpacked, 0, r, out.limit) != 0) return -1;
    if (r.decoded != unpacked || r.dropped) return -1;
    return output_write(out, r.bytes.data(), r.bytes.size());
}

} // namespace

int unpack_arcfs(byte_view in, bounded_output &out) {
    if (in.size < TABLE || !in.tag(0, "Archive") || in.data[7] != 0) return -1;
    uint32_t entries = in.le32(8) / ENTRY, data_area = in.le32(12);
    // The table cannot hold more entries than the file has bytes for.
    for (uint32_t i = 0; i < entries; i++) {
        long entry = TABLE + long(i) * ENTRY;
        if (in.needs(entry + ENTRY)) return -1;
        if ((in.data[entry] & 0x7F) == 0) return -1; // end of the table
        bool directory = in.le32(entry + 32) & 0x80000000;
        if (in.le32(entry + 24) == 1 || directory) continue;
        return unpack_entry(in, entry, data_area, out);
    }
    return -1;
}
