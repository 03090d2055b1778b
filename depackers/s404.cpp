// SPDX-License-Identifier: MIT
// S404, an Amiga cruncher ("S404"): the packed data is a stream of 16-bit
// words read from its end backwards, and the output is built from its end
// towards its start out of literals, literal runs and back-references into
// the bytes already written (which lie above the write position).
#include <cstring>
#include <memory>

#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

constexpr long HEADER = 16;

// Bits are taken from the top of a 16-bit word; words come from the end of
// the packed data downwards. Needing a word below the data's start fails.
struct backward_words {
    const uint8_t *file;
    long next; // offset of the next word to load
    uint32_t word;
    int bits;
    bool failed = false;

    uint32_t read(int n) {
        uint32_t v = 0;
        while (n > 0) {
            if (bits == 0) {
                if (next < HEADER) {
                    failed = true;
                    return 0;
                }
                word = be16(file + next);
                next -= 2;
                bits = 16;
            }
            int take = n < bits ? n : bits;
            v = v << take | word >> (16 - take);
            word = (word << take) & 0xFFFF;
            bits -= take;
            n -= take;
        }
        return v;
    }
};

struct s404_state {
    backward_words in;
    int eff;   // width of long distances
    int shift; // low byte of the width word, the shift base of long distances
};

// The distance of a back-reference for the three distance forms that every
// length class shares: short (`short_bits` of x and `short_read` more bits),
// middle (+32) and long (+544, above `long_bits` of x).
struct match {
    uint32_t length, distance;
};

match decode_high(s404_state &s, uint32_t x) {
    backward_words &b = s.in;
    if (x >= 384) {
        uint32_t u = 2 + (x >> 6 & 1);
        if (x & 32) return {u, (b.read(s.eff - 5) | (x & 31) << (s.shift - 5)) + 544};
        if (x & 16) return {u, b.read(1) | (x & 15) * 2};
        return {u, (b.read(5) | (x & 15) << 5) + 32};
    }
    if (x >= 320) {
        uint32_t u = ((x >> 4) & 3) | 4;
        if (x & 8) return {u, (b.read(s.eff - 3) | (x & 7) << (s.shift - 3)) + 544};
        if (x & 4) return {u, b.read(3) | (x & 3) << 3};
        return {u, (b.read(7) | (x & 3) << 7) + 32};
    }
    if (x < 288) {
        uint32_t v = b.read(3) | (x & 31) << 3;
        uint32_t u = 23 + v;
        // Each 255 asks for another byte of length; the input bounds the loop.
        while (v == 255 && !b.failed) u += v = b.read(8);
        uint32_t y = b.read(7);
        if (y & 64) return {u, ((y & 63) << (s.shift - 6) | b.read(s.eff - 6)) + 544};
        if (y & 32) return {u, y & 31};
        return {u, (b.read(4) | y << 4) + 32};
    }
    uint32_t u = ((x >> 1) & 15) + 8;
    if (x & 1) return {u, b.read(s.eff) + 544};
    uint32_t v = b.read(6);
    if (v & 32) return {u, v & 31};
    return {u, (b.read(4) | v << 4) + 32};
}

// Decodes into out[0..length), last byte first. 0 or -1.
int decode(s404_state &s, uint8_t *out, uint32_t length) {
    backward_words &b = s.in;
    uint32_t left = length; // bytes still to write; the next goes to left - 1
    while (left > 0) {
        uint32_t x = b.read(9);
        if (x < 256) {
            out[--left] = uint8_t(x);
        } else if (x == 318 || x == 319) {
            uint32_t n = ((((x & 15) * 16) + b.read(4)) & 31) + 14;
            if (n > left) return -1; // would write before the buffer
            while (n--) out[--left] = uint8_t(b.read(8));
        } else {
            match m = decode_high(s, x);
            if (b.failed || m.length > left) return -1;
            if (uint64_t(left) + m.distance >= length) return -1; // source past the end
            for (uint32_t i = 0; i < m.length; i++, left--) out[left - 1] = out[left + m.distance];
        }
        if (b.failed) return -1;
    }
    return 0;
}

} // namespace

int unpack_s404(byte_view in, bounded_output &out) {
    if (in.size < HEADER || !in.tag(0, "S404")) return -1;
    uint32_t security = be32(in.data + 4), length = be32(in.data + 8), packed = be32(in.data + 12);
    if ((security | length | packed) & 0x80000000) return -1;
    // The byte at E + 1 must lie within the file (64-bit: P may be 2 GiB).
    if (packed < 4 || HEADER + 1 + int64_t(packed) >= int64_t(in.size)) return -1;
    long end = HEADER + long(packed);
    uint32_t eff = be16(in.data + end - 4);
    if (eff < 6 || eff > 16 || (eff & 0xFF) < 6 || (eff & 0xFF) > 16) return -1;
    // A header may claim 2 GiB: the cap is checked before allocating.
    if (length > out.limit) return -1;
    std::unique_ptr<uint8_t[]> unpacked(new (std::nothrow) uint8_t[length + 1]);
    if (!unpacked) return -1;
    // The count says how many of the first word's top bits are valid.
    s404_state s{{in.data, end - 6, be16(in.data + end - 2), in.data[end + 1] & 15},
                 int(eff),
                 int(eff & 0xFF)};
    if (decode(s, unpacked.get(), length) != 0) return -1;
    return output_write(out, unpacked.get(), length);
}
