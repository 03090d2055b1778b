// SPDX-License-Identifier: MIT
// ProPacker 2.1 and 3.0: every channel column of a pattern is a shared track
// of 64 references into a pool of unique Protracker cells. Version 2.1
// stores the references as cell indexes, 3.0 as byte offsets into the pool.
// Version 1.0 (plain tracks) is recognised only.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

// The 31 sample entries of 8 bytes fill bytes 0 to 247, the song length and restart follow at 248
// and 249, and the 512 track numbers from 250 end where the references begin: 250 + 512 = 762.
constexpr long TRACK_NUMBERS = 250;
constexpr long REFERENCES = 762;

struct pp_variant {
    bool byte_offsets; // 3.0
};

constexpr pp_variant pp21 = {false};
constexpr pp_variant pp30 = {true};

// Takes in all 512 numbers, those of positions past the song's end too: the file holds every track
// numbered, and the place of what follows the tracks depends on that count.
int highest_track(const byte_view &b) {
    int highest = 0;
    for (int i = 0; i < 512; i++) highest = std::max<int>(highest, b.at(TRACK_NUMBERS + i));
    return highest;
}

// A positive answer makes converter_recognise read that many more bytes and run the test again
// from its start.
int pp_test(const byte_view &b, char *, const pp_variant &v) {
    long total = 0;
    if (!instruments_ok(b, 0, 31, total) || total <= 2) return -1;
    int song_length = b.at(248);
    if (song_length == 0 || song_length > 127) return -1;
    long references = (highest_track(b) + 1L) * 64;
    // With 9 as the highest track there are 640 references in 1280 bytes, so the pool's 4-byte
    // size lies at 2042 and the pool itself at 2046.
    long pool_at = REFERENCES + 2 * references + 4;
    if (long more = b.needs(pool_at)) return static_cast<int>(more);
    long largest = 0;
    for (long i = 0; i < references; i++) {
        long ref = b.be16(REFERENCES + 2 * i);
        if (ref > 0x4000 || (v.byte_offsets && ref % 4)) return -1;
        largest = std::max(largest, ref);
    }
    long pool = b.be32(pool_at - 4);
    // The pool must end right after the highest cell referred to: a largest index of 99 needs a
    // size of 400, as does a largest offset of 396 in 3.0. One file can satisfy both rules only if
    // all its references are 0.
    if (!v.byte_offsets) return pool == 4 * largest + 4 ? 0 : -1;
    if (pool != (largest & ~3L) + 4 || pool > 0xFFFF) return -1;
    if (long more = b.needs(pool_at + pool)) return static_cast<int>(more);
    for (long c = pool_at; c < pool_at + pool; c += 4) {
        int fx = b.at(c + 2) & 0x0F, param = b.at(c + 3);
        if (b.at(c) >= 32) return -1;
        if ((fx == 0xC && param >= 0x41) || (fx == 0xD && param >= 0x40) ||
            (fx == 0xB && param >= 0x80))
            return -1;
    }
    return 0;
}

// Reads straight through without a seek, so the reads must keep the file's order; at the end the
// stream stands just after the pool.
int pp_convert(data_handle *in, converter_output &out, const pp_variant &v) {
    pt_image image;
    for (pt_image_instrument &ins : image.instruments) {
        uint8_t entry[8];
        if (handle_read(entry, 1, sizeof entry, in) != sizeof entry) return -1;
        ins.length = static_cast<int>(be16(entry));
        ins.finetune = entry[2];
        ins.volume = entry[3];
        ins.loop_start = static_cast<int>(be16(entry + 4));
        ins.loop_length = static_cast<int>(be16(entry + 6));
    }
    int song_length = handle_read8(in);
    image.restart = handle_read8(in);
    if (song_length >= 129) return -1;
    image.song_length = song_length;
    uint8_t tracks[512];
    if (handle_read(tracks, 1, sizeof tracks, in) != sizeof tracks) return -1;
    // Tracks are chosen per position, so each position gets a pattern of its own and equal ones
    // are not merged.
    for (int k = 0; k < song_length; k++) image.orders[k] = static_cast<uint8_t>(k);
    int highest = *std::max_element(tracks, tracks + 512);
    std::vector<uint16_t> refs(64 * (highest + 1));
    // Turns both versions into cell indexes, 3.0's offset 396 into 99, so that the lookup below is
    // the same for both.
    for (uint16_t &r : refs)
        r = static_cast<uint16_t>(handle_read16b(in) / (v.byte_offsets ? 4 : 1));
    long pool_size = handle_read32b(in);
    if (handle_error(in) || pool_size <= 0) return -1;
    long left = handle_size(in) - handle_tell(in);
    // Comes before the allocation, so a damaged size cannot claim more memory than the file has
    // bytes left. A negative handle_size skips it, and the count of the read below decides.
    if (handle_size(in) >= 0 && pool_size > left) return -1; // the pool is not all there
    std::vector<uint8_t> pool(static_cast<size_t>(pool_size));
    if (handle_read(pool.data(), 1, pool.size(), in) != pool.size()) return -1;
    long cells = pool_size / 4;
    for (int k = 0; k < song_length; k++) {
        uint8_t *pattern = image.add_pattern();
        for (int r = 0; r < 64; r++) {
            for (int c = 0; c < 4; c++) {
                // Track numbers are grouped by channel, 128 to each: channel 2 at position 5 uses
                // tracks[261], and if that is track 7, row 3 is refs[451].
                long ref = refs[tracks[c * 128 + k] * 64 + r];
                if (ref >= cells) return -1;
                std::copy_n(&pool[4 * ref], 4, pattern + r * 16 + c * 4);
            }
        }
    }
    return write_pt_image_samples_here(image, in, out);
}

// Recognised; the conversion is not built yet. What the test reads is 2.1's
// header with plain tracks: 512 track numbers (128 for each channel) and,
// from byte 762, every track numbered as 64 Protracker cells.

constexpr long PLAIN_TRACK = 256;
constexpr int HIGHEST_CELL_BYTE = 0x13; // instrument bit 4 over a period's top bits

int propacker10_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, REFERENCES)) return more;
    if (b.at(249) >= 0x80) return -1;
    long total = 0;
    if (!instruments_ok(b, 0, 31, total)) return -1;
    int length = b.at(248);
    if (length == 0 || length > 127) return -1;
    // If 9 is the highest track, the cells end at 762 + 2560 = 3322.
    long end = REFERENCES + PLAIN_TRACK * (highest_track(b) + 1);
    if (int more = needs_answer(b, end)) return more;
    for (long c = REFERENCES; c < end; c += 4)
        if (b.at(c) > HIGHEST_CELL_BYTE) return -1;
    return 0;
}

} // namespace

extern const module_converter propacker21_converter = {"ProPacker 2.1", variant_test<pp21, pp_test>,
                                                       variant_convert<pp21, pp_convert>};
extern const module_converter propacker30_converter = {"ProPacker 3.0", variant_test<pp30, pp_test>,
                                                       variant_convert<pp30, pp_convert>};
// The null conversion lets this entry name a file but not convert it.
extern const module_converter propacker10_converter = {"ProPacker 1.0", propacker10_test, nullptr};
