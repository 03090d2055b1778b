// SPDX-License-Identifier: MIT
// Tracker Packer v2 and v3: a compact instrument table, 16-bit order values,
// four track offsets per pattern and byte-coded tracks in which runs of
// empty rows take one byte and cells without a note carry only the effect.
// The versions differ in the effect bits of effect-only cells, the note
// coding and the alignment of the sample data. Version 1 ("MEXX") keeps
// whole patterns of 1- to 3-byte cells at file addresses, one per position.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

struct tp_variant {
    const char *tag;
    int version;
};

constexpr tp_variant tp2 = {"MEXX_TP2", 2};
constexpr tp_variant tp3 = {"CPLX_TP3", 3};

int tp_test(const byte_view &b, char *title, const tp_variant &v) {
    // Only the bytes the checks read are asked for: real files can be small.
    if (int more = needs_answer(b, 30)) return more;
    if (!b.tag(0, v.tag)) return -1;
    long size = b.be16(28);
    if (size == 0 || size % 8) return -1;
    int n = (size >> 3) & 0xFF;
    if (int more = needs_answer(b, 32 + 8L * n)) return more;
    for (int i = 0; i < n; i++) {
        long e = 30 + 8 * i;
        long length = b.be16(e + 2), loop_start = b.be16(e + 4), loop_length = b.be16(e + 6);
        if (b.at(e) > 15 || b.at(e + 1) > 64) return -1;
        if (loop_start > length || loop_length > length + 1) return -1;
    }
    int song_length = b.at(31 + 8L * n);
    if (song_length == 0 || song_length > 128) return -1;
    copy_title(b, title, 8, 20);
    return 0;
}

// Volume and portamento slides are stored as signed amounts.
int slide_param(int fx, int q) {
    if (fx != 5 && fx != 6 && fx != 0xA) return q;
    return (q <= 0x80 ? q * 16 : 256 - q) & 0xFF;
}

int note_index(const tp_variant &v, int b) {
    if (v.version == 2) return b >> 1;
    return b & 0x40 ? 0x7F - b : b & 0x3F;
}

// Decodes one track into channel `ch` of `pattern`; false on a bad note.
bool decode_track(data_handle *in, const tp_variant &v, uint8_t *pattern, int ch) {
    int r = 0;
    while (r < 64) {
        int b = handle_read8(in);
        uint8_t *o = pattern + r * 16 + ch * 4;
        if (b >= 0xC0) {
            r += 256 - b;
            continue;
        }
        if (b >= 0x80) {
            int fx = v.version == 2 ? (b >> 2) & 0x0F : (b >> 1) & 0x0F;
            int q = slide_param(fx, handle_read8(in));
            pt_cell(o, 0, 0, fx == 8 ? 0 : fx, q);
        } else {
            int p = handle_read8(in), k = note_index(v, b);
            if (k > 36) return false;
            int instrument = (b & 0x40 ? 16 : 0) + (p >> 4), fx = p & 0x0F, q = 0;
            if (fx) q = slide_param(fx, handle_read8(in));
            pt_cell(o, instrument, k, fx == 8 ? 0 : fx, q);
        }
        r++;
    }
    return true;
}

void read_instruments(data_handle *in, pt_image &image, int n) {
    for (int i = 0; i < n; i++) {
        pt_image_instrument &ins = image.instruments[i];
        ins.finetune = handle_read8(in);
        ins.volume = handle_read8(in);
        ins.length = handle_read16b(in);
        ins.loop_start = handle_read16b(in);
        ins.loop_length = handle_read16b(in);
    }
}

