// SPDX-License-Identifier: MIT
// Heatseeker 1.0: 8-byte sample entries, the song length and 0x7F at 248,
// the orders after them, then four tracks per pattern (channel 1 first) of
// 4-byte cells and the sample data. A cell whose first byte has its top two
// bits clear is a Protracker cell; 0x80 skips (last byte + 1) empty rows;
// 0xC0 makes the whole track a copy of an earlier track, numbered (bytes
// 2-3) / 4 from 0 in file order, and is all the track holds.
#include <vector>

#include "converters/converters.h"

namespace {

constexpr long PATTERN_DATA = 0x17A;
constexpr int SKIP = 0x80, COPY = 0xC0;

// Walks track `t` at `pos`; its end, or -1 when it breaks the coding (rows
// past 64, an unknown form, a copy of a track not yet stored) or when it
// runs past the bytes there (`need` then says how many are needed).
long walk_track(const byte_view &b, long pos, int t, long &need) {
    for (int row = 0; row < 64; pos += 4) {
        if (b.needs(pos + 4)) {
            need = pos + 4;
            return -1;
        }
        int e = b.at(pos);
        if ((e & 0xC0) == 0) {
            row++;
        } else if (e == SKIP) {
            row += b.at(pos + 3) + 1;
        } else if (e == COPY && row == 0) {
            long source = static_cast<long>(b.be16(pos + 2));
            return source % 4 == 0 && source / 4 < t ? pos + 4 : -1;
        } else {
            return -1;
        }
        if (row > 64) return -1;
    }
    return pos;
}

int heatseeker_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 378)) return more;
    long total = 0;
    int highest = 0;
    if (b.at(249) != 0x7F || !instruments_ok(b, 0, 31, total)) return -1;
    if (!song_ok(b, 248, 250, -1, highest)) return -1;
    long pos = PATTERN_DATA, need = 0;
    for (int t = 0; t < 4 * (highest + 1); t++) {
        pos = walk_track(b, pos, t, need);
        if (need) return needs_answer(b, need);
        if (pos < 0) return -1;
    }
    return 0;
}

// Decodes track `t` into `cells` (64 rows of 4 bytes); copies take the
// decoded earlier track.
void decode_track(const byte_view &b, long &pos, std::vector<std::vector<uint8_t>> &tracks) {
    std::vector<uint8_t> cells(256, 0);
    for (int row = 0; row < 64; pos += 4) {
        int e = b.at(pos);
        if (e == COPY) {
            size_t source = b.be16(pos + 2) / 4;
            if (source < tracks.size()) cells = tracks[source];
            pos += 4;
            break;
        }
        if (e == SKIP) {
            row += b.at(pos + 3) + 1;
            continue;
        }
        b.copy(pos, &cells[4 * row], 4);
        row++;
    }
    tracks.push_back(std::move(cells));
}

int heatseeker_convert(data_handle *in, converter_output &out) {
    int size = handle_size(in);
    view_buffer buffer = read_view(in, 0, size > 0 ? size : 0);
    const byte_view b = buffer.view();
    if (heatseeker_test(b, nullptr) != 0) return -1;
    pt_image image;
    for (int i = 0; i < 31; i++) image.instruments[i].read_entry(b, 8L * i);
    image.song_length = b.at(248);
    b.copy(250, image.orders, 128);
    int highest = 0;
    for (uint8_t order : image.orders) highest = order > highest ? order : highest;
    std::vector<std::vector<uint8_t>> tracks;
    long pos = PATTERN_DATA;
    for (int p = 0; p <= highest; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++) {
            decode_track(b, pos, tracks);
            for (int row = 0; row < 64; row++)
                for (int k = 0; k < 4; k++)
                    pattern[16 * row + 4 * ch + k] = tracks.back()[4 * row + k];
        }
    }
    image.samples.push_back({pos, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter heatseeker_converter = {"Heatseeker 1.0", heatseeker_test,
                                                      heatseeker_convert};
