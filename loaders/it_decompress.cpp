// SPDX-License-Identifier: MIT
// Impulse Tracker compressed samples. Each block starts with a 16-bit byte
// count and then carries a least-significant-bit-first stream of differences
// whose width changes in-band; the block restarts the bit reader, the width
// and the integrators. The 8- and 16-bit forms differ only in their constants.
#include "loaders/it_decompress.h"

#include <cstdio>
#include <vector>

#include "loading/bytes.h"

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

// Bits are consumed least significant first; a byte counts as taken once
// any of its bits is used. The block's stated bytes are read from the
// handle in one call and decoded from memory through a 32-bit window at a
// bit position. A stream that runs on past them continues one byte per
// handle call, so running out is still detected by a read coming back short
// and memory and file handles end at the same frame.
constexpr size_t WINDOW_PAD = 4; // zero bytes after the buffered ones

struct bit_reader {
    data_handle *h;
    const uint8_t *data; // buffered bytes, WINDOW_PAD zero bytes after them
    uint64_t size_bits;  // buffered bits
    uint64_t position;   // next bit of the buffer
    bool beyond;         // the buffer is used up: single bytes from the handle
    uint32_t bits;       // beyond: the pending bits, and their count
    int count;
};

uint64_t taken_bytes(const bit_reader &r) {
    return (r.position + 7) / 8;
}

// A read that runs past the buffer: the buffered bits not yet used become
// the pending bits (fewer than the widest code), then bytes come from the
// handle one at a time.
bool read_beyond(bit_reader &r, int n, uint32_t &value) {
    if (!r.beyond) {
        r.beyond = true;
        r.count = int(r.size_bits - r.position);
        r.bits = r.count
                     ? (le32(r.data + r.position / 8) >> (r.position % 8)) & ((1u << r.count) - 1)
                     : 0;
        r.position = r.size_bits; // every buffered byte is taken now
    }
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

inline bool read_bits(bit_reader &r, int n, uint32_t &value) {
    if (r.beyond || r.position + uint64_t(n) > r.size_bits) return read_beyond(r, n, value);
    // The widest code (17 bits) at the largest offset (7) fits in 32 bits.
    value = (le32(r.data + r.position / 8) >> (r.position % 8)) & ((1u << n) - 1);
    r.position += uint64_t(n);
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

// The values of one width that are escapes rather than differences, as
// the band low..low + span, so the common case costs one comparison.
struct escape_band {
    uint32_t low, span;
    int shift; // sign extension of a difference narrower than a sample
};

escape_band band_of(const variant &v, int width) {
    escape_band b;
    if (width < 7) {
        b = {1u << (width - 1), 0, 0};
    } else if (width < v.start_width) {
        uint32_t largest = (1u << (width - 1)) - 1;
        b = {largest - uint32_t(v.margin) + 1, 2 * uint32_t(v.margin) - 1, 0};
    } else {
        b = {1u << v.sample_bits, ~0u - (1u << v.sample_bits), 0};
    }
    b.shift = width < v.sample_bits ? 32 - width : 0;
    return b;
}

template <typename T>
block_result decode_block(bit_reader &r, const variant &v, T *out, int frames, bool double_delta) {
    const uint32_t mask = (1u << v.sample_bits) - 1;
    int width = v.start_width;
    escape_band band = band_of(v, width);
    uint32_t d1 = 0, d2 = 0;
    for (int p = 0; p < frames;) {
        uint32_t value;
        if (!read_bits(r, width, value)) return BLOCK_OUT_OF_DATA;
        bool ok;
        if (value - band.low <= band.span && width_escape(r, v, value, width, ok)) {
            if (!ok) return BLOCK_OUT_OF_DATA;
            // A width of 0 or wider than the widest code cannot be read back;
            // such a stream is damaged, so the rest of the block stays silent.
            if (width < 1 || width > v.start_width) return BLOCK_BAD_WIDTH;
            band = band_of(v, width);
            continue;
        }
        value = uint32_t(int32_t(value << band.shift) >> band.shift);
        d1 = (d1 + value) & mask;
        d2 = (d2 + d1) & mask;
        out[p++] = T(double_delta ? d2 : d1);
    }
    return BLOCK_DONE;
}

// How many of a block's stated bytes to take in one read: no more than the
// handle holds past the block head, so the bulk read never comes back short
// (and latches no error) where a byte-by-byte read would not have. Handles
// of unknown size take none and keep to single bytes.
int buffered_bytes(data_handle *h, long block_start, int block_bytes) {
    const int size = handle_size(h);
    if (size < 0 || block_start < 0) return 0;
    const long available = long(size) - (block_start + 2);
    if (available <= 0) return 0;
    return available < block_bytes ? int(available) : block_bytes;
}

template <typename T>
int decode(data_handle *h, T *buffer, int count, bool double_delta, const variant &v) {
    std::vector<uint8_t> block;
    for (int done = 0; done < count;) {
        int frames = count - done < v.block_frames ? count - done : v.block_frames;
        long block_start = handle_tell(h);
        uint8_t head[2];
        if (handle_read(head, 1, 2, h) != 2) return -1;
        int block_bytes = head[0] | head[1] << 8;
        const size_t want = size_t(buffered_bytes(h, block_start, block_bytes));
        block.assign(want + WINDOW_PAD, 0);
        const size_t got = want ? handle_read(block.data(), 1, want, h) : 0;
        bit_reader r = {h, block.data(), uint64_t(got) * 8, 0, false, 0, 0};
        block_result res = decode_block(r, v, buffer + done, frames, double_delta);
        if (res == BLOCK_OUT_OF_DATA) return -1;
        // A block that ends before its stated bytes leaves the handle just
        // past the last byte it used, where the next block head is read.
        const long unused = long(got - taken_bytes(r));
        if (unused > 0 && handle_seek(h, -unused, SEEK_CUR) < 0) return -1;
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
