// SPDX-License-Identifier: MIT
// AC1D Packer: a packed Protracker module marked by the bytes 0xAC 0x1D at
// offset 2, with 8-byte sample entries and the order table at 768.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int ac1d_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 896)) return more;
    if (b.at(2) != 0xAC || b.at(3) != 0x1D || b.at(0) >= 0x80) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(10 + 8 * i) > 15) return -1;
    for (int k = 0; k < 128; k++)
        if (b.at(768 + k) >= 0x80) return -1;
    return 0;
}

} // namespace

extern const module_converter ac1d_converter = {"AC1D Packer", ac1d_test, nullptr};
