// SPDX-License-Identifier: MIT
// Kefrens Sound Machine: 15 samples, an order list ended by 0xFF at 512 and
// 192-byte tracks of 3-byte cells from 1536.
// Recognised; the conversion is not built yet.
#include <algorithm>

#include "converters/converters.h"

namespace {

int kefrens_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1536)) return more;
    if (b.at(0) != 'M' || b.at(1) != '.' || b.at(15) != 'a') return -1;
    for (int i = 0; i < 15; i++)
        if (b.at(54 + 32 * i) > 64) return -1;
    int highest = 0, k = 0;
    while (k < 1024 && b.at(512 + k) != 0xFF) highest = std::max<int>(highest, b.at(512 + k++));
    if (k == 1024 || highest == 0) return -1;
    if (int more = needs_answer(b, 1725 + 192L * highest)) return more;
    for (long j = 0; j <= highest; j++)
        for (int c = 0; c < 64; c++)
            if (b.at(1536 + 192 * j + 3 * c) > 36) return -1;
    copy_title(b, title, 2, 13);
    return 0;
}

} // namespace

extern const module_converter kefrens_converter = {"Kefrens Sound Machine", kefrens_test, nullptr};
