// SPDX-License-Identifier: MIT
// Startrekker Packer: the title, 8-byte sample entries from 20, pattern
// addresses from 272, and cells of four bytes or a single 0x80 for an empty one.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int startrekker_packer_test(const byte_view &b, char *title) {
    long value = b.be16(268);
    if (value == 0 || value % 4 || value >= 512 || b.at(784) != 0) return -1;
    long total = 0;
    if (!instruments_ok(b, 20, 31, total)) return -1;
    uint32_t end = b.be32(784);
    if (end <= 787) return -1;
    long patterns = value / 4;
    for (int i = 0; i < 128; i++) {
        uint32_t address = b.be32(272 + 4 * i);
        if (i < patterns ? address > end : address != 0) return -1;
    }
    if (int more = needs_answer(b, 788 + static_cast<long>(end))) return more;
    for (long pos = 788; pos < 788 + static_cast<long>(end);) {
        int first = b.at(pos);
        if (first == 0x80)
            pos += 1;
        else if (first < 0x80)
            pos += 4;
        else
            return -1;
    }
    copy_title(b, title, 0, 20);
    return 0;
}

} // namespace

extern const module_converter startrekker_packer_converter = {"Startrekker Packer",
                                                              startrekker_packer_test, nullptr};
