// SPDX-License-Identifier: MIT
// XANN Packer: the Protracker module rearranged in place. 128 file
// addresses of the patterns, one per position (0 past the song), at 0;
// 31 16-byte sample entries at 0x206 (finetune, volume, the sample's file
// address, loop length, the loop's file address, length); the 1024-byte
// patterns from 0x43C in Protracker numbering, with cells of instrument × 8,
// note index, an effect code and the parameter; the sample data.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr long ENTRIES = 0x206, PATTERNS = 0x43C;
constexpr long PATTERN_BYTES = 1024;

int xann_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 2048)) return more;
    if (b.at(3) != '<') return -1;
    for (int k = 0; k < 128; k++) {
        uint32_t address = b.be32(4 * k);
        if (address % 4 || address > 132156) return -1;
        if (k < 64 && b.at(4 * k + 3) != '<' && b.at(4 * k + 3) != 0) return -1;
    }
    for (int i = 0; i < 31; i++)
        if (b.at(519 + 16 * i) > 64) return -1;
    for (int i = 0; i < 30; i++) {
        uint32_t start = b.be32(520 + 16 * i), loop = b.be32(526 + 16 * i);
        if (start <= 2107 || loop <= 2107 || loop < start) return -1;
    }
    return 0;
}

// Stored effect codes, four apart: 0 none, then arpeggio, 1, 2, 3 without
// and with a parameter, 4 without and with one, and 5 to F in order.
// Protracker's effect and whether the parameter is kept; an unknown code is
// no effect.
struct xann_effect {
    int effect;
    bool param;
};

xann_effect stored_effect(int code) {
    static const xann_effect first[] = {{0, false}, {0, true}, {1, true},  {2, true},
                                        {3, false}, {3, true}, {4, false}, {4, true}};
    if (code % 4 || code > 0x48) return {0, false};
    if (code < 0x20) return first[code / 4];
    return {5 + (code - 0x20) / 4, true};
}

bool decode_pattern(const byte_view &b, long at, uint8_t *pattern) {
    if (at + PATTERN_BYTES > b.size) return false;
    for (int cell = 0; cell < 256; cell++) {
        const uint8_t *c = b.data + at + 4 * cell;
        if (c[1] > 36) return false;
        xann_effect fx = stored_effect(c[2]);
        pt_cell(pattern + 4 * cell, c[0] >> 3, c[1], fx.effect, fx.param ? c[3] : 0);
    }
    return true;
}

int xann_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (xann_test(b, nullptr) != 0) return -1;
    pt_image image; // no title, no names
    for (int i = 0; i < 31; i++) {
        pt_image_instrument &ins = image.instruments[i];
        long e = ENTRIES + 16L * i;
        ins.finetune = b.at(e);
        ins.volume = b.at(e + 1);
        long address = b.be32(e + 2), loop = b.be32(e + 8);
        ins.loop_length = static_cast<int>(b.be16(e + 6));
        ins.length = static_cast<int>(b.be16(e + 12));
        if (loop < address) return -1;
        ins.loop_start = static_cast<int>((loop - address) / 2);
        if (ins.length) image.samples.push_back({address, 2L * ins.length});
    }
    // The song runs to the first position without a pattern.
    int k = 0, highest = 0;
    for (; k < 128 && b.be32(4 * k) != 0; k++) {
        long offset = static_cast<long>(b.be32(4 * k)) - PATTERNS;
        if (offset < 0 || offset % PATTERN_BYTES || offset >= 128 * PATTERN_BYTES) return -1;
        image.orders[k] = static_cast<uint8_t>(offset / PATTERN_BYTES);
        highest = std::max<int>(highest, image.orders[k]);
    }
    image.song_length = k;
    for (int p = 0; p <= highest; p++)
        if (!decode_pattern(b, PATTERNS + PATTERN_BYTES * p, image.add_pattern())) return -1;
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter xann_converter = {"XANN Packer", xann_test, xann_convert};
