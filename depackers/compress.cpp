// SPDX-License-Identifier: MIT
// Files of the compress utility (.Z): 1F 9D, a flags byte (bit 7 block
// mode, where code 256 clears the table; low 5 bits the maximum code width,
// 9..16), then adaptive LZW codes.
#include "depackers/lzw.h"
#include "depackers/unpackers.h"

int unpack_compress(byte_view in, bounded_output &out) {
    if (in.size < 3 || in.data[0] != 0x1F || in.data[1] != 0x9D) return -1;
    uint8_t flags = in.data[2];
    return lzw_decode_compress(in.data + 3, size_t(in.size - 3), flags & 0x1F, flags & 0x80, out);
}
