// SPDX-License-Identifier: MIT
// PowerPacker ("PP20"), the Amiga cruncher. The packed bit stream is read
// from the end of the file backwards and the output is built from its end
// towards its start: literal runs and back-references into the bytes already
// written (which lie above the write position).
#include <cstring>
#include <memory>

#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

// The 24-bit length field allows 16 MiB; the packed file is never larger.
constexpr long LARGEST_INPUT = 32L << 20;

struct backward_bits {
    const uint8_t *start; // first byte of the packed stream
    const uint8_t *next;  // one past the next byte to take
    uint32_t buffer = 0;
    int held = 0;
    bool failed = false;

    bool load() {
        if (next == start) return failed = true, false;
        buffer |= uint32_t(*--next) << held;
        held += 8;
        return true;
    }
    // n bits, the first one taken becoming the highest bit of the value.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            if (held == 0 && !load()) return 0;
            v = v << 1 | (buffer & 1);
            buffer >>= 1;
            held--;
        }
        return v;
    }
};

// Decodes into out[0..length), last byte first. 0 or -1.
int decode(backward_bits &bits, const uint8_t efficiency[4], int skip, uint8_t *out,
           uint32_t length) {
    // The first `skip` bits are padding (dropped a byte at a time, so a
    // large count cannot overflow the bit buffer).
    while (skip > 0) {
        if (bits.held == 0 && !bits.load()) return -1;
        int n = skip < bits.held ? skip : bits.held;
        bits.buffer >>= n;
        bits.held -= n;
        skip -= n;
    }
    uint32_t w = length; // lowest position written so far
    while (w > 0) {
        if (bits.read(1) == 0) {
            uint32_t count = 1, step;
            do {
                step = bits.read(2);
                count += step;
            } while (step == 3 && !bits.failed);
            if (count > w) return -1;
            while (count--) out[--w] = uint8_t(bits.read(8));
            if (bits.failed) return -1;
            if (w == 0) break;
        }
        uint32_t x = bits.read(2);
        int offset_bits = efficiency[x];
        uint32_t run = x + 2;
        if (x == 3 && bits.read(1) == 0) offset_bits = 7;
        uint32_t offset = bits.read(offset_bits);
        if (x == 3) {
            uint32_t step;
            do {
                step = bits.read(3);
                run += step;
            } while (step == 7 && !bits.failed);
        }
        if (bits.failed || offset >= length - w || run > w) return -1;
        for (; run > 0; run--, w--) out[w - 1] = out[w + offset];
    }
    return 0;
}

} // namespace

int unpack_powerpacker(byte_view in, bounded_output &out) {
    long size = in.size;
    if (size < 0 || size % 2 != 0 || size > LARGEST_INPUT) return -1;
    const uint8_t *file = in.data;
    if (size < 16 || size % 4 != 0 || memcmp(file, "PP20", 4) != 0) return -1;
    const uint8_t *efficiency = file + 4;
    for (int i = 0; i < 4; i++)
        if (efficiency[i] < 9 || efficiency[i] > 15) return -1;
    const uint8_t *tail = file + size - 4;
    uint32_t length = be24(tail);
    if (length == 0 || length > out.limit) return -1;
    std::unique_ptr<uint8_t[]> unpacked(new (std::nothrow) uint8_t[length]);
    if (!unpacked) return -1;
    backward_bits bits{file + 8, file + size - 4};
    if (decode(bits, efficiency, tail[3], unpacked.get(), length) != 0) return -1;
    return output_write(out, unpacked.get(), length);
}
