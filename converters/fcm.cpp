// SPDX-License-Identifier: MIT
// FC-M Packer: the tag "FC-M" with version 1.0, the title at 10 and 8-byte
// sample entries.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int fcm_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 285)) return more;
    if (!b.tag(0, "FC-M") || b.at(4) != 1 || b.at(5) != 0) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(37 + 8 * i) > 64) return -1;
    copy_title(b, title, 10, 20);
    return 0;
}

} // namespace

extern const module_converter fcm_converter = {"FC-M Packer", fcm_test, nullptr};
