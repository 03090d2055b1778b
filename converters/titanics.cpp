// SPDX-License-Identifier: MIT
// Titanics Player: 15 sample entries of 12 bytes with absolute addresses and
// a pattern address list ended by 0xFFFF.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int titanics_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 182)) return more;
    long sizes = 0;
    for (int i = 0; i < 15; i++) {
        long e = 12 * i, size = b.be16(e + 4), loop_length = b.be16(e + 10);
        uint32_t address = b.be32(e);
        if (b.at(e + 7) > 64 || b.at(e + 6) != 0 || (address != 0 && address < 180)) return -1;
        if (size > 0x8000 || loop_length == 0 || !loop_fits(size, b.be16(e + 8), loop_length))
            return -1;
        sizes += size;
    }
    if (sizes <= 1) return -1;
    for (long at = 180; at < 180 + 256; at += 2) {
        long address = b.be16(at);
        if (address == 0xFFFF) return 0;
        if (address < 180) return -1;
    }
    return -1;
}

} // namespace

extern const module_converter titanics_converter = {"Titanics Player", titanics_test, nullptr};
