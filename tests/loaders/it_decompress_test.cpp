// SPDX-License-Identifier: MIT
// Compressed Impulse Tracker samples: hand-built blocks with known output.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "fixtures/it_writer.h"
#include "loaders/it_decompress.h"

namespace {

using bytes = std::vector<uint8_t>;
using handle_ptr = std::unique_ptr<data_handle, handle_closer>;

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

handle_ptr memory_handle(const bytes &data) {
    return handle_ptr(handle_open_memory(data.data(), int(data.size())));
}

// The same bytes behind a stream handle, to compare the two sources.
handle_ptr file_handle(const bytes &data) {
    FILE *f = tmpfile();
    if (!f) return nullptr;
    fwrite(data.data(), 1, data.size(), f);
    rewind(f);
    return handle_ptr(handle_open_stream(f));
}

struct result8 {
    int rc;
    std::vector<int8_t> frames;
};

result8 decode8(data_handle *h, int count, bool dd) {
    result8 r{0, std::vector<int8_t>(count)};
    r.rc = decode_it_sample_8(h, r.frames.data(), count, dd);
    return r;
}

struct result16 {
    int rc;
    std::vector<int16_t> frames;
};

result16 decode16(data_handle *h, int count, bool dd) {
    result16 r{0, std::vector<int16_t>(count)};
    r.rc = decode_it_sample_16(h, r.frames.data(), count, dd);
    return r;
}

std::vector<int8_t> frames8(std::initializer_list<int> v) {
    return std::vector<int8_t>(v.begin(), v.end());
}

std::vector<int16_t> frames16(std::initializer_list<int> v) {
    return std::vector<int16_t>(v.begin(), v.end());
}

TEST(ItDecompress, SingleAndDoubleDeltaIntegrate) {
    it_bit_writer w;
    for (int i = 0; i < 3; i++) w.put(1, 9);
    bytes block = w.finish();
    auto h = memory_handle(block);
    auto single = decode8(h.get(), 3, false);
    EXPECT_EQ(single.rc, 0);
    EXPECT_EQ(single.frames, frames8({1, 2, 3}));
    h = memory_handle(block);
    auto twice = decode8(h.get(), 3, true);
    EXPECT_EQ(twice.rc, 0);
    EXPECT_EQ(twice.frames, frames8({1, 3, 6}));
}

// Width changes of the 8-bit decoder. Each stream starts at width 9; the
// expected frames are running sums of the differences.
TEST(ItDecompress, EightBitWidthChanges) {
    struct step {
        uint32_t value;
        int bits;
    };
    struct case_t {
        const char *what;
        std::vector<step> steps;
        std::vector<int8_t> expected;
    };
    const case_t cases[] = {
        {"9-bit escape 0x104 selects width 5; 5-bit values are signed",
         {{0x104, 9}, {3, 5}, {0x1F, 5}, {0x11, 5}},
         frames8({3, 2, -13})},
        {"width 3, escape 4 then 1: d = 2 is below 3, so width 2",
         {{0x102, 9}, {4, 3}, {1, 3}, {1, 2}, {3, 2}},
         frames8({1, 0})},
        {"width 3, escape 4 then 2: d = 3 is not below 3, so width 4",
         {{0x102, 9}, {4, 3}, {2, 3}, {7, 4}, {0xF, 4}},
         frames8({7, 6})},
        {"width 1: the value 1 is the escape, 0 a zero difference",
         {{0x100, 9}, {0, 1}, {1, 1}, {7, 3}, {5, 9}},
         frames8({0, 5})},
        {"width 8: band 124..131 escapes; 123 and 132 are differences",
         {{0x107, 9}, {123, 8}, {132, 8}, {124, 8}, {0, 1}},
         frames8({123, -1, -1})},
        {"width 8, escape 131 goes back to width 9",
         {{0x107, 9}, {131, 8}, {0xFF, 9}, {2, 9}},
         frames8({-1, 1})},
        {"width 7: band 60..67, escape 62 selects width 3 (d = 3 is below 7)",
         {{0x106, 9}, {0x7F, 7}, {62, 7}, {3, 3}},
         frames8({-1, 2})},
        {"width 7: 59 and 68 are differences (68 is negative at 7 bits)",
         {{0x106, 9}, {59, 7}, {68, 7}},
         frames8({59, -1})},
        {"9-bit differences wrap the 8-bit integrator", {{0x7F, 9}, {0x7F, 9}}, frames8({127, -2})},
    };
    for (const case_t &c : cases) {
        it_bit_writer w;
        for (const step &s : c.steps) w.put(s.value, s.bits);
        bytes block = w.finish();
        auto h = memory_handle(block);
        auto r = decode8(h.get(), int(c.expected.size()), false);
        EXPECT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.frames, c.expected) << c.what;
    }
}

