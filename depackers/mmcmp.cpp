// SPDX-License-Identifier: MIT
// MMCMP ("ziRCONia"), a module compressor that stores the file as blocks of
// sub-blocks, each placed at its own output offset. Compressed blocks use an
// adaptive-width bit code tuned for 8- or 16-bit sample data, optionally
// delta-coded. A stream that ends inside packed data reads as 0xFF bytes,
// which the code turns into an end-of-block mark.
#include <cstring>
#include <vector>

#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

constexpr uint16_t BLOCK_COMPRESSED = 0x0001;
constexpr uint16_t BLOCK_DELTA = 0x0002;
constexpr uint16_t BLOCK_16BIT = 0x0004;
constexpr uint16_t BLOCK_ABS16 = 0x0200;

// Escape thresholds and extra bits by current width.
constexpr uint32_t threshold16[16] = {0x1,   0x3,   0x7,   0xF,   0x1E,   0x3C,   0x78,   0xF0,
                                      0x1F0, 0x3F0, 0x7F0, 0xFF0, 0x1FF0, 0x3FF0, 0x7FF0, 0xFFF0};
constexpr int extra16[16] = {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t threshold8[8] = {0x1, 0x3, 0x7, 0xF, 0x1E, 0x3C, 0x78, 0xF8};
constexpr int extra8[8] = {3, 3, 3, 3, 2, 1, 0, 0};

// Past the end of the file the coder sees 0xFF bytes, which end a block
// within a few codes; this much padding means something is wrong.
constexpr int MAX_PADDING_BYTES = 4096;

struct block_header {
    uint32_t unpacked_size, packed_size;
    uint16_t sub_blocks, flags, table_bytes, width;
};

struct sub_block {
    uint32_t offset, length;
};

// Reads through the file with a position; a short read fails.
struct input {
    byte_view file;
    long position;

    bool read(void *buffer, long length) {
        if (position < 0 || length > file.size - position) return false;
        file.copy(position, buffer, length);
        position += length;
        return true;
    }
    bool seek(uint32_t offset) {
        if (offset > uint32_t(file.size)) return false;
        position = long(offset);
        return true;
    }
};

// Least significant bit first, refilled a byte at a time below 24 bits.
struct bit_reader {
    byte_view in;
    long next;
    uint32_t accumulator = 0;
    int bits = 0;
    int padding = 0;

    uint32_t read(int n) {
        if (n == 0) return 0;
        while (bits < 24) {
            uint32_t c = 0xFF;
            if (next < in.size)
                c = in.data[next++];
            else
                padding++;
            accumulator |= uint32_t(c) << bits;
            bits += 8;
        }
        uint32_t v = accumulator & ((1u << n) - 1);
        accumulator >>= n;
        bits -= n;
        return v;
    }
    bool exhausted() const { return padding > MAX_PADDING_BYTES; }
};

int sign_decode(uint32_t v) {
    return (v & 1) ? -int((v + 1) >> 1) : int(v >> 1);
}

// 1: end-of-block mark seen, 0: sub-blocks filled, -1: write failed.
int decode16(bit_reader &br, bounded_output &out, const block_header &b,
             const std::vector<sub_block> &subs) {
    uint32_t w = b.width;
    uint32_t sum = 0;
    for (const sub_block &s : subs) {
        if (output_seek(out, s.offset) != 0) return -1;
        for (uint32_t i = 0; i < s.length / 2;) {
            if (br.exhausted()) return 1;
            uint32_t v = br.read(int(w) + 1);
            if (v >= threshold16[w]) {
                uint32_t x = br.read(extra16[w]) + ((v - threshold16[w]) << extra16[w]);
                if (x != w) {
                    w = x & 15;
                    continue;
                }
                v = br.read(4);
                if (v == 15) {
                    if (br.read(1)) return 1;
                    v = 0xFFFF;
                } else {
                    v += 0xFFF0;
                }
            }
            int d = sign_decode(v);
            uint16_t value;
            if (b.flags & BLOCK_DELTA) {
                sum = (sum + uint32_t(d)) & 0xFFFF;
                value = uint16_t(sum);
            } else {
                value = uint16_t((b.flags & BLOCK_ABS16) ? d : d - 0x8000);
            }
            if (output_write16l(out, value) != 0) return -1;
            i++;
        }
    }
    return 0;
}

int decode8(bit_reader &br, bounded_output &out, const block_header &b, const uint8_t *table,
            const std::vector<sub_block> &subs) {
    uint32_t w = b.width;
    uint8_t sum = 0;
    for (const sub_block &s : subs) {
        if (output_seek(out, s.offset) != 0) return -1;
        for (uint32_t i = 0; i < s.length;) {
            if (br.exhausted()) return 1;
            uint32_t v = br.read(int(w) + 1);
            if (v >= threshold8[w]) {
                uint32_t x = br.read(extra8[w]) + ((v - threshold8[w]) << extra8[w]);
                if (x != w) {
                    w = x & 7;
                    continue;
                }
                v = br.read(3);
                if (v == 7) {
                    if (br.read(1)) return 1;
                    v = 255;
                } else {
                    v += 248;
                }
            }
            uint8_t byte = table[v];
            if (b.flags & BLOCK_DELTA) byte = sum = uint8_t(sum + byte);
            if (output_write8(out, byte) != 0) return -1;
            i++;
        }
    }
    return 0;
}

// Stored sub-blocks follow the sub-block list directly; a short input ends
// the copy of that sub-block only.
int copy_stored(input &in, bounded_output &out, const std::vector<sub_block> &subs) {
    for (const sub_block &s : subs) {
        if (output_seek(out, s.offset) != 0) return -1;
        long left = in.file.size - in.position;
        long n = long(s.length) < left ? long(s.length) : left;
        if (n > 0 && output_write(out, in.file.data + in.position, size_t(n)) != 0) return -1;
        if (n > 0) in.position += n;
    }
    return 0;
}

bool read_block_header(input &in, block_header &b) {
    uint8_t raw[20];
    if (!in.read(raw, sizeof raw)) return false;
    b = {le32(raw),
         le32(raw + 4),
         uint16_t(le16(raw + 12)),
         uint16_t(le16(raw + 14)),
         uint16_t(le16(raw + 16)),
         uint16_t(le16(raw + 18))};
    if (b.unpacked_size < 1 || b.packed_size < 1 || b.sub_blocks < 1) return false;
    if (b.table_bytes >= b.packed_size) return false;
    if (b.flags & BLOCK_COMPRESSED) return b.width < ((b.flags & BLOCK_16BIT) ? 16 : 8);
    return true;
}

// Limits on the work a file can ask for. Each sub-block entry of a real file
// is stored once, so the entries read can never outnumber the file's bytes
// / 8; the lengths together cannot pass the output cap. Blocks that repeat
// or overlap therefore cannot make the work grow beyond the file's size.
// No sub-block starts beyond `reach`, what the whole file could unpack to at
// the methods' highest ratio (one bit per 16-bit value), so a far offset
// cannot make a large (sparse) output out of a small file; the output then
// stays within twice that.
struct work_budget {
    uint64_t entries;
    uint64_t bytes;
    uint64_t reach;
};
constexpr uint64_t MAX_RATIO = 16;

bool read_sub_blocks(input &in, uint16_t count, std::vector<sub_block> &subs, work_budget &budget) {
    subs.clear();
    for (int i = 0; i < count; i++) {
        uint8_t raw[8];
        if (budget.entries == 0 || !in.read(raw, sizeof raw)) return false;
        budget.entries--;
        sub_block s = {le32(raw), le32(raw + 4)};
        if (s.offset > 0x7FFFFFFF || s.length > 0x7FFFFFFF || s.length > budget.bytes) return false;
        if (s.offset > budget.reach) return false;
        budget.bytes -= s.length;
        subs.push_back(s);
    }
    return true;
}

int unpack_block(input &in, bounded_output &out, uint32_t offset, work_budget &budget) {
    block_header b;
    std::vector<sub_block> subs;
    if (!in.seek(offset) || !read_block_header(in, b)) return -1;
    if (!read_sub_blocks(in, b.sub_blocks, subs, budget)) return -1;
    long list_end = in.position;
    if (!(b.flags & BLOCK_COMPRESSED)) return copy_stored(in, out, subs);
    uint8_t table[256];
    bool sixteen = b.flags & BLOCK_16BIT;
    if (!sixteen && !in.read(table, sizeof table)) return -1;
    bit_reader br{in.file, list_end + long(b.table_bytes)};
    int r = sixteen ? decode16(br, out, b, subs) : decode8(br, out, b, table, subs);
    return r < 0 ? -1 : 0;
}

} // namespace

int unpack_mmcmp(byte_view file, bounded_output &out) {
    input in{file, 0};
    uint8_t raw[24];
    if (!in.read(raw, sizeof raw)) return -1;
    if (memcmp(raw, "ziRCONia", 8) != 0 || le16(raw + 8) < 14) return -1;
    uint32_t blocks = le16(raw + 12);
    uint32_t table_offset = le32(raw + 18);
    if (blocks == 0 || !in.seek(table_offset)) return -1;
    std::vector<uint32_t> offsets(blocks);
    for (uint32_t &o : offsets) {
        uint8_t entry[4];
        if (!in.read(entry, 4)) return -1;
        o = le32(entry);
    }
    work_budget budget = {uint64_t(file.size) / 8, out.limit, uint64_t(file.size) * MAX_RATIO};
    for (uint32_t o : offsets)
        if (unpack_block(in, out, o, budget) != 0) return -1;
    return 0;
}
