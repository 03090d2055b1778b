// SPDX-License-Identifier: MIT
// Module Protector: the Protracker song in 8-byte sample entries, with the
// tag "TRK1" in front or, in the noID variant, without one.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int module_protector_test(const byte_view &b, char *) {
    if (!b.tag(0, "TRK1")) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(6 + 8 * i) > 15) return -1;
    int highest = 0;
    if (!song_ok(b, 252, 254, -1, highest)) return -1;
    long cells = 256L * (highest + 1);
    if (int more = needs_answer(b, 382 + 4 * cells)) return more;
    for (long j = 0; j < cells; j++)
        if (b.at(382 + 4 * j) > 19) return -1;
    return 0;
}

int module_protector_noid_test(const byte_view &b, char *) {
    long total = 0;
    if (!instruments_ok(b, 0, 31, total) || total <= 2) return -1;
    int highest = 0;
    if (!song_ok(b, 248, 250, 3, highest)) return -1;
    if (int more = needs_answer(b, 1402 + 1024L * highest)) return more;
    for (long j = 0; j < 256L * (highest + 1); j++) {
        long c = 378 + 4 * j;
        int first = b.at(c), period = (first & 0x0F) << 8 | b.at(c + 1);
        if (first >= 20 && first != 0x4A) return -1;
        if (period != 0 && period <= 112) return -1;
    }
    return 0;
}

} // namespace

extern const module_converter module_protector_converter = {"Module Protector",
                                                            module_protector_test, nullptr};
extern const module_converter module_protector_noid_converter = {
    "Module Protector noID", module_protector_noid_test, nullptr};