TEST(ItDecompress, SixteenBitWidthChanges) {
    it_bit_writer w;
    w.put(0x1234, 17);           // difference at the start width
    w.put(0x10000 + 3, 17);      // escape: width 4
    w.put(0xF, 4);               // -1
    w.put(0x8, 4);               // escape at width 4: read 4 bits
    w.put(15, 4);                // d = 16: not below 4, width 17
    w.put(0x1FFFF - 0xFFFF, 17); // 0x10000 is an escape: width 1
    w.put(0, 1);                 // zero difference at width 1
    w.put(1, 1);                 // escape at width 1
    w.put(15, 4);                // d = 16, width 17
    w.put(0x10000 + 15, 17);     // width 16
    w.put(0x7FF7, 16);           // just below the band: a difference
    w.put(0x7FF8 + 8, 16);       // band 0x7FF8..0x8007: d = 9, width 9
    w.put(0x1FF, 9);             // 9-bit -1 (sign-extended below 16 bits)
    bytes block = w.finish();
    auto h = memory_handle(block);
    auto r = decode16(h.get(), 5, false);
    EXPECT_EQ(r.rc, 0);
    const int first = 0x1234, second = first - 1;
    const int third = second, fourth = int16_t(third + 0x7FF7);
    EXPECT_EQ(r.frames, frames16({first, second, third, fourth, fourth - 1}));
}

TEST(ItDecompress, SixteenBitDoubleDeltaWraps) {
    it_bit_writer w;
    w.put(0x7000, 17);
    w.put(0x7000, 17);
    bytes block = w.finish();
    auto h = memory_handle(block);
    auto r = decode16(h.get(), 2, true);
    EXPECT_EQ(r.rc, 0);
    // d1: 0x7000, 0xE000; d2: 0x7000, 0x5000 after wrapping at 16 bits
    EXPECT_EQ(r.frames, frames16({0x7000, 0x5000}));
}

// A block holds 0x8000 8-bit frames; the next block has its own byte count,
// drops the partly used byte and restarts the width and the integrators.
TEST(ItDecompress, EightBitSecondBlockStartsFresh) {
    it_bit_writer first;
    first.put(0x101, 9); // width 2
    for (int i = 0; i < IT_BLOCK_FRAMES_8 - 1; i++) first.put(1, 2);
    first.put(0, 2); // the integrator ends at 0x7FFF, -1 as a byte
    first.put(1, 3); // stray bits after the last frame
    it_bit_writer second;
    second.put(5, 9);
    bytes data = concat({first.finish(), second.finish()});
    for (bool from_file : {false, true}) {
        auto h = from_file ? file_handle(data) : memory_handle(data);
        ASSERT_TRUE(h);
        auto r = decode8(h.get(), IT_BLOCK_FRAMES_8 + 1, false);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.frames[0], 1);
        EXPECT_EQ(r.frames[IT_BLOCK_FRAMES_8 - 1], -1);
        EXPECT_EQ(r.frames[IT_BLOCK_FRAMES_8], 5);
    }
}

TEST(ItDecompress, SixteenBitBlocksHoldFewerFrames) {
    it_bit_writer first;
    first.put(0x10000 + 1, 17); // width 2
    for (int i = 0; i < IT_BLOCK_FRAMES_16; i++) first.put(1, 2);
    it_bit_writer second;
    second.put(0xFFFF, 17);
    bytes data = concat({first.finish(), second.finish()});
    auto h = memory_handle(data);
    auto r = decode16(h.get(), IT_BLOCK_FRAMES_16 + 1, false);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.frames[IT_BLOCK_FRAMES_16 - 1], IT_BLOCK_FRAMES_16);
    EXPECT_EQ(r.frames[IT_BLOCK_FRAMES_16], -1);
}

