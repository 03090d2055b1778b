// SPDX-License-Identifier: MIT
// Hornet Packer: the Protracker layout with the tag "HRT!", the instrument
// number shifted up one bit and the note stored as twice its period-table
// index; the last four bytes of each instrument name are used by the packer.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long HEADER = 1084;

int hornet_test(const byte_view &b, char *title) {
    if (long more = b.needs(HEADER)) return static_cast<int>(more);
    if (!b.tag(1080, "HRT!")) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(44 + 30 * i) > 15 || b.at(45 + 30 * i) >= 65) return -1;
    if (title)
        for (int i = 0; i < 20; i++) title[i] = static_cast<char>(b.at(i));
    return 0;
}

int hornet_convert(data_handle *in, converter_output &out) {
    uint8_t header[HEADER];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    long total = 0;
    for (int i = 0; i < 31; i++) {
        uint8_t *ins = header + 20 + 30 * i;
        std::fill_n(ins + 18, 4, 0);
        total += 2L * be16(ins + 22);
    }
    put_bytes(out, header, 1080);
    put_bytes(out, "M.K.", 4);
    int patterns = *std::max_element(header + 952, header + 1080) + 1;
    uint8_t pattern[1024];
    for (int p = 0; p < patterns; p++) {
        if (handle_read(pattern, 1, sizeof pattern, in) != sizeof pattern) return -1;
        for (uint8_t *c = pattern; c < pattern + sizeof pattern; c += 4) {
            int i = c[0] >> 1, index = c[1] / 2;
            // Indexes past the table do not occur in packed files.
            if (index > 36) return -1;
            int period = c[1] ? converter_periods[index] : 0;
            c[0] = static_cast<uint8_t>((i & 0xF0) | period >> 8);
            c[1] = static_cast<uint8_t>(period);
            c[2] = static_cast<uint8_t>(((i << 4) & 0xFF) | c[2]);
        }
        put_bytes(out, pattern, sizeof pattern);
    }
    copy_input(out, in, total);
    return 0;
}

} // namespace

extern const module_converter hornet_converter = {"Hornet Packer", hornet_test, hornet_convert};
