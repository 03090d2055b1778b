// SPDX-License-Identifier: MIT
// Pha Packer: 31 14-byte sample entries (a Protracker sample entry, the
// sample's file address, two bytes of the replayer's own), the song length
// at 0x1B2, one pattern address per position at 0x1C0, the sample data from
// 0x3C0 and the patterns after it. A pattern is 64 rows of four cells: a
// 4-byte cell (instrument, note index × 2, effect, parameter), or 0xFF and
// v, which repeats the voice's cell before it on this and the next
// (0xFE − v) rows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr long SONG_LENGTH = 0x1B2, ADDRESSES = 0x1C0, SAMPLES = 0x3C0;
constexpr int REPEAT = 0xFF;

int pha_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 963)) return more;
    if (b.at(10) != 0x03 || b.at(11) != 0xC0) return -1;
    long total = 0;
    for (int i = 0; i < 31; i++) {
        long e = 14 * i, length = b.be16(e);
        if (b.at(e + 3) > 64 || !loop_fits(length, b.be16(e + 4), b.be16(e + 6))) return -1;
        if (b.be32(e + 8) < 960) return -1;
        total += 2 * length;
    }
    if (total < 3 || total > 2031585) return -1;
    for (int k = 0; k < 128; k++)
        if (b.be32(448 + 4 * k) < static_cast<uint32_t>(total)) return -1;
    return 0;
}

// Decodes the pattern at `pos`; false when it runs past the data, holds a
// note past the table or a repeat of no rows.
bool decode_pattern(const byte_view &b, long pos, uint8_t *pattern) {
    uint8_t last[4][4] = {};
    int repeats[4] = {};
    for (int row = 0; row < 64; row++)
        for (int ch = 0; ch < 4; ch++) {
            uint8_t *o = pattern + 16 * row + 4 * ch;
            if (repeats[ch] > 0) {
                repeats[ch]--;
                std::memcpy(o, last[ch], 4);
                continue;
            }
            if (pos + 2 > b.size) return false;
            if (b.at(pos) == REPEAT) {
                int rows = REPEAT - b.at(pos + 1);
                if (rows == 0) return false;
                repeats[ch] = rows - 1;
                std::memcpy(o, last[ch], 4);
                pos += 2;
                continue;
            }
            // The top bits of the instrument byte are the replayer's own.
            int instrument = b.at(pos) & 0x1F, note = b.at(pos + 1) >> 1;
            if (pos + 4 > b.size || note > 36) return false;
            pt_cell(o, instrument, note, b.at(pos + 2) & 0x0F, b.at(pos + 3));
            std::memcpy(last[ch], o, 4);
            pos += 4;
        }
    return true;
}

int pha_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (pha_test(b, nullptr) != 0) return -1;
    int song_length = b.at(SONG_LENGTH);
    if (song_length == 0 || song_length > 128) return -1;
    pt_image image; // no title, no names
    for (int i = 0; i < 31; i++) {
        pt_image_instrument &ins = image.instruments[i];
        long e = 14L * i;
        ins.read_entry(b, e);
        if (ins.length)
            image.samples.push_back({static_cast<long>(b.be32(e + 8)), 2L * ins.length});
    }
    // Each distinct address is one pattern, in order of first use.
    std::vector<long> addresses;
    for (int k = 0; k < song_length; k++) {
        long address = b.be32(ADDRESSES + 4 * k);
        auto found = std::find(addresses.begin(), addresses.end(), address);
        image.orders[k] = static_cast<uint8_t>(found - addresses.begin());
        if (found == addresses.end()) addresses.push_back(address);
    }
    image.song_length = song_length;
    for (long address : addresses)
        if (address < SAMPLES || !decode_pattern(b, address, image.add_pattern())) return -1;
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter pha_converter = {"Pha Packer", pha_test, pha_convert};
