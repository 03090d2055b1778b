// SPDX-License-Identifier: MIT
// Prorunner 1.0 and 2.0. Version 1.0 keeps the whole Protracker header and
// stores each cell with the note as a period-table index; version 2.0 keeps
// only the sample table and codes empty cells and repeats of the previous
// row in one byte.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long HEADER = 1084;
constexpr int CELLS = 256;

int pr1_test(const byte_view &b, char *title) {
    if (long more = b.needs(HEADER)) return static_cast<int>(more);
    // The tag sits where a Protracker module has its own, in the last four bytes of the 1084-byte
    // header.
    if (!b.tag(1080, "SNT.") || b.at(951) != 0x7F || b.at(950) >= 0x80) return -1;
    copy_title(b, title, 0, 20);
    return 0;
}

int pr2_test(const byte_view &b, char *) {
    if (long more = b.needs(260)) return static_cast<int>(more);
    if (!b.tag(0, "SNT!")) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(11 + 8 * i) >= 65 || b.at(10 + 8 * i) > 15) return -1;
    return 0;
}

// Looks at all 128 orders, not just those within the song length, because the result tells how
// many patterns to read and so where the sample data starts.
int highest_order(const uint8_t orders[128]) {
    return *std::max_element(orders, orders + 128);
}

int pr1_convert(data_handle *in, converter_output &out) {
    uint8_t header[HEADER];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    pt_image image;
    image.read_header(header);
    int patterns = highest_order(header + 952) + 1;
    uint8_t cells[CELLS * 4];
    for (int p = 0; p < patterns; p++) {
        if (handle_read(cells, 1, sizeof cells, in) != sizeof cells) return -1;
        uint8_t *pattern = image.add_pattern();
        for (int c = 0; c < CELLS; c++) {
            const uint8_t *s = cells + 4 * c;
            // Index 0 is no note and 36 the last one; a larger index has no period in the table.
            if (s[1] > 36) return -1;
            pt_cell(pattern + 4 * c, s[0], s[1], s[2], s[3]);
        }
    }
    return write_pt_image_samples_here(image, in, out);
}

int pr2_convert(data_handle *in, converter_output &out) {
    // Eight bytes with the tag, 248 of sample entries, then song length, restart and 128 orders:
    // 386 in all.
    uint8_t header[8 + 31 * 8 + 130];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    pt_image image;
    for (int i = 0; i < 31; i++) {
        const uint8_t *e = header + 8 + 8 * i;
        pt_image_instrument &ins = image.instruments[i];
        ins.length = static_cast<int>(be16(e));
        ins.finetune = e[2];
        ins.volume = e[3];
        ins.loop_start = static_cast<int>(be16(e + 4));
        ins.loop_length = static_cast<int>(be16(e + 6));
    }
    const uint8_t *song = header + 8 + 31 * 8;
    image.song_length = song[0];
    image.restart = song[1];
    std::copy_n(song + 2, 128, image.orders);
    int patterns = highest_order(song + 2) + 1;
    // The patterns start at a fixed 770, so the 384 bytes after the header are passed over.
    if (handle_seek(in, 770, SEEK_SET) < 0) return -1;
    // Every written cell, so that a repeat can copy the one four cells back
    // (the same channel, one row up).
    uint8_t history[4][4] = {};
    // The history is not cleared between patterns: a repeat in row 0 copies the last row of the
    // pattern decoded before, and in the very first row it gives an empty cell.
    for (int p = 0; p < patterns; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int c = 0; c < CELLS; c++) {
            uint8_t *o = pattern + 4 * c;
            int u = handle_read8(in);
            if (u == 0x80) {
                std::fill_n(o, 4, 0);
            } else if (u == 0xC0) {
                std::copy_n(history[c % 4], 4, o);
            } else if (u > 73) {
                // The highest valid code is 73, note 36 × 2 plus the instrument's low bit.
                return -1;
            } else {
                // The instrument's five bits are split: bit 7 of g is worth 16, bits 4 to 6 are
                // worth 2, 4 and 8, and the low bit of u is 1. For example u = 49, g = 0xA3, x = 5
                // gives note 24, instrument 16 + 4 + 1 = 21, effect 3, parameter 5.
                int g = handle_read8(in), x = handle_read8(in);
                int instrument = ((g >> 3) & 0x10) | (g & 0x70) >> 3 | (u & 1);
                pt_cell(o, instrument, u / 2, g & 15, x);
            }
            // Empty and repeated cells are recorded too, so a repeat after an empty cell is empty
            // and repeats can follow one another.
            std::copy_n(o, 4, history[c % 4]);
        }
        // Read errors are looked for once per pattern, not after each byte.
        if (handle_error(in)) return -1;
    }
    return write_pt_image_samples_here(image, in, out);
}

} // namespace

extern const module_converter prorunner1_converter = {"Prorunner 1.0", pr1_test, pr1_convert};
extern const module_converter prorunner2_converter = {"Prorunner 2.0", pr2_test, pr2_convert};
