// SPDX-License-Identifier: MIT
// NoiseRunner: the Protracker "M.K." layout with a re-coded sample table
// and cells in the packer's own coding.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

int noiserunner_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1500)) return more;
    if (!b.tag(1080, "M.K.")) return -1;
    long sizes = 0;
    for (int i = 0; i < 31; i++) {
        sizes += b.be16(42 + 30 * i);
        if (b.at(1 + 16 * i) >= 65) return -1;
    }
    int highest = 0;
    if (sizes == 0 || !song_ok(b, 950, 952, 0, highest)) return -1;
    long cells = 256L * (highest + 1);
    if (int more = needs_answer(b, 1084 + 4 * cells)) return more;
    for (long j = 0; j < cells; j++) {
        long c = 1084 + 4 * j;
        if (b.at(c + 2) > 0x48 || b.at(c + 3) % 8 || b.at(c) % 4) return -1;
    }
    return 0;
}

} // namespace

extern const module_converter noiserunner_converter = {"NoiseRunner", noiserunner_test, nullptr};
