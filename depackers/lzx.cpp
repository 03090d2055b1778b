// SPDX-License-Identifier: MIT
// Amiga LZX archives: the first entry is taken. Its header CRC-32 must
// match, else nothing is written. Pack mode 2 is decoded (LZX: canonical
// Huffman trees over 16-bit big-endian words read least significant bit
// first, a 64 KiB window, one repeat offset); other modes write nothing.
// An entry of a merged group (packed size 0, the group's data after its
// last header) is decoded with the whole group and its own bytes taken.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "depackers/canonical_huffman.h"
#include "depackers/inflate.h"
#include "depackers/unpackers.h"

namespace {

constexpr long ARCHIVE_HEADER = 10, ENTRY_HEADER = 31;
constexpr int MAX_BITS = 16, MAIN = 768, PRE = 20, ALIGNED = 8;

struct bit_reader {
    const uint8_t *data;
    size_t length, at = 0;
    uint32_t acc = 0;
    int n = 0;

    uint32_t byte(size_t i) const { return i < length ? data[i] : 0; }
    uint32_t bits(int k) {
        while (n < k) {
            acc |= (byte(at) << 8 | byte(at + 1)) << n;
            at += 2;
            n += 16;
        }
        uint32_t v = acc & ((1u << k) - 1);
        acc = k < 32 ? acc >> k : 0;
        n -= k;
        return v;
    }
    // Zeros may be read while peeking past the end, not whole words more.
    bool overrun() const { return at > length + 4; }
};

using huffman = canonical_huffman<MAX_BITS, MAIN>;

struct section {
    int first, end, r17, w18, r18, r19;
};

// One section of main-tree lengths, each a mod-17 change of the previous
// block's, with runs of zeros (17, 18) and of one value (19).
bool read_lengths(bit_reader &in, uint8_t *len, const section &s) {
    uint8_t pre_lengths[PRE];
    for (uint8_t &l : pre_lengths) l = uint8_t(in.bits(4));
    huffman pre;
    if (!pre.build(pre_lengths, PRE, true)) return false;
    for (int i = s.first; i < s.end;) {
        int c = pre.decode(in);
        int n = 1;
        uint8_t value = 0;
        if (c < 0) return false;
        if (c <= 16) {
            value = uint8_t((len[i] + 17 - c) % 17);
        } else if (c == 17) {
            n = int(in.bits(4)) + s.r17;
        } else if (c == 18) {
            n = int(in.bits(s.w18)) + s.r18;
        } else {
            n = int(in.bits(1)) + s.r19;
            int c2 = pre.decode(in);
            if (c2 < 0 || c2 > 16) return false;
            value = uint8_t((len[i] + 17 - c2) % 17);
        }
        // A run past the section's end is cut off there.
        for (; n > 0 && i < s.end; n--) len[i++] = value;
    }
    return true;
}

int extra_bits(int slot) {
    return slot < 4 ? 0 : slot / 2 - 1;
}
uint32_t slot_base(int slot) {
    return slot < 4 ? uint32_t(slot) : uint32_t(2 + (slot & 1)) << extra_bits(slot);
}

struct lzx_state {
    uint8_t main_lengths[MAIN] = {};
    huffman main, aligned;
    bool have_main = false;
    uint32_t last_offset = 1;
};

// Reads one block header; the block's output size goes to `size`.
bool block_header(bit_reader &in, lzx_state &s, int &type, uint32_t &size) {
    type = int(in.bits(3));
    if (type < 1 || type > 3 || (type == 1 && !s.have_main)) return false;
    if (type == 3) {
        uint8_t lengths[ALIGNED];
        for (uint8_t &l : lengths) l = uint8_t(in.bits(3));
        if (!s.aligned.build(lengths, ALIGNED, true)) return false;
    }
    size = in.bits(8) << 16;
    size |= in.bits(8) << 8;
    size |= in.bits(8);
    if (type != 1) {
        if (!read_lengths(in, s.main_lengths, {0, 256, 4, 5, 20, 4}) ||
            !read_lengths(in, s.main_lengths, {256, MAIN, 3, 6, 19, 3}) ||
            !s.main.build(s.main_lengths, MAIN, true))
            return false;
        s.have_main = true;
    }
    return true;
}

// Decodes the group's packed data into exactly `total` bytes. The output
// grows as it is decoded, so a header's claim costs no memory by itself.
bool lzx_decode(const uint8_t *data, size_t length, size_t total, std::vector<uint8_t> &out) {
    bit_reader in{data, length};
    auto s = std::make_unique<lzx_state>();
    out.clear();
    size_t pos = 0;
    while (pos < total) {
        int type;
        uint32_t size;
        if (!block_header(in, *s, type, size) || in.overrun()) return false;
        size_t end = pos + size < total ? pos + size : total;
        while (pos < end) {
            int sym = s->main.decode(in);
            if (sym < 0 || in.overrun()) return false;
            if (sym < 256) {
                out.push_back(uint8_t(sym));
                pos++;
                continue;
            }
            int pslot = (sym - 256) & 31, lslot = (sym - 256) >> 5;
            uint32_t dist;
            if (pslot == 0) {
                dist = s->last_offset;
            } else if (type == 3 && extra_bits(pslot) >= 3) {
                dist = slot_base(pslot) + (in.bits(extra_bits(pslot) - 3) << 3);
                int a = s->aligned.decode(in);
                if (a < 0) return false;
                dist += uint32_t(a);
            } else {
                dist = slot_base(pslot) + in.bits(extra_bits(pslot));
            }
            s->last_offset = dist;
            size_t n = slot_base(lslot) + 3 + in.bits(extra_bits(lslot));
            // Nothing before the group's first byte; no match across a block.
            if (dist > pos || n > end - pos) return false;
            for (; n > 0; n--, pos++) out.push_back(out[pos - dist]);
        }
    }
    return true;
}

struct entry {
    uint32_t unpacked, packed, data_crc;
    uint8_t mode;
    std::string name;
    long data; // offset of the data after the header, name and comment
};

// The entry header at `at`; `crc_ok` says whether its CRC-32 matches.
bool read_entry(byte_view in, long at, entry &e, bool &crc_ok) {
    if (in.needs(at + ENTRY_HEADER)) return false;
    const uint8_t *h = in.data + at;
    long name_length = h[30], comment_length = h[14];
    e.data = at + ENTRY_HEADER + name_length + comment_length;
    if (in.needs(e.data)) return false;
    e.unpacked = le32(h + 2);
    e.packed = le32(h + 6);
    e.mode = h[11];
    e.data_crc = le32(h + 22);
    e.name.assign(reinterpret_cast<const char *>(h + ENTRY_HEADER), size_t(name_length));
    uint8_t copy[ENTRY_HEADER];
    memcpy(copy, h, ENTRY_HEADER);
    memset(copy + 26, 0, 4);
    std::vector<uint8_t> covered(copy, copy + ENTRY_HEADER);
    covered.insert(covered.end(), h + ENTRY_HEADER, in.data + e.data);
    crc_ok = crc32_of(covered.data(), covered.size()) == le32(h + 26);
    return true;
}

} // namespace

int unpack_lzx(byte_view in, bounded_output &out) {
    if (!in.tag(0, "LZX")) return -1;
    entry first;
    bool crc_ok;
    if (!read_entry(in, ARCHIVE_HEADER, first, crc_ok)) return -1;
    if (!crc_ok || first.mode != 2 || member_excluded(first.name.c_str())) return 0;
    // A merged group: the data follows the last header of the group.
    uint64_t total = first.unpacked;
    entry last = first;
    while (last.packed == 0) {
        bool ok;
        if (!read_entry(in, last.data, last, ok) || !ok) return -1;
        total += last.unpacked;
        if (total > out.limit) return -1;
    }
    if (last.mode != 2) return 0; // the group's mode is its last header's
    if (total > out.limit || last.packed > uint64_t(in.size - last.data)) return -1;
    std::vector<uint8_t> unpacked;
    if (!lzx_decode(in.data + last.data, last.packed, size_t(total), unpacked)) return -1;
    if (crc32_of(unpacked.data(), first.unpacked) != first.data_crc) return -1;
    return output_write(out, unpacked.data(), first.unpacked);
}
