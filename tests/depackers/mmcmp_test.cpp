// SPDX-License-Identifier: MIT
// MMCMP unpacking from files built by the fixture writer: stored and
// compressed blocks, 8- and 16-bit codes, truncated and corrupt files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "fixtures/mmcmp_writer.h"
#include "unpack_runner.h"

using namespace mmcmp_fixture;

namespace {

// Gives the low byte first whatever the host order, as the unpacker's output is compared byte by
// byte: 0x8005 becomes 05 80.
std::vector<uint8_t> le_bytes(const std::vector<uint16_t> &values) {
    std::vector<uint8_t> out;
    for (uint16_t v : values) put16(out, v);
    return out;
}

// Each pair in subs is an output offset and a length. The data is shared out in list order, so the
// first pair takes the first bytes even when its offset is the larger. The flags keep their
// default, which leaves the block uncompressed.
block stored_block(std::vector<std::pair<uint32_t, uint32_t>> subs, std::vector<uint8_t> data) {
    block b;
    b.subs = std::move(subs);
    b.data = std::move(data);
    return b;
}

// A compressed 8-bit block producing `bytes` (split over `subs`).
block packed8(const std::vector<uint8_t> &bytes, uint16_t flags, std::vector<uint8_t> table,
              std::vector<std::pair<uint32_t, uint32_t>> subs, int width = 0) {
    // The encoder starts at the same width that is stored in the block below. If the two differed,
    // the decoder would misread the first code.
    encoder e{false, width, {}, {}};
    uint8_t sum = 0;
    encode8(e, bytes, table.data(), flags, sum);
    block b;
    b.flags = uint16_t(flags | COMPRESSED);
    b.width = uint16_t(width);
    b.subs = std::move(subs);
    // The table is moved only after encode8 has read it through its pointer. Moving it earlier
    // would leave that pointer without its data.
    b.table = std::move(table);
    b.data = e.bits.bytes;
    return b;
}

// The 16-bit counterpart of packed8. It has no translation table, and the lengths in subs still
// count bytes, so three values need a sub-block of 6.
block packed16(const std::vector<uint16_t> &values, uint16_t flags,
               std::vector<std::pair<uint32_t, uint32_t>> subs, int width = 0) {
    encoder e{true, width, {}, {}};
    uint16_t sum = 0;
    encode16(e, values, flags, sum);
    block b;
    b.flags = uint16_t(flags | COMPRESSED | SIXTEEN);
    b.width = uint16_t(width);
    b.subs = std::move(subs);
    b.data = e.bits.bytes;
    return b;
}

// The fixed seed makes the data the same on each run. A small spread keeps values low: 5 gives 0
// to 4, which lets the codes stay narrow.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, int spread = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng() % spread);
    return v;
}

unpack_result unpack(const file_layout &f, uint64_t limit = DEPACK_OUTPUT_LIMIT) {
    return run_unpacker(unpack_mmcmp, f.bytes, limit);
}

} // namespace

TEST(Mmcmp, StoredSubBlocksLandAtTheirOffsetsInAnyOrder) {
    std::vector<uint8_t> data = random_bytes(3000, 1);
    // Second sub-block first in the file; longer than one copy piece.
    block b = stored_block({{2000, 1000}, {0, 2000}}, data);
    unpack_result r = unpack(write_file({b}));
    ASSERT_EQ(r.status, 0);
    // The first pair sends data bytes 0 to 999 to offset 2000 and the second sends 1000 to 2999 to
    // offset 0, so the output is the data with its two parts swapped.
    std::vector<uint8_t> want(data.begin() + 1000, data.end());
    want.insert(want.end(), data.begin(), data.begin() + 1000);
    EXPECT_EQ(r.output, want);
}

