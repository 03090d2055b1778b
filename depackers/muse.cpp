// SPDX-License-Identifier: MIT
// MUSE: a 24-byte header ("MUSE", a 0xDEADBEAF or 0xDEADBABE tag and 16
// further bytes) before a zlib stream (RFC 1950) holding the module.
#include "depackers/inflate.h"
#include "depackers/unpackers.h"

namespace {

constexpr long HEADER = 24;
constexpr uint8_t FDICT = 0x20;

} // namespace

int unpack_muse(byte_view in, bounded_output &out) {
    if (in.size < HEADER + 2) return -1;
    uint8_t cmf = in.data[HEADER], flg = in.data[HEADER + 1];
    if ((cmf & 15) != 8 || (cmf * 256 + flg) % 31 != 0) return -1;
    // A preset-dictionary identifier is skipped; the data is inflated as it is.
    long start = HEADER + 2 + ((flg & FDICT) ? 4 : 0);
    if (start > in.size) return -1;
    inflate_result r;
    return inflate_raw(in.from(start), out, r);
}
