// SPDX-License-Identifier: MIT
// Our own bzip2 decoder, for builds without libbz2 (the Windows plug-in):
// one stream of blocks, each Huffman-coded MTF and run values undone, the
// Burrows-Wheeler transform inverted and the initial runs expanded, with
// the block and stream CRCs checked. Output goes through the capped writer
// a block at a time. Randomised blocks (a long-obsolete encoder option)
// are refused.
#include "depackers/bzip2_decoder.h"

#include <cstring>
#include <vector>

#include "depackers/canonical_huffman.h"

namespace {

// Decodes a stream one block at a time, with the bit position, the `tt` array and the combined CRC
// carried through the main loop. read_block leaves one byte in each `tt` entry; finish_block adds
// links to those same entries and follows them to get the plain bytes and their CRC. A block is
// written only once its CRC matches, but earlier blocks are already out when a later one fails.
constexpr int MAX_GROUPS = 6, MAX_ALPHA = 258, MAX_CODE = 20, GROUP_SIZE = 50;

struct msb_reader {
    const uint8_t *data;
    size_t length;
    uint64_t bit = 0;
    bool overrun = false;

    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, bit++) {
            size_t at = size_t(bit >> 3);
            // Past the end the result is 0 and `overrun` stays set, so callers can read several
            // fields and test the flag once, before they rely on the values.
            if (at >= length) {
                overrun = true;
                return 0;
            }
            v = v << 1 | (data[at] >> (7 - (bit & 7)) & 1);
        }
        return v;
    }
};

// bzip2's CRC-32: polynomial 0x04C11DB7, most significant bit first.
struct crc_table {
    uint32_t t[256];
    crc_table() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; k++) c = c & 0x80000000 ? (c << 1) ^ 0x04C11DB7 : c << 1;
            t[i] = c;
        }
    }
};
const crc_table crc;

using huffman = canonical_huffman<MAX_CODE, MAX_ALPHA>;

// Decodes one block's symbols into `tt` (the BWT output, before
// inversion). False on corrupt data.
bool read_block(msb_reader &in, size_t max_block, std::vector<uint32_t> &tt, uint32_t &orig) {
    if (in.bits(1)) return false; // randomised
    orig = in.bits(24);
    uint32_t used_groups = in.bits(16);
    uint8_t seq[256];
    int in_use = 0;
    for (int g = 0; g < 16; g++)
        if (used_groups & (0x8000 >> g)) {
            uint32_t bits = in.bits(16);
            for (int b = 0; b < 16; b++)
                if (bits & (0x8000 >> b)) seq[in_use++] = uint8_t(g * 16 + b);
        }
    if (in_use == 0) return false;
    // Two run symbols, positions 1 to in_use - 1 and the end symbol: with 3 bytes in use, 0 and 1
    // are runs, 2 and 3 are positions 1 and 2, and 4 ends the block.
    int alpha = in_use + 2;
    int groups = int(in.bits(3));
    uint32_t selectors = in.bits(15);
    if (groups < 2 || groups > MAX_GROUPS || selectors == 0 || in.overrun) return false;
    std::vector<uint8_t> selector(selectors);
    uint8_t mtf_groups[MAX_GROUPS] = {0, 1, 2, 3, 4, 5};
    for (uint32_t i = 0; i < selectors; i++) {
        int j = 0;
        // Selectors are move-to-front positions in unary. Keeping j below `groups` means only
        // tables that get built below can be selected.
        while (in.bits(1)) {
            if (++j >= groups || in.overrun) return false;
        }
        uint8_t v = mtf_groups[j];
        for (; j > 0; j--) mtf_groups[j] = mtf_groups[j - 1];
        selector[i] = mtf_groups[0] = v;
    }
    huffman tables[MAX_GROUPS];
    for (int t = 0; t < groups; t++) {
        uint8_t lengths[MAX_ALPHA];
        int current = int(in.bits(5));
        for (int s = 0; s < alpha; s++) {
            for (;;) {
                // Lengths are coded as steps from the previous symbol's length. Testing before
                // every step keeps them in 1 to MAX_CODE, the range `count` in the Huffman table
                // can be indexed with.
                if (current < 1 || current > MAX_CODE || in.overrun) return false;
                if (!in.bits(1)) break;
                current += in.bits(1) ? -1 : 1;
            }
            lengths[s] = uint8_t(current);
        }
        tables[t].build(lengths, alpha, false);
    }
    // Symbols: run lengths of the MTF front (RUNA, RUNB), MTF positions,
    // then the end of the block.
    uint8_t mtf[256];
    for (int i = 0; i < 256; i++) mtf[i] = uint8_t(i);
    tt.clear();
    uint64_t run = 0, weight = 1;
    size_t selector_index = 0;
    int left_in_group = 0;
    const huffman *table = nullptr;
    for (;;) {
        if (left_in_group == 0) {
            // Each selector covers 50 symbols, so the selector count also bounds this loop.
            if (selector_index >= selectors) return false;
            table = &tables[selector[selector_index++]];
            left_in_group = GROUP_SIZE;
        }
        left_in_group--;
        int sym = table->decode(in);
        if (sym < 0 || in.overrun) return false;
        if (sym <= 1) {
            // Run digits have weights 1, 2, 4 and so on, and symbol 1 counts double: symbols 0
            // then 1 give 1 + 4 = 5. Stopping once the weight passes the block size keeps the
            // shifts from overflowing.
            if (weight > max_block) return false;
            run += weight << sym;
            weight <<= 1;
            if (run > max_block) return false;
            continue;
        }
        // A run ends at the first other symbol, so it is flushed before the end test; otherwise a
        // run closing the block would be lost.
        if (run > 0) {
            if (tt.size() + run > max_block) return false;
            tt.insert(tt.end(), size_t(run), seq[mtf[0]]);
            run = 0;
            weight = 1;
        }
        if (sym == alpha - 1) break;
        // Position 0 is expressed by runs alone, so symbol 2 means position 1.
        int pos = sym - 1;
        if (pos >= in_use) return false;
        uint8_t v = mtf[pos];
        memmove(mtf + 1, mtf, size_t(pos));
        mtf[0] = v;
        if (tt.size() >= max_block) return false;
        tt.push_back(seq[v]);
    }
    // finish_block uses `orig` as an index without testing it again.
    return !tt.empty() && orig < tt.size();
}