TEST(Mmcmp, Compressed8BitBlocksDecodeExactly) {
    // A shuffled identity table still holds each byte value once, so every value keeps exactly one
    // code. The seeded generator fixes the order.
    std::vector<uint8_t> shuffled = identity_table();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        uint16_t flags;
        std::vector<uint8_t> table;
        int width;
    } cases[] = {
        {"all byte values, identity table", random_bytes(5000, 2), 0, identity_table(), 0},
        {"small values stay narrow", random_bytes(4000, 3, 5), 0, identity_table(), 3},
        {"escape codes 248..255", {248, 250, 254, 255, 255, 0, 249}, 0, identity_table(), 7},
        {"shuffled table", random_bytes(3000, 4), 0, shuffled, 2},
        {"delta through shuffled table", random_bytes(3000, 5), DELTA, shuffled, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t n = uint32_t(c.bytes.size());
        // The output is split at a third, for 5000 bytes into 1666 and 3334, so decoding has to
        // continue across a sub-block boundary without starting over.
        block b = packed8(c.bytes, c.flags, c.table, {{0, n / 3}, {n / 3, n - n / 3}}, c.width);
        unpack_result r = unpack(write_file({b}));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.bytes);
    }
}

TEST(Mmcmp, Compressed16BitFlagsGiveTheRightSamples) {
    std::mt19937 rng(9);
    std::vector<uint16_t> values(3000);
    for (size_t i = 0; i < values.size(); i++) // smooth wave plus full-range jumps
        values[i] = i % 97 == 0 ? uint16_t(rng()) : uint16_t(int(8000 * sin(i * 0.05)));
    // The lowest and highest signed samples stand side by side, so their difference passes the
    // 16-bit range and the delta has to wrap.
    values[10] = 0x8000;
    values[11] = 0x7FFF;
    for (uint16_t flags : {uint16_t(0), DELTA, ABS16, uint16_t(DELTA | ABS16)}) {
        SCOPED_TRACE(flags);
        uint32_t bytes = uint32_t(values.size() * 2);
        // Sub-block lengths are in bytes: the 3000 samples take 6000, of which the first 1000 hold
        // 500 samples.
        block b = packed16(values, flags, {{0, 1000}, {1000, bytes - 1000}}, 5);
        unpack_result r = unpack(write_file({b}));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.output, le_bytes(values));
    }
}

TEST(Mmcmp, Abs16KeepsDecodedValuesAndPlainSubtracts8000) {
    // The codes for +5, -3 and 0 decode differently by the flags alone.
    encoder e{true, 4, {}, {}};
    // The values go in without any flag, so both unpackings below read identical bits and differ
    // by the block flags alone.
    e.signed_value(5);
    e.signed_value(-3);
    e.signed_value(0);
    block b;
    b.width = 4;
    b.subs = {{0, 6}};
    b.data = e.bits.bytes;
    b.flags = COMPRESSED | SIXTEEN | ABS16;
    // With ABS16 the decoded numbers are stored as they are, -3 being 0xFFFD. Without it each is
    // moved by 0x8000 modulo 65536, so 5 becomes 0x8005 and -3 becomes 0x7FFD.
    EXPECT_EQ(unpack(write_file({b})).output, le_bytes({5, 0xFFFD, 0}));
    b.flags = COMPRESSED | SIXTEEN;
    EXPECT_EQ(unpack(write_file({b})).output, le_bytes({0x8005, 0x7FFD, 0x8000}));
}

TEST(Mmcmp, WidthAndSumCarryAcrossSubBlocksAndBlocksAreIndependent) {
    std::vector<uint8_t> first = random_bytes(500, 11);
    std::vector<uint8_t> second = random_bytes(700, 12);
    // Forced width changes between values, sub-blocks written out of order.
    encoder e{false, 7, {}, {}};
    uint8_t sum = 0;
    std::vector<uint8_t> table = identity_table();
    for (size_t i = 0; i < first.size(); i++) {
        // The width changes every 50 values and cycles through 0 to 6: value 0 sets 0, value 50
        // sets 1 and value 450 sets 2. The encoder starts at 7, as the block header states.
        if (i % 50 == 0) e.change_width(int(i / 50 % 7));
        // Values are encoded one at a time with the same sum, which keeps the delta chain unbroken
        // between calls. A new sum per call would turn each delta back into a plain value.
        encode8(e, {first[i]}, table.data(), DELTA, sum);
    }
    block a;
    a.flags = COMPRESSED | DELTA;
    a.width = 7;
    a.subs = {{1000, 200}, {700, 300}};
    a.table = table;
    a.data = e.bits.bytes;
    // The second block begins with its own sum and width 0. If the decoder carried over either
    // from the first block, these 700 bytes would come out wrong.
    block b = packed8(second, 0, identity_table(), {{0, 700}});
    unpack_result r = unpack(write_file({a, b}));
    ASSERT_EQ(r.status, 0);
    // Output order is by offset: the second block fills 0 to 699, values 200 to 499 of the first
    // fill 700 to 999, and its first 200 values fill 1000 to 1199.
    std::vector<uint8_t> want = second;
    want.insert(want.end(), first.begin() + 200, first.end());
    want.insert(want.end(), first.begin(), first.begin() + 200);
    EXPECT_EQ(r.output, want);
}

