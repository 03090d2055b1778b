// SPDX-License-Identifier: MIT
// Novotrade Packer: "MODU", "BODY" and "SAMP" sections.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int novotrade_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 64)) return more;
    if (!b.tag(0, "MODU")) return -1;
    long a = b.be16(20), c = b.be16(28);
    if (int more = needs_answer(b, a + c + 12)) return more;
    if (!b.tag(4 + a, "BODY") || !b.tag(a + c + 8, "SAMP")) return -1;
    copy_title(b, title, 4, 16);
    return 0;
}

} // namespace

extern const module_converter novotrade_converter = {"Novotrade Packer", novotrade_test, nullptr};
