// SPDX-License-Identifier: MIT
// Zen Packer: the address of the pattern list first, 16-byte sample
// entries, and the list ended by 0xFFFFFFFF.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int zen_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 505)) return more;
    uint32_t list = b.be32(0);
    if (list < 502 || list > 2163190) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 16 * i;
        if (b.at(9 + e) > 64 || b.be16(6 + e) % 72 || b.be32(14 + e) < list) return -1;
    }
    int patterns = b.at(5);
    if (patterns == 0 || patterns > 127) return -1;
    long end = list + 4L * patterns;
    if (int more = needs_answer(b, end + 4)) return more;
    return b.be32(end) == 0xFFFFFFFF ? 0 : -1;
}

} // namespace

extern const module_converter zen_converter = {"Zen Packer", zen_test, nullptr};
