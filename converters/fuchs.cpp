// SPDX-License-Identifier: MIT
// Fuchs Tracker: a 16-sample module: a 10-byte title, the total sample
// size, 16 sample sizes, volumes and loop starts (16-bit, in bytes), the
// song length and 40 16-bit orders, "SONG" at 192 with the size of the
// pattern data, 1024-byte Protracker patterns, "INST" and the sample data.
// No loop length is stored: a loop runs from its start to the sample end
// (a loop start of 0 is no loop). Effect C keeps its volume in decimal.
#include <algorithm>

#include "converters/converters.h"

namespace {

int fuchs_test(const byte_view &b, char *) {
    if (!b.tag(192, "SONG")) return -1;
    long total = b.be32(10);
    if (total < 3 || total > 0xFFFEF) return -1;
    long sizes = 0;
    for (int i = 0; i < 16; i++) {
        long size = b.be16(14 + 2 * i);
        if (b.be16(46 + 2 * i) >= 65 || static_cast<long>(b.be16(78 + 2 * i)) > size) return -1;
        sizes += size;
    }
    if (sizes <= 2 || sizes > total) return -1;
    for (int k = 0; k < 40; k++)
        if (b.at(113 + 2 * k) > 40) return -1;
    return 0;
}

constexpr long PATTERNS = 200;

int fuchs_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_view(in, 0, PATTERNS);
    const byte_view b = buffer.view();
    if (fuchs_test(b, nullptr) != 0) return -1;
    pt_image image;
    b.copy(0, image.title, 10);
    for (int i = 0; i < 16; i++) {
        pt_image_instrument &ins = image.instruments[i];
        int size = static_cast<int>(b.be16(14 + 2 * i)),
            loop = static_cast<int>(b.be16(78 + 2 * i));
        ins.length = size / 2;
        ins.volume = static_cast<int>(b.be16(46 + 2 * i));
        if (loop > 0 && loop / 2 < ins.length) {
            ins.loop_start = loop / 2;
            ins.loop_length = ins.length - loop / 2;
        }
    }
    image.song_length = std::min<int>(40, static_cast<int>(b.be16(110)));
    for (int k = 0; k < 40; k++) image.orders[k] = b.at(113 + 2 * k);
    int patterns = 1 + *std::max_element(image.orders, image.orders + 128);
    long pattern_bytes = b.be32(196);
    if (pattern_bytes < 1024L * patterns) return -1;
    if (handle_seek(in, PATTERNS, SEEK_SET) < 0) return -1;
    for (int p = 0; p < patterns; p++) {
        uint8_t *pattern = image.add_pattern();
        if (handle_read(pattern, 1, 1024, in) != 1024) return -1;
        for (int c = 0; c < 256; c++) {
            uint8_t *cell = pattern + 4 * c;
            int v = cell[3];
            if ((cell[2] & 0x0F) == 0xC && (v >> 4) <= 9 && (v & 0x0F) <= 9)
                cell[3] = static_cast<uint8_t>(std::min(64, (v >> 4) * 10 + (v & 0x0F)));
        }
    }
    image.samples.push_back({PATTERNS + pattern_bytes + 4, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter fuchs_converter = {"Fuchs Tracker", fuchs_test, fuchs_convert};
