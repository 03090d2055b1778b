// SPDX-License-Identifier: MIT
// Wanton Packer: the Protracker header with the tag "WN" at 1080.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int wanton_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1082)) return more;
    if (!b.tag(1080, "WN") || b.at(951) != 0x7F || b.at(950) >= 0x80) return -1;
    copy_title(b, title, 0, 20);
    return 0;
}

} // namespace

extern const module_converter wanton_converter = {"Wanton Packer", wanton_test, nullptr};
