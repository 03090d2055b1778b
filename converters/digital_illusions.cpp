// SPDX-License-Identifier: MIT
// Digital Illusions: a sample count, the offsets of the order list and of
// the patterns, 8-byte sample entries; the order list ends with 0xFF.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int digital_illusions_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 21)) return more;
    int count = static_cast<int>(b.be16(0));
    if (count < 1 || count > 31) return -1;
    long total = 0;
    if (!instruments_ok(b, 14, count, total)) return -1;
    long orders = b.be32(2), orders_end = b.be32(6), patterns = b.be32(10);
    if (orders > orders_end || orders_end > patterns || orders_end - orders > 128) return -1;
    if (orders < 14 + 8L * count || patterns > 0xFFFF) return -1;
    if (int more = needs_answer(b, orders_end)) return more;
    if (orders_end == orders || b.at(orders_end - 1) != 0xFF) return -1;
    for (long k = orders; k < orders_end - 1; k++)
        if (b.at(k) > 128) return -1;
    return 0;
}

} // namespace

extern const module_converter digital_illusions_converter = {"Digital Illusions",
                                                             digital_illusions_test, nullptr};
