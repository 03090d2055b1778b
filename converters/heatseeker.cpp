// SPDX-License-Identifier: MIT
// Heatseeker 1.0: 8-byte sample entries, the song length and 0x7F at 248
// and the orders after them.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int heatseeker_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 378)) return more;
    long total = 0;
    int highest = 0;
    if (b.at(249) != 0x7F || !instruments_ok(b, 0, 31, total)) return -1;
    return song_ok(b, 248, 250, -1, highest) ? 0 : -1;
}

} // namespace

extern const module_converter heatseeker_converter = {"Heatseeker 1.0", heatseeker_test, nullptr};
