// SPDX-License-Identifier: MIT
// Game Music Creator: 15 sample entries of 16 bytes (an address, the
// length, 0, the volume, an address, the loop length and loop start in
// words), the song length at 0xF3, 100 orders stored as pattern byte
// offsets, four-byte Soundtracker cells with the packer's own effect
// numbers, then the samples in order.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long ORDERS = 244;
constexpr long PATTERNS = 444;
constexpr int ENTRY = 16;

int gmc_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1024)) return more;
    long sizes = 0;
    for (int i = 0; i < 15; i++) {
        long e = ENTRY * i, length = b.be16(e + 4);
        if (b.at(e + 7) > 64 || static_cast<long>(b.be16(e + 12)) > length) return -1;
        sizes += 2 * length;
    }
    int length = b.at(243);
    if (sizes <= 4 || length == 0 || length > 100) return -1;
    long highest = 0;
    for (int k = 0; k < 100; k++) {
        long order = b.be16(ORDERS + 2 * k);
        if (order % 1024) return -1;
        highest = std::max(highest, order / 1024);
    }
    if (highest == 0 || highest >= 100) return -1;
    if (int more = needs_answer(b, PATTERNS + 1024 * (highest + 1))) return more;
    for (long c = PATTERNS; c < PATTERNS + 1024 * (highest + 1); c += 4) {
        int fx = b.at(c + 2) & 0x0F, param = b.at(c + 3);
        if ((fx == 3 && param > 64) || (fx == 4 && param >= 100) ||
            (fx == 5 && param > length + 1) || ((fx == 6 || fx == 7) && param >= 2))
            return -1;
    }
    return 0;
}

// The Protracker effect and parameter of a stored effect: 1 and 2 slide,
// 3 sets the volume, 4 breaks to a row given as a number, 5 jumps, 6 and
// 7 turn the filter on and off, 8 sets the speed; the rest play nothing.
void gmc_effect(int fx, int param, int &effect, int &out) {
    effect = 0, out = 0;
    switch (fx) {
    case 0:
    case 1:
    case 2: effect = fx, out = param; break;
    case 3: effect = 0xC, out = param; break;
    case 4: effect = 0xD, out = param < 64 ? (param / 10) << 4 | param % 10 : 0; break;
    case 5: effect = 0xB, out = param; break;
    case 6: effect = 0xE, out = 0x00; break;
    case 7: effect = 0xE, out = 0x01; break;
    case 8: effect = 0xF, out = param; break;
    default: break;
    }
}

int gmc_convert(data_handle *in, converter_output &out) {
    view_buffer head = read_view(in, 0, PATTERNS);
    long highest = 0;
    for (int k = 0; k < 100; k++)
        highest = std::max<long>(highest, head.view().be16(ORDERS + 2 * k));
    long end = PATTERNS + 1024 * (highest / 1024 + 1);
    view_buffer buffer = read_view(in, 0, end);
    const byte_view b = buffer.view();
    if (gmc_test(b, nullptr) != 0) return -1;
    pt_image image;
    for (int i = 0; i < 15; i++) {
        long e = ENTRY * i;
        pt_image_instrument &ins = image.instruments[i];
        ins.length = static_cast<int>(b.be16(e + 4));
        ins.volume = b.at(e + 7);
        int loop_length = static_cast<int>(b.be16(e + 12)), loop_start = b.be16(e + 14);
        // A loop that does not fit the sample is dropped.
        if (loop_length > 1 && loop_fits(ins.length, loop_start, loop_length)) {
            ins.loop_start = loop_start;
            ins.loop_length = loop_length;
        }
    }
    image.song_length = b.at(243);
    for (int k = 0; k < image.song_length; k++)
        image.orders[k] = static_cast<uint8_t>(b.be16(ORDERS + 2 * k) / 1024);
    for (long p = 0; p < (end - PATTERNS) / 1024; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int j = 0; j < 256; j++) {
            long c = PATTERNS + 1024 * p + 4 * j;
            int effect = 0, param = 0;
            gmc_effect(b.at(c + 2) & 0x0F, b.at(c + 3), effect, param);
            uint8_t *o = pattern + 4 * j;
            o[0] = b.at(c), o[1] = b.at(c + 1);
            o[2] = static_cast<uint8_t>((b.at(c + 2) & 0xF0) | effect);
            o[3] = static_cast<uint8_t>(param);
        }
    }
    if (handle_seek(in, end, SEEK_SET) < 0) return -1;
    return write_pt_image_samples_here(image, in, out);
}

} // namespace

extern const module_converter gmc_converter = {"Game Music Creator", gmc_test, gmc_convert};
