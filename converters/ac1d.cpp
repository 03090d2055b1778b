// SPDX-License-Identifier: MIT
// AC1D Packer: the song length, 0x7F and the bytes 0xAC 0x1D, the sample
// data's file address, 31 8-byte sample entries, 128 pattern addresses at
// 0x100, the orders at 0x300 and the patterns from 0x380. A pattern holds
// three voice offsets, then its four voices one after another, each a run
// of 64 rows: a byte with bit 7 set skips (byte − 0x80) rows, any other
// starts a 2- or 3-byte cell.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long ENTRIES = 8, ADDRESSES = 0x100, ORDERS = 0x300, PATTERNS = 0x380;
constexpr int NO_EFFECT = 7; // effect 7 is not kept: it marks a cell without one

int ac1d_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 896)) return more;
    if (b.at(2) != 0xAC || b.at(3) != 0x1D || b.at(0) >= 0x80) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(10 + 8 * i) > 15) return -1;
    for (int k = 0; k < 128; k++)
        if (b.at(768 + k) >= 0x80) return -1;
    return 0;
}

// The packed note counts one octave more than the period table: 13..48 are
// its notes 1..36 and 1..12 the octave below, whose periods are twice those
// of the lowest octave. The period, or -1 for a note the packer never writes.
int ac1d_period(int note) {
    if (note == 0) return 0;
    if (note > 48) return -1;
    return note > 12 ? converter_periods[note - 12] : 2 * converter_periods[note];
}

// Decodes the voice starting at `pos` into channel `ch`; false when it runs
// past `end` or holds a note past the table.
bool decode_voice(const byte_view &b, long pos, long end, uint8_t *pattern, int ch) {
    for (int row = 0; row < 64;) {
        if (pos >= end) return false;
        int b0 = b.at(pos++);
        if (b0 & 0x80) {
            row += b0 - 0x80;
            continue;
        }
        int b1 = b.at(pos++), fx = b1 & 0x0F, param = 0;
        if (fx == NO_EFFECT)
            fx = 0;
        else
            param = b.at(pos++);
        int period = ac1d_period(b0 & 0x3F);
        if (period < 0 || pos > end) return false;
        uint8_t *o = pattern + 16 * row + 4 * ch;
        pt_cell(o, (b0 & 0x40) >> 2 | b1 >> 4, 0, fx, param);
        o[0] = static_cast<uint8_t>(o[0] | period >> 8);
        o[1] = static_cast<uint8_t>(period);
        row++;
    }
    return true;
}

// Voice offsets count from the byte after the three offsets, where voice 0
// starts; the pattern address is a file address.
bool decode_pattern(const byte_view &b, long address, uint8_t *pattern) {
    long voices = address + 12;
    if (address < PATTERNS || voices > b.size) return false;
    for (int ch = 0; ch < 4; ch++) {
        long offset = ch ? b.be32(address + 4 * (ch - 1)) : 0;
        if (offset >= b.size - voices || !decode_voice(b, voices + offset, b.size, pattern, ch))
            return false;
    }
    return true;
}

int ac1d_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (ac1d_test(b, nullptr) != 0 || b.at(0) == 0) return -1;
    pt_image image; // no title, no names
    image.song_length = b.at(0);
    for (int i = 0; i < 31; i++) image.instruments[i].read_entry(b, ENTRIES + 8L * i);
    b.copy(ORDERS, image.orders, sizeof image.orders);
    int highest = *std::max_element(image.orders, image.orders + 128);
    for (int p = 0; p <= highest; p++)
        if (!decode_pattern(b, b.be32(ADDRESSES + 4 * p), image.add_pattern())) return -1;
    image.samples.push_back({static_cast<long>(b.be32(4)), image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter ac1d_converter = {"AC1D Packer", ac1d_test, ac1d_convert};
