// SPDX-License-Identifier: MIT
// XANN Packer: a table of 128 pattern addresses, then 16-byte sample entries
// with absolute addresses.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int xann_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 2048)) return more;
    if (b.at(3) != '<') return -1;
    for (int k = 0; k < 128; k++) {
        uint32_t address = b.be32(4 * k);
        if (address % 4 || address > 132156) return -1;
        if (k < 64 && b.at(4 * k + 3) != '<' && b.at(4 * k + 3) != 0) return -1;
    }
    for (int i = 0; i < 31; i++)
        if (b.at(519 + 16 * i) > 64) return -1;
    for (int i = 0; i < 30; i++) {
        uint32_t start = b.be32(520 + 16 * i), loop = b.be32(526 + 16 * i);
        if (start <= 2107 || loop <= 2107 || loop < start) return -1;
    }
    return 0;
}

} // namespace

extern const module_converter xann_converter = {"XANN Packer", xann_test, nullptr};
