// SPDX-License-Identifier: MIT
// XPK files packed with SQSH, an Amiga sample-oriented coder: chunks of
// back-references mixed with delta-coded literals whose bit width adapts to
// the data. Stored chunks are copied; packed chunks are decoded after their
// checksum matches. The whole result is built in memory (at most 1 MiB).
#include <cstring>
#include <memory>

#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

constexpr uint32_t MAX_LENGTH = 0x100000;
constexpr uint32_t HEADER_SIZE = 36;
constexpr uint32_t SPARE = 100; // a chunk may overrun its range by up to 46 bytes

// New literal width by current width (2..8) and code (2..7).
constexpr uint8_t width_table[9][6] = {
    {8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 8, 8}, // widths 0 and 1 never occur
    {3, 4, 5, 6, 7, 8}, {2, 4, 5, 6, 7, 8}, {3, 5, 2, 6, 7, 8}, {4, 6, 2, 3, 7, 8},
    {5, 7, 2, 3, 4, 8}, {6, 8, 2, 3, 4, 5}, {7, 6, 2, 3, 4, 5},
};

// Most significant bit first; past the end of the stream every bit is 0.
struct bit_reader {
    const uint8_t *data;
    size_t size;
    size_t position; // in bits
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, position++) {
            size_t byte = position / 8;
            int bit = byte < size ? data[byte] >> (7 - position % 8) & 1 : 0;
            v = v << 1 | uint32_t(bit);
        }
        return v;
    }
    int read_signed(int n) {
        uint32_t v = read(n);
        return (v & (1u << (n - 1))) ? int(v) - (1 << n) : int(v);
    }
};

struct chunk_state {
    uint8_t *out; // whole output (its size is `capacity`)
    uint32_t capacity;
    uint32_t position; // next byte written
    uint32_t end;      // end of this chunk's range
    uint8_t last = 0;
    int count = 0, pressure = 0, width = 0;
};

int back_reference(chunk_state &s, bit_reader &bits) {
    uint32_t length;
    if (!bits.read(1))
        length = 2 + bits.read(1);
    else if (!bits.read(1))
        length = 4 + bits.read(1);
    else if (!bits.read(1))
        length = 6 + bits.read(1);
    else if (!bits.read(1))
        length = 8 + bits.read(3);
    else
        length = 16 + bits.read(5);
    uint32_t distance;
    if (bits.read(1))
        distance = 257 + bits.read(12);
    else if (!bits.read(1))
        distance = 1 + bits.read(8);
    else
        distance = 4353 + bits.read(14);
    if (distance > s.position) return -1;
    uint32_t source = s.position - distance;
    if (source + length - 1 >= s.end || s.position + length > s.capacity) return -1;
    for (uint32_t i = 0; i < length; i++) s.out[s.position++] = s.out[source + i];
    s.last = s.out[s.position - 1];
    s.count -= length == 2 ? 0 : length == 3 ? 1 : 2;
    if (s.count < 0) s.count = 0;
    return 0;
}

// One pass: a back-reference or a group of literals. 0 or -1.
int decode_pass(chunk_state &s, bit_reader &bits) {
    int n = 1;
    if (s.count < 8) {
        if (bits.read(1)) return back_reference(s, bits);
        s.width = 8;
    } else {
        if (!bits.read(1)) {
            if (!bits.read(1)) return back_reference(s, bits);
            int code = !bits.read(1) ? 2 : !bits.read(1) ? 3 : 4 + int(bits.read(2));
            s.width = width_table[s.width][code - 2];
        }
        if (s.width == 8) {
            if (s.pressure >= 20) {
                s.pressure += 8;
                n = 2;
            }
        } else {
            s.pressure += 8;
            n = 5;
        }
    }
    if (s.position + uint32_t(n) > s.capacity) return -1;
    for (int i = 0; i < n; i++) {
        s.last = uint8_t(s.last - bits.read_signed(s.width));
        s.out[s.position++] = s.last;
    }
    if (s.count < 31) s.count++;
    return 0;
}

int decode_chunk(const uint8_t *stream, size_t stream_size, size_t data, uint8_t *out,
                 uint32_t capacity, uint32_t start, uint32_t length) {
    chunk_state s{out, capacity, start, start + length};
    s.last = stream[data + 2];
    out[s.position++] = s.last;
    bit_reader bits{stream, stream_size, (data + 3) * 8};
    while (s.position < s.end) {
        if (decode_pass(s, bits) != 0) return -1;
        s.pressure -= s.pressure / 8;
    }
    return 0;
}

uint32_t data_checksum(const uint8_t *data, uint32_t length) {
    uint32_t x = 0;
    for (uint32_t i = 0; i < length; i += 4) {
        uint8_t word[4] = {};
        memcpy(word, data + i, length - i < 4 ? length - i : 4);
        x ^= be32(word);
    }
    return (x >> 16 ^ x) & 0xFFFF;
}

} // namespace

int unpack_xpk_sqsh(byte_view in, bounded_output &out) {
    if (in.size < 16) return -1;
    const uint8_t *header = in.data;
    uint32_t stream_length = be32(header + 4), unpacked = be32(header + 12);
    if (memcmp(header, "XPKF", 4) != 0 || memcmp(header + 8, "SQSH", 4) != 0) return -1;
    if (stream_length < 9 || stream_length > MAX_LENGTH || unpacked > MAX_LENGTH) return -1;
    // stream[i] is file offset 8 + i; three zero bytes follow the stream.
    std::unique_ptr<uint8_t[]> stream(new (std::nothrow) uint8_t[stream_length + 3]());
    std::unique_ptr<uint8_t[]> result(new (std::nothrow) uint8_t[unpacked + SPARE]());
    if (!stream || !result) return -1;
    memcpy(stream.get(), header + 8, 8);
    if (in.size - 16 < long(stream_length - 8)) return -1;
    memcpy(stream.get() + 8, in.data + 16, stream_length - 8);

    uint32_t total = 0, position = HEADER_SIZE - 8;
    while (total < unpacked) {
        // A stream shorter than the header has no room for the first chunk.
        if (position > stream_length || stream_length - position < 8) return -1;
        const uint8_t *chunk = stream.get() + position;
        uint32_t packed = be16(chunk + 4), length = be16(chunk + 6);
        uint32_t data = position + 8;
        if (packed == 0 || length == 0 || packed > stream_length - data) return -1;
        if (data_checksum(stream.get() + data, packed) != be16(chunk + 2)) break;
        if (chunk[0] == 0) {
            if (packed > unpacked - total) return -1;
            memcpy(result.get() + total, stream.get() + data, packed);
            total += packed;
            position = data + packed; // stored chunks are not padded
        } else if (chunk[0] == 1) {
            if (length > unpacked - total) return -1;
            if (decode_chunk(stream.get(), stream_length + 3, data, result.get(), unpacked + SPARE,
                             total, length) != 0)
                return -1;
            total += length;
            position = data + (packed + 3) / 4 * 4;
            if (position > stream_length) position = stream_length;
        } else {
            break;
        }
    }
    if (total != unpacked) return -1;
    return output_write(out, result.get(), unpacked);
}
