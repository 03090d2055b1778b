// SPDX-License-Identifier: MIT
// Impulse Tracker compressed samples. Each block starts with a 16-bit byte
// count and then carries a least-significant-bit-first stream of differences
// whose width changes in-band; the block restarts the bit reader, the width
// and the integrators. The 8- and 16-bit forms differ only in their constants.
#include "loaders/it_decompress.h"

#include <cstdio>

namespace {

struct variant {
    int sample_bits; // 8 or 16
    int start_width; // 9 or 17: the widest code, which also carries width changes
    int block_frames;
    int low_width_bits; // bits of the new width after a short-width escape
    int margin;         // half the band of escape codes just below the largest value
};

constexpr variant variant_8 = {8, 9, IT_BLOCK_FRAMES_8, 3, 4};
constexpr variant variant_16 = {16, 17, IT_BLOCK_FRAMES_16, 4, 8};

// Bits are consumed least significant first; a byte is fetched only when the
// pending bits do not cover the request. Running out is detected by the read
// itself coming back short, so memory and file handles end at the same frame.
struct bit_reader {
    data_handle *h;
    uint32_t bits;
    int count;
};

bool read_bits(bit_reader &r, int n, uint32_t &value) {
    while (r.count < n) {
        uint8_t byte;
        if (handle_read(&byte, 1, 1, r.h) != 1) return false;
        r.bits |= uint32_t(byte) << r.count;
        r.count += 8;
    }
    value = r.bits & ((1u << n) - 1);
    r.bits >>= n;
    r.count -= n;
    return true;
}

enum block_result { BLOCK_DONE, BLOCK_BAD_WIDTH, BLOCK_OUT_OF_DATA };

// The new width chosen by an escape: widths at or above the current one are
// shifted up by one, because the current width needs no code.
int next_width(int d, int width) {
    return d < width ? d : d + 1;
}

// Width escape check: returns true (and changes `width`) when `value` is an
// escape code rather than a difference.
bool width_escape(bit_reader &r, const variant &v, uint32_t value, int &width, bool &ok) {
    ok = true;
    if (width < 7) {
        if (value != 1u << (width - 1)) return false;
        uint32_t u;
        if (!read_bits(r, v.low_width_bits, u)) {
            ok = false;
            return true;
        }
        width = next_width(int(u) + 1, width);
        return true;
    }
    if (width < v.start_width) {
        uint32_t largest = (1u << (width - 1)) - 1;
        uint32_t low = largest - uint32_t(v.margin);
        if (value <= low || value > largest + uint32_t(v.margin)) return false;
        width = next_width(int((value - low) & 0xFF), width);
        return true;
    }
    if (value < 1u << v.sample_bits) return false;
    width = int((value + 1) & 0xFF);
    return true;
}

template <typename T>
block_result decode_block(bit_reader &r, const variant &v, T *out, int frames, bool double_delta) {
    const uint32_t mask = (1u << v.sample_bits) - 1;
    int width = v.start_width;
    uint32_t d1 = 0, d2 = 0;
    for (int p = 0; p < frames;) {
        uint32_t value;
        if (!read_bits(r, width, value)) return BLOCK_OUT_OF_DATA;
        bool ok;
        if (width_escape(r, v, value, width, ok)) {
            if (!ok) return BLOCK_OUT_OF_DATA;
            // A width of 0 or wider than the widest code cannot be read back;
            // such a stream is damaged, so the rest of the block stays silent.
            if (width < 1 || width > v.start_width) return BLOCK_BAD_WIDTH;
            continue;
        }
        if (width < v.sample_bits) {
            int shift = 32 - width;
            value = uint32_t(int32_t(value << shift) >> shift);
        }
        d1 = (d1 + value) & mask;
        d2 = (d2 + d1) & mask;
        out[p++] = T(double_delta ? d2 : d1);
    }
    return BLOCK_DONE;
}

template <typename T>
int decode(data_handle *h, T *buffer, int count, bool double_delta, const variant &v) {
    for (int done = 0; done < count;) {
        int frames = count - done < v.block_frames ? count - done : v.block_frames;
        long block_start = handle_tell(h);
        uint8_t head[2];
        if (handle_read(head, 1, 2, h) != 2) return -1;
        int block_bytes = head[0] | head[1] << 8;
        bit_reader r = {h, 0, 0};
        block_result res = decode_block(r, v, buffer + done, frames, double_delta);
        if (res == BLOCK_OUT_OF_DATA) return -1;
        // After a damaged block the bit position means nothing; the stored
        // byte count still says where the next block begins.
        if (res == BLOCK_BAD_WIDTH &&
            (block_start < 0 || handle_seek(h, block_start + 2 + block_bytes, SEEK_SET) < 0))
            return -1;
        done += frames;
    }
    return 0;
}

} // namespace

int decode_it_sample_8(data_handle *h, int8_t *buffer, int count, bool double_delta) {
    return decode(h, buffer, count, double_delta, variant_8);
}

int decode_it_sample_16(data_handle *h, int16_t *buffer, int count, bool double_delta) {
    return decode(h, buffer, count, double_delta, variant_16);
}
