// SPDX-License-Identifier: MIT
// Zen Packer: the address of the pattern list first, the highest pattern
// and the song length, 16-byte sample entries (finetune × 72, volume,
// length, loop length, the sample's and the loop's file addresses), sparse
// patterns from 0x1F6 (4-byte cells led by their position, row × 4 +
// voice, the one at 0xFF always stored and last; then the note index × 2
// with the instrument's bit 4, the instrument's low bits with the effect,
// the parameter), the list of pattern addresses ended by 0xFFFFFFFF, and
// the samples at their addresses.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

int zen_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 505)) return more;
    uint32_t list = b.be32(0);
    if (list < 502 || list > 2163190) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 16 * i;
        if (b.at(9 + e) > 64 || b.be16(6 + e) % 72 || b.be32(14 + e) < list) return -1;
    }
    int patterns = b.at(5);
    if (patterns == 0 || patterns > 127) return -1;
    long end = list + 4L * patterns;
    if (int more = needs_answer(b, end + 4)) return more;
    return b.be32(end) == 0xFFFFFFFF ? 0 : -1;
}

constexpr int LAST_CELL = 0xFF;

// Decodes the sparse pattern at `pos`; false when it runs past `end`.
bool decode_pattern(const byte_view &b, long pos, long end, uint8_t *pattern) {
    for (;; pos += 4) {
        if (pos + 4 > end) return false;
        int at = b.at(pos), first = b.at(pos + 1), second = b.at(pos + 2);
        int note = first >> 1;
        pt_cell(pattern + 4 * at, (first & 1) << 4 | second >> 4, note <= 36 ? note : 0,
                second & 0x0F, b.at(pos + 3));
        if (at == LAST_CELL) return true;
    }
}

int zen_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (zen_test(b, nullptr) != 0) return -1;
    pt_image image;
    for (int i = 0; i < 31; i++) {
        pt_image_instrument &ins = image.instruments[i];
        long e = 6 + 16L * i;
        ins.finetune = static_cast<int>(b.be16(e) / 72) & 0x0F;
        ins.volume = b.at(e + 3);
        ins.length = static_cast<int>(b.be16(e + 4));
        long address = b.be32(e + 8), loop = b.be32(e + 12);
        if (loop > address && b.be16(e + 6) > 1) {
            ins.loop_start = static_cast<int>((loop - address) / 2);
            ins.loop_length = static_cast<int>(b.be16(e + 6));
        }
        image.samples.push_back({address, 2L * ins.length});
    }
    long list = b.be32(0);
    std::vector<long> addresses;
    for (int k = 0; k < 128 && b.be32(list + 4 * k) != 0xFFFFFFFF; k++) {
        long address = b.be32(list + 4 * k);
        auto found = std::find(addresses.begin(), addresses.end(), address);
        image.orders[k] = static_cast<uint8_t>(found - addresses.begin());
        image.song_length = k + 1;
        if (found == addresses.end()) addresses.push_back(address);
    }
    for (long address : addresses)
        if (address < 0x1F6 || !decode_pattern(b, address, list, image.add_pattern())) return -1;
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter zen_converter = {"Zen Packer", zen_test, zen_convert};