int tp_convert(data_handle *in, converter_output &out, const tp_variant &v) {
    pt_image image;
    if (handle_seek(in, 8, SEEK_SET) < 0) return -1;
    handle_read(image.title, 1, sizeof image.title, in);
    int n = (handle_read16b(in) >> 3) & 0xFF;
    if (n > 31) return -1;
    read_instruments(in, image, n);
    handle_read8(in);
    int song_length = handle_read8(in);
    if (song_length >= 128) return -1;
    image.song_length = song_length;
    int highest = 0;
    for (int k = 0; k < song_length; k++) {
        image.orders[k] = static_cast<uint8_t>((handle_read16b(in) >> 3) & 0xFF);
        highest = std::max<int>(highest, image.orders[k]);
    }
    int patterns = highest + 1;
    std::vector<uint16_t> offsets(4 * patterns);
    for (uint16_t &t : offsets) t = static_cast<uint16_t>(handle_read16b(in));
    long base = handle_tell(in);
    if (base < 0) return -1;
    base += 2;
    long end = base;
    for (int p = 0; p < patterns; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++) {
            if (handle_seek(in, base + offsets[4 * p + ch], SEEK_SET) < 0) return -1;
            if (!decode_track(in, v, pattern, ch)) return -1;
            end = std::max(end, handle_tell(in));
        }
    }
    if (v.version == 3) end += end & 1;
    image.samples.push_back({end, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

// Version 1 ("MEXX"): the file size, the title, the sample data's file
// address, 31 entries in the order above, the song length at 0x119, one
// pattern file address per position from 0x11A and the patterns from 0x31A:
// 64 rows of four cells, each 0xC0 and above for an empty one, 0x80 | effect
// and the parameter for one without note or instrument, or the 3 bytes of
// a version 2 note cell.
constexpr long TP1_SONG_LENGTH = 0x119, TP1_ADDRESSES = 0x11A, TP1_PATTERNS = 0x31A;

int tracker_packer1_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1024)) return more;
    if (!b.tag(0, "MEXX")) return -1;
    uint32_t size = b.be32(4), samples = b.be32(28);
    if (size < 794 || size > 2129178) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 32 + 8 * i;
        if (b.at(e) > 15 || b.at(e + 1) > 64) return -1;
        if (!loop_fits(b.be16(e + 2), b.be16(e + 4), b.be16(e + 6))) return -1;
    }
    if (samples == 0 || samples > size) return -1;
    return b.at(281) >= 1 && b.at(281) <= 128 ? 0 : -1;
}

// Decodes the pattern at `pos`; false when it runs past the data or holds
// a note past the table.
bool tp1_pattern(const byte_view &b, long pos, uint8_t *pattern) {
    for (int cell = 0; cell < 256; cell++) {
        if (pos >= b.size) return false;
        int b0 = b.at(pos), b1 = b.at(pos + 1);
        uint8_t *o = pattern + 4 * cell;
        if (b0 >= 0xC0) {
            pos++;
        } else if (b0 >= 0x80) {
            pt_cell(o, 0, 0, b0 & 0x0F, b1);
            pos += 2;
        } else {
            if (b0 >> 1 > 36) return false;
            pt_cell(o, (b0 & 1) << 4 | b1 >> 4, b0 >> 1, b1 & 0x0F, b.at(pos + 2));
            pos += 3;
        }
    }
    return pos <= b.size;
}

int tracker_packer1_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (tracker_packer1_test(b, nullptr) != 0) return -1;
    pt_image image;
    b.copy(8, image.title, sizeof image.title);
    if (handle_seek(in, 32, SEEK_SET) < 0) return -1;
    read_instruments(in, image, 31);
    image.song_length = b.at(TP1_SONG_LENGTH);
    // Each distinct address is one pattern, in order of first use.
    std::vector<long> addresses;
    for (int k = 0; k < image.song_length; k++) {
        long address = b.be32(TP1_ADDRESSES + 4 * k);
        auto found = std::find(addresses.begin(), addresses.end(), address);
        image.orders[k] = static_cast<uint8_t>(found - addresses.begin());
        if (found == addresses.end()) addresses.push_back(address);
    }
    for (long address : addresses)
        if (address < TP1_PATTERNS || !tp1_pattern(b, address, image.add_pattern())) return -1;
    image.samples.push_back({static_cast<long>(b.be32(28)), image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter tracker_packer3_converter = {
    "Tracker Packer v3", variant_test<tp3, tp_test>, variant_convert<tp3, tp_convert>};
extern const module_converter tracker_packer2_converter = {
    "Tracker Packer v2", variant_test<tp2, tp_test>, variant_convert<tp2, tp_convert>};
extern const module_converter tracker_packer1_converter = {
    "Tracker Packer v1", tracker_packer1_test, tracker_packer1_convert};