TEST(Mmcmp, EndMarkStopsTheBlockEarly) {
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen);
        encoder e{sixteen, 2, {}, {}};
        for (int i = 0; i < 10; i++) e.code(uint32_t(i % 3));
        e.end_mark();
        e.code(1); // never reached
        block b;
        b.flags = uint16_t(COMPRESSED | (sixteen ? SIXTEEN : 0));
        b.width = 2;
        // The sub-block claims 100 bytes, far more than the codes before the end mark produce.
        b.subs = {{0, 100}};
        if (!sixteen) b.table = identity_table();
        b.data = e.bits.bytes;
        unpack_result r = unpack(write_file({b}));
        ASSERT_EQ(r.status, 0);
        // Ten codes give 10 bytes or ten 16-bit samples. A size of 11 or 22 would mean the end
        // mark was passed over, and 100 would mean the claimed length was padded.
        EXPECT_EQ(r.output.size(), sixteen ? 20u : 10u);
    }
}

TEST(Mmcmp, TruncatedPackedDataKeepsWhatWasComplete) {
    std::vector<uint8_t> bytes = random_bytes(2000, 13);
    encoder e{false, 0, {}, {}};
    uint8_t sum = 0;
    std::vector<uint8_t> table = identity_table();
    encode8(e, bytes, table.data(), 0, sum);
    block b;
    b.flags = COMPRESSED;
    b.subs = {{0, 2000}};
    b.table = table;
    b.data = e.bits.bytes;
    file_layout f = write_file({b});
    size_t keep = b.data.size() / 2;
    // The data offset lies after the translation table, so the cut leaves the table whole and
    // removes the later half of the codes.
    f.bytes.resize(f.data_offsets[0] + keep);
    unpack_result r = unpack(f);
    ASSERT_EQ(r.status, 0);
    // Counts the values whose last bit lies inside the kept bytes. These must come out exactly,
    // while the decoder may add some more made from the cut code, which is why the size has a
    // lower and an upper bound.
    size_t complete = 0;
    while (e.value_end_bits[complete] <= keep * 8) complete++;
    ASSERT_GE(r.output.size(), complete);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + complete, r.output.begin()));
    EXPECT_LE(r.output.size(), 2000u);
}

