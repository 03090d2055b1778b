// SPDX-License-Identifier: MIT
// Fuzzac Packer: the tag "M1.0", 68-byte sample entries (a 60-byte name,
// length, loop start, loop length, finetune, volume), the song length and
// the number of tracks stored, then one table per voice of 4-byte entries
// (the track number first) for every position, the 256-byte Protracker
// tracks, "SEnd" and the sample data. Each position becomes a pattern.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

int fuzzac_test(const byte_view &b, char *) {
    if (!b.tag(0, "M1.0")) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 68 * i;
        if (b.at(72 + e) > 15 || b.at(73 + e) > 64 || b.be16(66 + e) > 0x8000) return -1;
    }
    return b.at(2114) ? 0 : -1;
}

constexpr long SONG = 0x842, TABLES = 0x846;
constexpr long TRACK_BYTES = 256;

int fuzzac_convert(data_handle *in, converter_output &out) {
    view_buffer head = read_view(in, 0, TABLES + 4 * 4 * 255);
    const byte_view b = head.view();
    pt_image image;
    for (int i = 0; i < 31; i++) {
        pt_image_instrument &ins = image.instruments[i];
        long e = 6 + 68L * i;
        b.copy(e, ins.name, sizeof ins.name);
        ins.length = static_cast<int>(b.be16(e + 60));
        ins.loop_start = static_cast<int>(b.be16(e + 62));
        ins.loop_length = static_cast<int>(b.be16(e + 64));
        ins.finetune = b.at(e + 66);
        ins.volume = b.at(e + 67);
    }
    int positions = b.at(SONG), tracks = b.at(SONG + 1);
    if (positions == 0 || positions > 128) return -1;
    image.song_length = positions;
    long tracks_at = TABLES + 16L * positions;
    std::vector<uint8_t> track(TRACK_BYTES);
    for (int k = 0; k < positions; k++) {
        image.orders[k] = static_cast<uint8_t>(k);
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++) {
            int number = b.at(TABLES + 4L * positions * ch + 4 * k);
            if (number >= tracks) return -1;
            if (handle_seek(in, tracks_at + TRACK_BYTES * number, SEEK_SET) < 0) return -1;
            if (handle_read(track.data(), 1, TRACK_BYTES, in) != TRACK_BYTES) return -1;
            for (int row = 0; row < 64; row++)
                std::copy_n(&track[4 * row], 4, pattern + 16 * row + 4 * ch);
        }
    }
    long samples = tracks_at + TRACK_BYTES * tracks;
    if (handle_seek(in, samples, SEEK_SET) < 0) return -1;
    uint8_t tag[4];
    if (handle_read(tag, 1, 4, in) != 4 || !std::equal(tag, tag + 4, "SEnd")) return -1;
    image.samples.push_back({samples + 4, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter fuzzac_converter = {"Fuzzac Packer", fuzzac_test, fuzzac_convert};
