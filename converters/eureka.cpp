// SPDX-License-Identifier: MIT
// Eureka Packer: the Protracker header with the sample data's address at
// 1080 and a table of track addresses after it.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int eureka_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1084)) return more;
    long total = 0;
    if (!instruments_ok(b, 42, 31, total, 30)) return -1;
    int highest = 0;
    if (!song_ok(b, 950, 952, 0, highest)) return -1;
    uint32_t samples = b.be32(1080);
    if (samples <= 1083) return -1;
    if (int more = needs_answer(b, 1084 + 8L * (highest + 1))) return more;
    for (int t = 0; t < 4 * (highest + 1); t++) {
        uint32_t track = b.be16(1084 + 2 * t);
        if (track < 1084 || track > samples) return -1;
    }
    copy_title(b, title, 0, 20);
    return 0;
}

} // namespace

extern const module_converter eureka_converter = {"Eureka Packer", eureka_test, nullptr};
