// SPDX-License-Identifier: MIT
// Eureka Packer: the Protracker header up to the orders, the sample data's
// address at 1080, four 16-bit file addresses of tracks per pattern after it
// and byte-coded tracks. The top two bits of a cell's first byte give its
// form: 00 a whole Protracker cell (4 bytes), 01 an effect alone (its low
// nibble, then the parameter), 10 a note and instrument alone (the first
// three Protracker bytes, effect nibble 0), 11 a run of (low 6 bits + 1)
// empty rows.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long TRACK_TABLE = 1084;

int form_size(int e) {
    switch (e >> 6) {
    case 0: return 4;
    case 1: return 2;
    case 2: return 3;
    default: return 1;
    }
}

// Walks a track at `pos`; true when it covers exactly 64 rows before `end`.
bool walk_track(const byte_view &b, long pos, long end) {
    for (int row = 0; row < 64;) {
        if (pos >= end) return false;
        int e = b.at(pos);
        row += e >= 0xC0 ? (e & 0x3F) + 1 : 1;
        pos += form_size(e);
        if (row > 64 || pos > end) return false;
    }
    return true;
}

int eureka_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1084)) return more;
    long total = 0;
    if (!instruments_ok(b, 42, 31, total, 30)) return -1;
    int highest = 0;
    if (!song_ok(b, 950, 952, 0, highest)) return -1;
    uint32_t samples = b.be32(1080);
    if (samples <= 1083) return -1;
    if (int more = needs_answer(b, TRACK_TABLE + 8L * (highest + 1))) return more;
    for (int t = 0; t < 4 * (highest + 1); t++) {
        uint32_t track = b.be16(TRACK_TABLE + 2 * t);
        if (track < 1084 || track > samples) return -1;
    }
    if (int more = needs_answer(b, samples)) return more;
    for (int t = 0; t < 4 * (highest + 1); t++)
        if (!walk_track(b, b.be16(TRACK_TABLE + 2 * t), samples)) return -1;
    copy_title(b, title, 0, 20);
    return 0;
}

void decode_track(const byte_view &b, long pos, uint8_t *pattern, int ch) {
    for (int row = 0; row < 64;) {
        int e = b.at(pos);
        uint8_t *o = pattern + 16 * row + 4 * ch;
        switch (e >> 6) {
        case 0: b.copy(pos, o, 4); break;
        case 1:
            o[2] = static_cast<uint8_t>(e & 0x0F);
            o[3] = b.at(pos + 1);
            break;
        case 2:
            b.copy(pos, o, 3);
            o[0] &= 0x3F;
            o[2] &= 0xF0;
            break;
        default: row += e & 0x3F; break;
        }
        row++;
        pos += form_size(e);
    }
}

int eureka_convert(data_handle *in, converter_output &out) {
    // Tracks lie below the sample data; the test reads up to its address.
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (eureka_test(b, nullptr) != 0) return -1;
    pt_image image;
    uint8_t header[1080];
    b.copy(0, header, sizeof header);
    image.read_header(header);
    int highest = *std::max_element(image.orders, image.orders + 128);
    for (int p = 0; p <= highest; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++)
            decode_track(b, b.be16(TRACK_TABLE + 8L * p + 2 * ch), pattern, ch);
    }
    image.samples.push_back({static_cast<long>(b.be32(1080)), image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter eureka_converter = {"Eureka Packer", eureka_test, eureka_convert};
