// SPDX-License-Identifier: MIT
// Fuchs Tracker: a 16-sample module with the tag "SONG" at 192 and the total
// sample size at 10.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int fuchs_test(const byte_view &b, char *) {
    if (!b.tag(192, "SONG")) return -1;
    long total = b.be32(10);
    if (total < 3 || total > 0xFFFEF) return -1;
    long sizes = 0;
    for (int i = 0; i < 16; i++) {
        long size = b.be16(14 + 2 * i);
        if (b.be16(46 + 2 * i) >= 65 || static_cast<long>(b.be16(78 + 2 * i)) > size) return -1;
        sizes += size;
    }
    if (sizes <= 2 || sizes > total) return -1;
    for (int k = 0; k < 40; k++)
        if (b.at(113 + 2 * k) > 40) return -1;
    return 0;
}

} // namespace

extern const module_converter fuchs_converter = {"Fuchs Tracker", fuchs_test, nullptr};
