// SPDX-License-Identifier: MIT
// Pha Packer: 14-byte sample entries with absolute sample addresses and a
// pattern address table at 448.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int pha_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 963)) return more;
    if (b.at(10) != 0x03 || b.at(11) != 0xC0) return -1;
    long total = 0;
    for (int i = 0; i < 31; i++) {
        long e = 14 * i, length = b.be16(e);
        if (b.at(e + 3) > 64 || !loop_fits(length, b.be16(e + 4), b.be16(e + 6))) return -1;
        if (b.be32(e + 8) < 960) return -1;
        total += 2 * length;
    }
    if (total < 3 || total > 2031585) return -1;
    for (int k = 0; k < 128; k++)
        if (b.be32(448 + 4 * k) < static_cast<uint32_t>(total)) return -1;
    return 0;
}

} // namespace

extern const module_converter pha_converter = {"Pha Packer", pha_test, nullptr};
