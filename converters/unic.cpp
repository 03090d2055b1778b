// SPDX-License-Identifier: MIT
// UNIC Tracker: the Protracker layout with 3-byte cells (the note as a
// period-table index) and a 16-bit signed finetune per instrument. Three
// variants differ in the tag at 1080: "M.K.", four zero bytes, or none, in
// which case the patterns begin where the tag would be. Unic Tracker 2
// keeps no title and no tag: its entries start at 0 and its patterns at
// 1060.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long TAG = 1080;

// Instruments, song length and orders as every UNIC variant stores them.
bool header_plausible(const byte_view &b) {
    for (int i = 0; i < 31; i++) {
        long e = 20 + 30 * i;
        int finetune = static_cast<int8_t>(b.at(e + 20));
        if (finetune < -8 || finetune > 7 || b.at(e + 24) != 0 || b.at(e + 25) >= 65) return false;
        if (!loop_fits(b.be16(e + 22), b.be16(e + 26), b.be16(e + 28))) return false;
    }
    int song_length = b.at(950);
    if (song_length == 0 || song_length > 127) return false;
    for (int k = 0; k < 128; k++) {
        int order = b.at(952 + k);
        if (order >= 0x80 || (k >= song_length && order != 0)) return false;
    }
    return true;
}

int cells_test(const byte_view &b, long cells_at) {
    int patterns = *std::max_element(b.data + 952, b.data + 1080) + 1;
    long end = cells_at + 768L * patterns;
    if (long more = b.needs(end)) return static_cast<int>(more);
    for (long c = cells_at; c < end; c += 3)
        if (b.at(c) > 0x74) return -1;
    return 0;
}

int unic_test(const byte_view &b, char *title) {
    if (long more = b.needs(1084)) return static_cast<int>(more);
    if (!b.tag(TAG, "M.K.") || !header_plausible(b)) return -1;
    if (int r = cells_test(b, 1084)) return r;
    copy_title(b, title, 0, 20);
    return 0;
}

bool tag_zero(const byte_view &b) {
    return b.be32(TAG) == 0;
}

int unic_id0_test(const byte_view &b, char *title) {
    if (long more = b.needs(1084)) return static_cast<int>(more);
    if (!tag_zero(b) || !header_plausible(b)) return -1;
    if (int r = cells_test(b, 1084)) return r;
    copy_title(b, title, 0, 20);
    return 0;
}

int unic_noid_test(const byte_view &b, char *title) {
    if (long more = b.needs(1084)) return static_cast<int>(more);
    if (tag_zero(b) || !header_plausible(b)) return -1;
    for (int i = 0; i < 20; i++)
        if (b.at(i) != 0 && (b.at(i) < 32 || b.at(i) > 180)) return -1;
    if (int r = cells_test(b, TAG)) return r;
    copy_title(b, title, 0, 20);
    return 0;
}

int finetune_byte(int f) {
    if (f == 0) return 0;
    if (f <= 255) return 16 - f;
    return -(f & 0xFF);
}

// The instruments, orders and patterns of a Protracker-layout header (the
// 1080 bytes up to the tag) with the cells at `cells_at`.
int unic_body(const uint8_t *header, long cells_at, data_handle *in, converter_output &out) {
    pt_image image;
    image.read_header(header);
    for (pt_image_instrument &ins : image.instruments) {
        // The last two name bytes hold the finetune as a 16-bit number.
        int f = static_cast<int>(be16(ins.name + 20));
        ins.name[20] = ins.name[21] = 0;
        ins.finetune = finetune_byte(f);
        // Some files store the loop start in bytes, some in words.
        if (ins.length >= ins.loop_length + 2 * ins.loop_start) ins.loop_start *= 2;
    }
    image.restart = 0x7F;
    int patterns = *std::max_element(header + 952, header + 1080) + 1;
    if (handle_seek(in, cells_at, SEEK_SET) < 0) return -1;
    uint8_t cells[768];
    for (int p = 0; p < patterns; p++) {
        if (handle_read(cells, 1, sizeof cells, in) != sizeof cells) return -1;
        uint8_t *pattern = image.add_pattern();
        for (int c = 0; c < 256; c++) {
            const uint8_t *s = cells + 3 * c;
            int note = s[0] & 63;
            if (note > 36) return -1;
            // The pattern break's row was stored in decimal.
            int param = (s[1] & 15) == 13 ? (s[2] / 10) * 16 + s[2] % 10 : s[2];
            pt_cell(pattern + 4 * c, ((s[0] >> 6) & 1) << 4 | s[1] >> 4, note, s[1] & 15, param);
        }
    }
    return write_pt_image_samples_here(image, in, out);
}

int unic_convert(data_handle *in, converter_output &out) {
    uint8_t header[1084];
    if (handle_read(header, 1, sizeof header, in) != sizeof header) return -1;
    const uint8_t *tag = header + TAG;
    bool tagged = (tag[0] | tag[1] | tag[2] | tag[3]) == 0 || std::equal(tag, tag + 4, "M.K.") ||
                  std::equal(tag, tag + 4, "UNIC");
    return unic_body(header, tagged ? 1084 : TAG, in, out);
}

// Unic Tracker 2: the file's first 1060 bytes are a Protracker header
// without its title (song length at 930, a zero, the orders at 932).
int unic2_convert(data_handle *in, converter_output &out) {
    uint8_t header[1084] = {};
    if (handle_read(header + 20, 1, 1060, in) != 1060) return -1;
    return unic_body(header, 1060, in, out);
}

int unic2_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1084)) return more;
    if (b.be32(1080) == 0) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 30 * i;
        if (b.at(e + 25) >= 65 || !loop_fits(b.be16(e + 22), b.be16(e + 26), b.be16(e + 28)))
            return -1;
    }
    int highest = 0;
    if (!song_ok(b, 930, 932, -1, highest)) return -1;
    if (int more = needs_answer(b, 1830 + 768L * highest)) return more;
    for (long c = 1060; c < 1060 + 768L * (highest + 1); c += 3)
        if (b.at(c) > 0x74) return -1;
    return 0;
}

} // namespace

extern const module_converter unic_converter = {"UNIC Tracker", unic_test, unic_convert};
extern const module_converter unic_id0_converter = {"UNIC Tracker id0", unic_id0_test,
                                                    unic_convert};
extern const module_converter unic_noid_converter = {"UNIC Tracker noid", unic_noid_test,
                                                     unic_convert};
extern const module_converter unic2_converter = {"Unic Tracker 2", unic2_test, unic2_convert};
