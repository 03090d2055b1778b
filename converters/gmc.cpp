// SPDX-License-Identifier: MIT
// Game Music Creator: 15 sample entries of 16 bytes, up to 100 orders stored
// as pattern byte offsets, and four-byte cells.
// Recognised; the conversion is not built yet.
#include <algorithm>

#include "converters/converters.h"

namespace {

int gmc_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1024)) return more;
    long sizes = 0;
    for (int i = 0; i < 15; i++) {
        long e = 16 * i, length = b.be16(e + 4);
        if (b.at(e + 7) > 64 || static_cast<long>(b.be16(e + 12)) > length) return -1;
        sizes += 2 * length;
    }
    int length = b.at(243);
    if (sizes <= 4 || length == 0 || length > 100) return -1;
    long highest = 0;
    for (int k = 0; k < 100; k++) {
        long order = b.be16(244 + 2 * k);
        if (order % 1024) return -1;
        highest = std::max(highest, order / 1024);
    }
    if (highest == 0 || highest >= 100) return -1;
    if (int more = needs_answer(b, 444 + 1024 * (highest + 1))) return more;
    for (long c = 444; c < 444 + 1024 * (highest + 1); c += 4) {
        int fx = b.at(c + 2) & 0x0F, param = b.at(c + 3);
        if ((fx == 3 && param > 64) || (fx == 4 && param >= 100) ||
            (fx == 5 && param > length + 1) || ((fx == 6 || fx == 7) && param >= 2))
            return -1;
    }
    return 0;
}

} // namespace

extern const module_converter gmc_converter = {"Game Music Creator", gmc_test, nullptr};
