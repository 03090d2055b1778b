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
    copy_title(b, title, 0, 20);
    return 0;
}

int hornet_convert(data_handle *in, converter_output &out) {
    uint8_t header[HEADER];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    pt_image image;
    image.read_header(header);
    for (pt_image_instrument &ins : image.instruments) std::fill_n(ins.name + 18, 4, 0);
    int patterns = *std::max_element(header + 952, header + 1080) + 1;
    for (int p = 0; p < patterns; p++) {
        uint8_t *pattern = image.add_pattern();
        if (handle_read(pattern, 1, 1024, in) != 1024) return -1;
        for (uint8_t *c = pattern; c < pattern + 1024; c += 4) {
            int index = c[1] / 2;
            // Indexes past the table do not occur in packed files.
            if (index > 36) return -1;
            pt_cell(c, c[0] >> 1, index, c[2], c[3]);
        }
    }
    return write_pt_image_samples_here(image, in, out);
}

} // namespace

extern const module_converter hornet_converter = {"Hornet Packer", hornet_test, hornet_convert};
