// SPDX-License-Identifier: MIT
// Kefrens Sound Machine: "M.", a 13-byte title and 'a'; 15 32-byte sample
// entries from 0x20 (the file address of the data at +0x10, then size,
// volume, loop start and loop length, all sizes in bytes); four track
// numbers per position from 0x200, ended by 0xFF as voice 1's track; 192-
// byte tracks of 3-byte cells (note index, instrument and effect,
// parameter) from 0x600; the sample data.
#include <algorithm>
#include <array>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr long ENTRIES = 0x20, POSITIONS = 0x200, TRACKS = 0x600;
constexpr long TRACK_BYTES = 192;
constexpr int MAX_POSITIONS = 255; // the list ends by 0x5FC
constexpr int STORED_VOLUME_SLIDE = 0xD;

int kefrens_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1536)) return more;
    if (b.at(0) != 'M' || b.at(1) != '.' || b.at(15) != 'a') return -1;
    for (int i = 0; i < 15; i++)
        if (b.at(54 + 32 * i) > 64) return -1;
    int highest = 0, k = 0;
    while (k < 1024 && b.at(512 + k) != 0xFF) highest = std::max<int>(highest, b.at(512 + k++));
    if (k == 1024 || highest == 0) return -1;
    if (int more = needs_answer(b, 1725 + 192L * highest)) return more;
    for (long j = 0; j <= highest; j++)
        for (int c = 0; c < 64; c++)
            if (b.at(1536 + 192 * j + 3 * c) > 36) return -1;
    copy_title(b, title, 2, 13);
    return 0;
}

// Sizes are bytes (words in the Protracker header); a loop of under two
// words is none.
void read_instrument(const byte_view &b, int i, pt_image &image) {
    long e = ENTRIES + 32L * i;
    pt_image_instrument &ins = image.instruments[i];
    ins.length = static_cast<int>(b.be16(e + 0x14) / 2);
    ins.volume = b.at(e + 0x16);
    int loop_start = static_cast<int>(b.be16(e + 0x18) / 2);
    int loop_length = static_cast<int>(b.be16(e + 0x1A) / 2);
    if (loop_length >= 2) {
        ins.loop_start = loop_start;
        ins.loop_length = loop_length;
    }
    if (ins.length) image.samples.push_back({static_cast<long>(b.be32(e + 0x10)), 2L * ins.length});
}

// One track into channel `ch`; false on a note past the table. Stored
// effect D is the volume slide; the others are Protracker's.
bool decode_track(const uint8_t *cells, uint8_t *pattern, int ch) {
    for (int row = 0; row < 64; row++) {
        const uint8_t *c = cells + 3 * row;
        if (c[0] > 36) return false;
        int fx = c[1] & 0x0F;
        pt_cell(pattern + 16 * row + 4 * ch, c[1] >> 4, c[0], fx == STORED_VOLUME_SLIDE ? 0xA : fx,
                c[2]);
    }
    return true;
}

int kefrens_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (kefrens_test(b, nullptr) != 0) return -1;
    pt_image image;
    b.copy(2, image.title, 13);
    for (int i = 0; i < 15; i++) read_instrument(b, i, image);
    // Each distinct set of four tracks is one pattern, in order of first use.
    std::vector<std::array<int, 4>> patterns;
    int k = 0;
    for (; k < MAX_POSITIONS && b.at(POSITIONS + 4 * k) != 0xFF; k++) {
        if (k == 128) return -1; // longer than a Protracker song
        std::array<int, 4> set;
        for (int ch = 0; ch < 4; ch++) set[ch] = b.at(POSITIONS + 4 * k + ch);
        auto found = std::find(patterns.begin(), patterns.end(), set);
        image.orders[k] = static_cast<uint8_t>(found - patterns.begin());
        if (found == patterns.end()) patterns.push_back(set);
    }
    if (k == 0) return -1;
    image.song_length = k;
    for (const std::array<int, 4> &set : patterns) {
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++) {
            long at = TRACKS + TRACK_BYTES * set[ch];
            if (at + TRACK_BYTES > b.size || !decode_track(b.data + at, pattern, ch)) return -1;
        }
    }
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter kefrens_converter = {"Kefrens Sound Machine", kefrens_test,
                                                   kefrens_convert};
