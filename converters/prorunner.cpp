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
    if (!b.tag(1080, "SNT.") || b.at(951) != 0x7F || b.at(950) >= 0x80) return -1;
    if (title)
        for (int i = 0; i < 20; i++) title[i] = static_cast<char>(b.at(i));
    return 0;
}

int pr2_test(const byte_view &b, char *) {
    if (long more = b.needs(260)) return static_cast<int>(more);
    if (!b.tag(0, "SNT!")) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(11 + 8 * i) >= 65 || b.at(10 + 8 * i) > 15) return -1;
    return 0;
}

void put_period(uint8_t *o, int high_bits, int index) {
    o[0] = static_cast<uint8_t>(high_bits | converter_periods[index] >> 8);
    o[1] = static_cast<uint8_t>(converter_periods[index]);
}

int highest_order(const uint8_t orders[128]) {
    return *std::max_element(orders, orders + 128);
}

int pr1_convert(data_handle *in, converter_output &out) {
    uint8_t header[HEADER];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    put_bytes(out, header, 1080);
    put_bytes(out, "M.K.", 4);
    long total = 0;
    for (int i = 0; i < 31; i++) total += 2L * be16(header + 42 + 30 * i);
    int patterns = highest_order(header + 952) + 1;
    uint8_t cells[CELLS * 4], pattern[CELLS * 4];
    for (int p = 0; p < patterns; p++) {
        if (handle_read(cells, 1, sizeof cells, in) != sizeof cells) return -1;
        for (int c = 0; c < CELLS; c++) {
            const uint8_t *s = cells + 4 * c;
            uint8_t *o = pattern + 4 * c;
            if (s[1] > 36) return -1;
            put_period(o, s[0] & 0xF0, s[1]);
            o[2] = static_cast<uint8_t>((s[0] << 4) | s[2]);
            o[3] = s[3];
        }
        put_bytes(out, pattern, sizeof pattern);
    }
    copy_input(out, in, total);
    return 0;
}

int pr2_convert(data_handle *in, converter_output &out) {
    uint8_t header[8 + 31 * 8 + 130];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    put_zeros(out, 20);
    long total = 0;
    for (int i = 0; i < 31; i++) {
        const uint8_t *e = header + 8 + 8 * i;
        put_zeros(out, 22);
        put_bytes(out, e, 8);
        total += 2L * be16(e);
    }
    const uint8_t *song = header + 8 + 31 * 8;
    put_bytes(out, song, 130); // song length, restart, orders
    put_bytes(out, "M.K.", 4);
    int patterns = highest_order(song + 2) + 1;
    if (handle_seek(in, 770, SEEK_SET) < 0) return -1;
    // Every written cell, so that a repeat can copy the one four cells back
    // (the same channel, one row up).
    uint8_t history[4][4] = {};
    uint8_t pattern[CELLS * 4];
    for (int p = 0; p < patterns; p++) {
        for (int c = 0; c < CELLS; c++) {
            uint8_t *o = pattern + 4 * c;
            int u = handle_read8(in);
            if (u == 0x80) {
                std::fill_n(o, 4, 0);
            } else if (u == 0xC0) {
                std::copy_n(history[c % 4], 4, o);
            } else if (u > 73) {
                return -1;
            } else {
                int g = handle_read8(in), x = handle_read8(in);
                put_period(o, (g >> 3) & 0x10, u / 2);
                o[2] = static_cast<uint8_t>((u & 1) << 4 | (g & 0x70) << 1 | (g & 15));
                o[3] = static_cast<uint8_t>(x);
            }
            std::copy_n(o, 4, history[c % 4]);
        }
        if (handle_error(in)) return -1;
        put_bytes(out, pattern, sizeof pattern);
    }
    copy_input(out, in, total);
    return 0;
}

} // namespace

extern const module_converter prorunner1_converter = {"Prorunner 1.0", pr1_test, pr1_convert};
extern const module_converter prorunner2_converter = {"Prorunner 2.0", pr2_test, pr2_convert};
