// SPDX-License-Identifier: MIT
// SKYT Packer: 8-byte sample entries and the tag "SKYT" at 256.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int skyt_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 260)) return more;
    for (int i = 0; i < 31; i++)
        if (b.at(4 + 8 * i) > 64) return -1;
    return b.tag(256, "SKYT") ? 0 : -1;
}

} // namespace

extern const module_converter skyt_converter = {"SKYT Packer", skyt_test, nullptr};
