// SPDX-License-Identifier: MIT
// SKYT Packer: 8-byte sample entries (no loop stored as loop length 0), the
// tag "SKYT" at 256, the song length − 1, four 16-bit track numbers per
// position, a zero byte, 256-byte tracks (note index, instrument, effect,
// parameter per row) and the sample data. Track numbers count from 1 unless
// a 0 is among them, and then from 0.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr long POSITIONS = 0x105;
constexpr long TRACK_BYTES = 256;

int skyt_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 260)) return more;
    for (int i = 0; i < 31; i++)
        if (b.at(4 + 8 * i) > 64) return -1;
    return b.tag(256, "SKYT") ? 0 : -1;
}

int skyt_convert(data_handle *in, converter_output &out) {
    view_buffer head = read_view(in, 0, POSITIONS + 128 * 8 + 1);
    const byte_view b = head.view();
    pt_image image;
    for (int i = 0; i < 31; i++) {
        pt_image_instrument &ins = image.instruments[i];
        long e = 8L * i;
        ins.length = static_cast<int>(b.be16(e));
        ins.finetune = b.at(e + 2);
        ins.volume = b.at(e + 3);
        ins.loop_start = static_cast<int>(b.be16(e + 4));
        ins.loop_length = std::max<int>(1, static_cast<int>(b.be16(e + 6)));
    }
    int positions = b.at(0x104) + 1;
    if (positions > 128) return -1;
    image.song_length = positions;
    std::vector<uint16_t> numbers(4 * static_cast<size_t>(positions));
    for (size_t k = 0; k < numbers.size(); k++)
        numbers[k] = static_cast<uint16_t>(b.be16(POSITIONS + 2 * static_cast<long>(k)));
    int first = *std::min_element(numbers.begin(), numbers.end()) == 0 ? 0 : 1;
    int tracks = *std::max_element(numbers.begin(), numbers.end()) + 1 - first;
    long tracks_at = POSITIONS + 8L * positions + 1;
    // One pattern per distinct set of four tracks, in order of first use.
    std::vector<std::vector<uint16_t>> sets;
    for (int p = 0; p < positions; p++) {
        std::vector<uint16_t> set(numbers.begin() + 4 * p, numbers.begin() + 4 * p + 4);
        auto found = std::find(sets.begin(), sets.end(), set);
        image.orders[p] = static_cast<uint8_t>(found - sets.begin());
        if (found == sets.end()) sets.push_back(set);
    }
    uint8_t track[TRACK_BYTES];
    for (const std::vector<uint16_t> &set : sets) {
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++) {
            long at = tracks_at + TRACK_BYTES * (set[ch] - first);
            if (handle_seek(in, at, SEEK_SET) < 0) return -1;
            if (handle_read(track, 1, TRACK_BYTES, in) != TRACK_BYTES) return -1;
            for (int row = 0; row < 64; row++) {
                const uint8_t *c = track + 4 * row;
                pt_cell(pattern + 16 * row + 4 * ch, c[1], c[0], c[2] & 0x0F, c[3]);
            }
        }
    }
    image.samples.push_back({tracks_at + TRACK_BYTES * tracks, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter skyt_converter = {"SKYT Packer", skyt_test, skyt_convert};
