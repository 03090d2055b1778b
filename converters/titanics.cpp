// SPDX-License-Identifier: MIT
// Titanics Player: 15 sample entries of 12 bytes (the sample's address,
// length, 0, volume, loop start and loop length in words), the list of
// pattern addresses from byte 180 ended by 0xFFFF (one per position), and
// sparse patterns of four-byte values: the row (bit 7 marks the pattern's
// last value), the voice in the top two bits over the note index, the
// instrument over the effect, the parameter. Effect C volumes are decimal
// digits. The samples follow the last pattern.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr long LIST = 180;
constexpr int MAX_POSITIONS = 128;
constexpr int MAX_VALUES = 128; // values in one pattern
constexpr int LAST_VALUE = 0x80;

int titanics_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 182)) return more;
    long sizes = 0;
    for (int i = 0; i < 15; i++) {
        long e = 12 * i, size = b.be16(e + 4), loop_length = b.be16(e + 10);
        uint32_t address = b.be32(e);
        if (b.at(e + 7) > 64 || b.at(e + 6) != 0 || (address != 0 && address < 180)) return -1;
        if (size > 0x8000 || loop_length == 0 || !loop_fits(size, b.be16(e + 8), loop_length))
            return -1;
        sizes += size;
    }
    if (sizes <= 1 || b.be16(LIST) == 0xFFFF) return -1;
    for (long at = LIST; at < LIST + 2 * MAX_POSITIONS; at += 2) {
        if (int more = needs_answer(b, at + 2)) return more;
        long address = b.be16(at);
        if (address == 0xFFFF) return 0;
        if (address < 180) return -1;
    }
    return -1;
}

// Decodes the pattern at `pos` into `pattern`; where it ends, or -1 when it
// leaves the file or holds a value no module can.
long decode_pattern(const byte_view &b, long pos, uint8_t *pattern) {
    for (int k = 0; k < MAX_VALUES; k++, pos += 4) {
        if (pos + 4 > b.size) return -1;
        int row = b.at(pos) & 0x7F, voice = b.at(pos + 1) >> 6, note = b.at(pos + 1) & 0x3F;
        int instrument = b.at(pos + 2) >> 4, effect = b.at(pos + 2) & 0x0F, param = b.at(pos + 3);
        if (row > 63 || note > 36) return -1;
        if (effect == 0xC) param = std::min(64, (param >> 4) * 10 + (param & 0x0F));
        pt_cell(pattern + 16 * row + 4 * voice, instrument, note, effect, param);
        if (b.at(pos) & LAST_VALUE) return pos + 4;
    }
    return -1;
}

int titanics_convert(data_handle *in, converter_output &out) {
    int size = handle_size(in);
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view();
    if (titanics_test(b, nullptr) != 0) return -1;
    pt_image image;
    // Each distinct address is one pattern, in order of first use.
    std::vector<long> addresses;
    long patterns_end = 0;
    for (int k = 0; k < MAX_POSITIONS && b.be16(LIST + 2 * k) != 0xFFFF; k++) {
        long address = b.be16(LIST + 2 * k);
        auto found = std::find(addresses.begin(), addresses.end(), address);
        image.orders[k] = static_cast<uint8_t>(found - addresses.begin());
        image.song_length = k + 1;
        if (found != addresses.end()) continue;
        addresses.push_back(address);
        long end = decode_pattern(b, address, image.add_pattern());
        if (end < 0) return -1;
        patterns_end = std::max(patterns_end, end);
    }
    // The addresses may be the samples' places in memory: the lowest one of
    // a sample with data is where the data starts, after the last pattern.
    int64_t lowest = -1;
    for (int i = 0; i < 15; i++)
        if (b.be16(12 * i + 4) && (lowest < 0 || int64_t(b.be32(12 * i)) < lowest))
            lowest = b.be32(12 * i);
    for (int i = 0; i < 15; i++) {
        long e = 12 * i;
        pt_image_instrument &ins = image.instruments[i];
        ins.length = static_cast<int>(b.be16(e + 4));
        ins.volume = b.at(e + 7);
        ins.loop_start = static_cast<int>(b.be16(e + 8));
        ins.loop_length = static_cast<int>(b.be16(e + 10));
        // Computed in 64 bits and kept within the file, so that a far address
        // cannot overflow a 32-bit long.
        const int64_t at = ins.length ? int64_t(patterns_end) + b.be32(e) - lowest : 0;
        pt_sample_span s{static_cast<long>(std::min<int64_t>(at, size < 0 ? 0 : size)),
                         2L * ins.length};
        fit_sample_to_file(ins, s, size);
        image.samples.push_back(s);
    }
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter titanics_converter = {"Titanics Player", titanics_test,
                                                    titanics_convert};