TEST(Mmcmp, MalformedFilesFail) {
    // Widths 7 and 15 are the largest accepted for 8-bit and 16-bit blocks. The same blocks are
    // later damaged to 8 and 16, so both sides of each limit are tested.
    block good8 = packed8(random_bytes(300, 14), 0, identity_table(), {{0, 300}}, 7);
    block good16 = packed16({1, 2, 3}, 0, {{0, 6}}, 15);
    block stored = stored_block({{0, 4}}, {1, 2, 3, 4});
    struct {
        const char *what;
        block b;
        // A plain function pointer is enough because the lambdas capture nothing. They find their
        // fields through the offsets recorded in the layout.
        void (*damage)(file_layout &);
        bool fails;
    } cases[] = {
        {"8-bit width 7 accepted", good8, [](file_layout &) {}, false},
        {"16-bit width 15 accepted", good16, [](file_layout &) {}, false},
        {"header size 13", stored, [](file_layout &f) { set16(f.bytes, 8, 13); }, true},
        {"no blocks", stored, [](file_layout &f) { set16(f.bytes, 12, 0); }, true},
        {"block table past the end", stored, [](file_layout &f) { set32(f.bytes, 18, 5000); },
         true},
        {"block past the end", stored, [](file_layout &f) { set32(f.bytes, 24, 0x90000000); },
         true},
        {"short header", stored, [](file_layout &f) { f.bytes.resize(20); }, true},
        {"unpacked size 0", stored, [](file_layout &f) { set32(f.bytes, f.block_offsets[0], 0); },
         true},
        {"packed size 0", stored, [](file_layout &f) { set32(f.bytes, f.block_offsets[0] + 4, 0); },
         true},
        {"no sub-blocks", stored,
         [](file_layout &f) { set16(f.bytes, f.block_offsets[0] + 12, 0); }, true},
        {"table size equals packed size", good8,
         [](file_layout &f) {
             // Copies the low 16 bits of the packed size at offset 4 into the table size at offset
             // 16, so the table would take up all the packed data and leave no codes.
             size_t at = f.block_offsets[0];
             set16(f.bytes, at + 16, f.bytes[at + 4] | f.bytes[at + 5] << 8);
         },
         true},
        {"8-bit width 8", good8, [](file_layout &f) { set16(f.bytes, f.block_offsets[0] + 18, 8); },
         true},
        {"16-bit width 16", good16,
         [](file_layout &f) { set16(f.bytes, f.block_offsets[0] + 18, 16); }, true},
        {"negative sub-block offset", stored,
         [](file_layout &f) { set32(f.bytes, f.block_offsets[0] + 20, 0x80000000); }, true},
        {"negative sub-block length", stored,
         [](file_layout &f) { set32(f.bytes, f.block_offsets[0] + 24, 0xFFFFFFF0); }, true},
        {"sub-block list cut", stored,
         [](file_layout &f) { f.bytes.resize(f.block_offsets[0] + 24); }, true},
        {"translation table cut", good8,
         [](file_layout &f) { f.bytes.resize(f.data_offsets[0] - 10); }, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is built anew for each case, so one case's damage cannot reach the next.
        file_layout f = write_file({c.b});
        c.damage(f);
        EXPECT_EQ(unpack(f).status < 0, c.fails);
    }
}

TEST(Mmcmp, OutputCapStopsDecompressionBombs) {
    // Width 0 codes one 16-bit zero per bit: 1 KiB of input makes 16 KiB.
    block bomb;
    bomb.flags = COMPRESSED | SIXTEEN | ABS16;
    bomb.subs = {{0, 20000}};
    // 1024 bytes are 8192 one-bit codes, or 16384 bytes of output. That is less than the 20000
    // claimed, so the input runs out first, and it lies between the two caps used below.
    bomb.data.assign(1024, 0);
    EXPECT_EQ(unpack(write_file({bomb}), 1 << 20).status, 0);
    EXPECT_LT(unpack(write_file({bomb}), 10000).status, 0);
    // A sub-block placed far beyond the cap fails before writing.
    block far = stored_block({{0x7FFFFFF0, 4}}, {1, 2, 3, 4});
    // The end of this sub-block, 0x7FFFFFF4, still fits a signed 32-bit number, so the refusal
    // comes from the cap and not from the check for negative offsets.
    EXPECT_LT(unpack(write_file({far})).status, 0);
}

TEST(Mmcmp, RepeatedBlocksRunOutOfBudget) {
    // Every table entry names the same block of 65535 empty sub-blocks: 4
    // billion entries to read unless the work is bounded by the file size.
    block b = stored_block({}, {});
    b.subs.assign(65535, {0, 0});
    file_layout f = write_file({b});
    size_t block_at = f.block_offsets[0];
    // Keeps the 24-byte file header and replaces the block table with 65535 equal entries. The
    // block follows that table, so each entry is 24 + 4 * 65535 = 262164.
    std::vector<uint8_t> bytes(f.bytes.begin(), f.bytes.begin() + 24);
    set16(bytes, 12, 65535);
    for (int i = 0; i < 65535; i++) put32(bytes, uint32_t(24 + 4 * 65535));
    bytes.insert(bytes.end(), f.bytes.begin() + long(block_at), f.bytes.end());
    auto start = std::chrono::steady_clock::now();
    EXPECT_LT(run_unpacker(unpack_mmcmp, bytes).status, 0);
    // Failing is not enough: a decoder that read all the repeated entries before giving up would
    // exceed the two seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2);
    // The same block named twice is fine when the file could hold both.
    block small = stored_block({{0, 4}}, {1, 2, 3, 4});
    file_layout twice = write_file({small, small});
    // The second table entry sits at 24 + 4 = 28 and now names the first block. Both passes write
    // the same 4 bytes at offset 0, so the output stays 4 bytes long.
    set32(twice.bytes, 28, uint32_t(twice.block_offsets[0]));
    unpack_result r = run_unpacker(unpack_mmcmp, twice.bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, (std::vector<uint8_t>{1, 2, 3, 4}));
}