// Inverts the transform and undoes the initial runs (4 equal bytes and a
// count), appending to `out`; the block CRC comes back in `block_crc`.
bool finish_block(std::vector<uint32_t> &tt, uint32_t orig, std::vector<uint8_t> &out,
                  size_t max_out, uint32_t &block_crc) {
    uint32_t counts[256] = {};
    for (uint32_t &v : tt) counts[v & 0xFF]++;
    uint32_t sum = 0;
    for (uint32_t &c : counts) {
        // Turns each count into the index where that byte value starts in sorted order.
        uint32_t n = c;
        c = sum;
        sum += n;
    }
    // The low 8 bits keep the byte and the upper 24 take the link, which fits as a block has at
    // most 900000 entries. For bytes b, a: entry 1 links to 0 and entry 0 to 1.
    for (size_t i = 0; i < tt.size(); i++) tt[counts[tt[i] & 0xFF]++] |= uint32_t(i) << 8;
    uint32_t c = 0xFFFFFFFF;
    auto put = [&](uint8_t b) {
        if (out.size() >= max_out) return false;
        out.push_back(b);
        c = (c << 8) ^ crc.t[(c >> 24) ^ b];
        return true;
    };
    uint32_t pos = tt[orig] >> 8;
    int same = 0, last = -1;
    for (size_t i = 0; i < tt.size(); i++) {
        uint8_t b = uint8_t(tt[pos] & 0xFF);
        pos = tt[pos] >> 8;
        // The byte after four equal ones is a repeat count from 0 to 255, not data: four a's and a
        // 3 give seven. Resetting `last` makes an equal byte that follows start a new run.
        if (same == 4) {
            for (int k = 0; k < b; k++)
                if (!put(uint8_t(last))) return false;
            same = 0;
            last = -1;
            continue;
        }
        if (b == last) {
            same++;
        } else {
            same = 1;
            last = b;
        }
        if (!put(b)) return false;
    }
    block_crc = ~c;
    return true;
}

} // namespace

int bzip2_decode(const uint8_t *data, size_t length, bounded_output &out) {
    if (length < 4 || memcmp(data, "BZh", 3) != 0 || data[3] < '1' || data[3] > '9') return -1;
    size_t max_block = size_t(data[3] - '0') * 100000;
    msb_reader in{data + 4, length - 4};
    std::vector<uint32_t> tt;
    std::vector<uint8_t> block;
    uint32_t combined = 0;
    for (;;) {
        uint64_t magic = uint64_t(in.bits(24)) << 24 | in.bits(24);
        uint32_t stored = in.bits(32);
        if (in.overrun) return -1;
        // A stream without blocks passes if its stored CRC is 0.
        if (magic == 0x177245385090ULL) return stored == combined ? 0 : -1;
        if (magic != 0x314159265359ULL) return -1;
        uint32_t orig, block_crc;
        if (!read_block(in, max_block, tt, orig)) return -1;
        block.clear();
        // Limits the block while it expands in memory, as every 5 bytes can grow to 259, before
        // output_write gets to test the cap.
        uint64_t room = out.limit - out.position;
        if (!finish_block(tt, orig, block, size_t(room < SIZE_MAX ? room : SIZE_MAX), block_crc))
            return -1;
        if (block_crc != stored) return -1;
        // The rotation makes the stream CRC depend on the order of the blocks.
        combined = (combined << 1 | combined >> 31) ^ block_crc;
        if (output_write(out, block.data(), block.size()) != 0) return -1;
    }
}
