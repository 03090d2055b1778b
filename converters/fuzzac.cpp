// SPDX-License-Identifier: MIT
// Fuzzac Packer: the tag "M1.0" and 68-byte sample entries.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int fuzzac_test(const byte_view &b, char *) {
    if (!b.tag(0, "M1.0")) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 68 * i;
        if (b.at(72 + e) > 15 || b.at(73 + e) > 64 || b.be16(66 + e) > 0x8000) return -1;
    }
    return b.at(2114) ? 0 : -1;
}

} // namespace

extern const module_converter fuzzac_converter = {"Fuzzac Packer", fuzzac_test, nullptr};