// A block's stated byte count is only where a damaged block's successor
// starts: a stream reads on past a count that is too small (here the count
// ends on a byte boundary two bits short of the ninth code), and after a
// count that is too large the next block head follows the last used byte.
TEST(ItDecompress, StatedByteCountsDoNotBoundTheBits) {
    it_bit_writer w;
    for (int i = 0; i < 10; i++) w.put(1, 9);
    bytes short_count = w.finish();
    short_count[0] = 10;
    it_bit_writer first;
    first.put(0x101, 9); // width 2
    for (int i = 0; i < IT_BLOCK_FRAMES_8; i++) first.put(1, 2);
    bytes long_count = first.finish();
    long_count[0] = static_cast<uint8_t>(long_count[0] + 3);
    it_bit_writer second;
    second.put(5, 9);
    long_count = concat({long_count, second.finish(), bytes(3, 0xFF)});
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        auto h = from_file ? file_handle(short_count) : memory_handle(short_count);
        ASSERT_TRUE(h);
        auto r = decode8(h.get(), 10, false);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.frames, frames8({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

        h = from_file ? file_handle(long_count) : memory_handle(long_count);
        ASSERT_TRUE(h);
        r = decode8(h.get(), IT_BLOCK_FRAMES_8 + 1, false);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.frames[IT_BLOCK_FRAMES_8 - 1], 0);
        EXPECT_EQ(r.frames[IT_BLOCK_FRAMES_8], 5);
    }
}

// Data that ends early keeps what was decoded; data that ends exactly after
// the last frame decodes completely. Both hold for memory and for files.
TEST(ItDecompress, EndOfDataIsTheSameForMemoryAndFiles) {
    it_bit_writer w;
    for (int i = 0; i < 8; i++) w.put(1, 9); // exactly 9 bytes
    bytes exact = w.finish();
    ASSERT_EQ(exact.size(), 2u + 9u);
    bytes cut(exact.begin(), exact.end() - 2); // 6 whole frames survive
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        auto h = from_file ? file_handle(exact) : memory_handle(exact);
        ASSERT_TRUE(h);
        auto full = decode8(h.get(), 8, false);
        EXPECT_EQ(full.rc, 0);
        EXPECT_EQ(full.frames, frames8({1, 2, 3, 4, 5, 6, 7, 8}));

        h = from_file ? file_handle(cut) : memory_handle(cut);
        ASSERT_TRUE(h);
        auto part = decode8(h.get(), 8, false);
        EXPECT_LT(part.rc, 0);
        EXPECT_EQ(part.frames, frames8({1, 2, 3, 4, 5, 6, 0, 0}));

        h = from_file ? file_handle(exact) : memory_handle(exact);
        auto more = decode8(h.get(), 9, false);
        EXPECT_LT(more.rc, 0);
        EXPECT_EQ(more.frames[7], 8);
        EXPECT_EQ(more.frames[8], 0);
    }
    bytes only_count = {4, 0};
    auto h = memory_handle(only_count);
    EXPECT_LT(decode16(h.get(), 4, false).rc, 0);
}

// An escape to width 0 or beyond the widest code silences the rest of its
// block; the next block is found through the stored byte count.
TEST(ItDecompress, ImpossibleWidthEndsTheBlock) {
    struct case_t {
        uint32_t escape;
        int bits;
        bool sixteen;
    };
    const case_t cases[] = {
        {0x10A, 9, false}, {0x1FF, 9, false}, {0x1FFFF, 17, true}, {0x10011, 17, true}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.escape);
        const int block = c.sixteen ? IT_BLOCK_FRAMES_16 : IT_BLOCK_FRAMES_8;
        it_bit_writer first;
        first.put(3, c.bits);
        first.put(c.escape, c.bits);
        for (int i = 0; i < 20; i++) first.put(0x5A5A, c.bits); // unreadable rest
        it_bit_writer second;
        second.put(7, c.bits);
        bytes data = concat({first.finish(), second.finish()});
        auto h = memory_handle(data);
        if (c.sixteen) {
            auto r = decode16(h.get(), block + 1, false);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.frames[0], 3);
            EXPECT_EQ(r.frames[1], 0);
            EXPECT_EQ(r.frames[block - 1], 0);
            EXPECT_EQ(r.frames[block], 7);
        } else {
            auto r = decode8(h.get(), block + 1, false);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.frames[0], 3);
            EXPECT_EQ(r.frames[1], 0);
            EXPECT_EQ(r.frames[block - 1], 0);
            EXPECT_EQ(r.frames[block], 7);
        }
    }
}

} // namespace
