// SPDX-License-Identifier: MIT
// XPK SQSH unpacking from files built by the fixture writer: round trips
// over one and many chunks, stored chunks, the distance and width codes, and
// rejected or hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "fixtures/xpk_sqsh_writer.h"
#include "unpack_runner.h"

using namespace sqsh_fixture;

namespace {

// Sample-like data: smooth waves (small deltas), repeats and noise.
std::vector<uint8_t> sample_data(size_t n, uint32_t seed) {
    // The fixed seed makes every run build the same bytes, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        switch (rng() % 3) {
        case 0:
            for (int i = 0; i < 300; i++) v.push_back(uint8_t(100 * sin(i * 0.1)));
            break;
        case 1:
            for (int i = 0; i < 50; i++) v.push_back(uint8_t(rng()));
            break;
        default:
            for (int i = 0; i < 200; i++) v.push_back(uint8_t(rng() % 8 + i / 20));
        }
    }
    // Each step appends 300, 50 or 200 bytes and may overshoot n, so the surplus is cut here.
    v.resize(n);
    return v;
}

unpack_result unpack(const std::vector<uint8_t> &file, uint64_t limit = DEPACK_OUTPUT_LIMIT) {
    return run_unpacker(unpack_xpk_sqsh, file, limit);
}

} // namespace

TEST(XpkSqsh, RoundTripsOverOneOrManyChunks) {
    // For 20000 bytes these sizes mean one chunk, 20 chunks, and 2857 chunks of 7 with a single
    // byte left for the last.
    for (size_t chunk_size : {size_t(20000), size_t(1000), size_t(7)}) {
        SCOPED_TRACE(chunk_size);
        std::vector<uint8_t> data = sample_data(20000, uint32_t(chunk_size));
        std::vector<uint8_t> file = compress(data, chunk_size);
        unpack_result r = unpack(file);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.output, data);
        // Narrow literal widths and back-references really were used.
        if (chunk_size == 20000) {
            EXPECT_LT(file.size(), data.size() * 3 / 4);
        }
    }
}

TEST(XpkSqsh, LengthLimits) {
    std::vector<uint8_t> zeros(0x100000, 0);
    // Exactly 1 MiB must still be accepted. 65535 is the largest length the two-byte chunk field
    // can hold, which leaves 16 bytes for a seventeenth chunk.
    std::vector<uint8_t> file = compress(zeros, 65535);
    unpack_result r = unpack(file);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, zeros);
    std::vector<uint8_t> small = compress(sample_data(100, 1));
    for (uint32_t length : {8u, 0x100001u}) {
        std::vector<uint8_t> f = small;
        // Bytes 4 to 7 hold a big-endian length; 0x100001 is stored as 00 10 00 01.
        for (int i = 0; i < 4; i++) f[4 + i] = uint8_t(length >> (24 - 8 * i));
        EXPECT_LT(unpack(f).status, 0) << length;
    }
    std::vector<uint8_t> f = small;
    // The unpacked length sits big-endian in bytes 12 to 15, so 100 (0x64) becomes 0x100064.
    f[13] = 0x10; // unpacked length 0x10xxxx > 1 MiB
    EXPECT_LT(unpack(f).status, 0);
    EXPECT_LT(unpack(small, 50).status, 0); // output cap
}

TEST(XpkSqsh, StoredChunksNeedNoPadding) {
    std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7}; // odd length
    std::vector<uint8_t> tail = sample_data(500, 2);
    std::vector<uint8_t> decoded;
    // The packed chunk is encoded with the stored bytes as its history, and decoded receives the
    // output of both chunks.
    std::vector<uint8_t> packed = encode_chunk(stored, tail, &decoded);
    std::vector<uint8_t> file =
        write_file({{0, stored, 7}, {1, packed, 500}, {0, {9, 9, 9}, 3}}, 510);
    unpack_result r = unpack(file);
    ASSERT_EQ(r.status, 0);
    decoded.insert(decoded.end(), {9, 9, 9});
    EXPECT_EQ(r.output, decoded);
}

TEST(XpkSqsh, DistanceCodesReachTheirRanges) {
    // The history must be longer than the largest distance tested, 20736.
    std::vector<uint8_t> before = sample_data(21000, 3);
    chunk_encoder e;
    // The chunk yields 30 bytes: this first literal, then copies of 5, 6, 4, 3, 2 and 9.
    e.begin(std::vector<uint8_t>(before), 30, 0x55);
    e.back_reference(5, 4353); // code 01, field 0
    e.back_reference(6, 4352); // code 1, field 4095
    e.back_reference(4, 257);  // code 1, field 0
    e.back_reference(3, 256);  // code 00, field 255
    e.back_reference(2, 1);    // code 00, field 0
    // The far end of code 01: 4353 + 16383, a field with all 14 bits set.
    e.back_reference(9, 20736);
    size_t produced = e.out.size() - before.size();
    std::vector<uint8_t> file =
        write_file({{0, before, 21000}, {1, e.bytes, uint32_t(produced)}}, uint32_t(e.out.size()));
    unpack_result r = unpack(file);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, e.out);
    // Comparing with the encoder's output alone would miss a distance error shared by both sides,
    // so some copies are checked against the source. The literal is at 21000, so the first copy
    // starts at 21001.
    EXPECT_EQ(r.output[21001], before[21001 - 4353]);
    EXPECT_EQ(r.output[21006], before[21006 - 4352]);
    EXPECT_EQ(r.output[21021], before[21021 - 20736]);
}

TEST(XpkSqsh, AdaptiveWidthsAfterEightPasses) {
    // Eight plain 8-bit literals, then every width code in turn.
    std::vector<uint8_t> data(200);
    // Values stay within 0 to 6 except for a jump of 90 at every fortieth byte, which mixes small
    // and large deltas.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 3 % 7 + (i % 40 == 0) * 90);
    chunk_encoder e;
    e.begin({}, data.size(), data[0]);
    // The first byte already went into begin().
    size_t at = 1;
    for (int pass = 0; at < data.size(); pass++) {
        // Only odd passes from the ninth on use this code: pass 9 gives 2 + 9 % 6 = 5 and pass 11
        // gives 7.
        int code = pass < 8 ? -1 : 2 + pass % 6;
        at += e.literal_pass(data, at, pass % 2 ? code : -1);
    }
    e.out.resize(data.size());
    // Checks the encoder first, so a mismatch here is not blamed on the unpacker.
    ASSERT_EQ(e.out, data);
    unpack_result r = unpack(write_file({{1, e.bytes, uint32_t(data.size())}}, 200));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, data);
}

TEST(XpkSqsh, BadFilesFail) {
    std::vector<uint8_t> data = sample_data(3000, 4);
    std::vector<uint8_t> good = compress(data, 1000);
    // The undamaged file has to unpack, or the failures below would prove nothing.
    ASSERT_EQ(unpack(good).status, 0);
    // The first chunk header starts at byte 36: type at 0, checksum up to 3, packed length at 4
    // and unpacked length at 6.
    auto chunk_header = [](std::vector<uint8_t> &f) { return f.begin() + 36; };
    struct {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
    } cases[] = {
        {"wrong magic", [](std::vector<uint8_t> &f) { f[8] = 'X'; }},
        {"wrong checksum", [&](std::vector<uint8_t> &f) { chunk_header(f)[3] ^= 1; }},
        {"damaged data", [&](std::vector<uint8_t> &f) { chunk_header(f)[20] ^= 0x10; }},
        {"packed length 0",
         [&](std::vector<uint8_t> &f) { chunk_header(f)[4] = chunk_header(f)[5] = 0; }},
        {"unpacked length 0",
         [&](std::vector<uint8_t> &f) { chunk_header(f)[6] = chunk_header(f)[7] = 0; }},
        {"chunk past the stream", [&](std::vector<uint8_t> &f) { chunk_header(f)[4] = 0xFF; }},
        {"unknown chunk type", [&](std::vector<uint8_t> &f) { chunk_header(f)[0] = 2; }},
        {"more than the unpacked length",
         [](std::vector<uint8_t> &f) {
             // The total drops from 3000 (0x0BB8) to 0x0300 = 768, less than the first chunk's
             // 1000 bytes.
             f[14] = 0x03;
             f[15] = 0;
         }},
        {"missing chunks", [](std::vector<uint8_t> &f) { f[14] = 0x20; }},
        {"cut file", [](std::vector<uint8_t> &f) { f.erase(f.end() - 200, f.end()); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Damage is done to a fresh copy, so the cases do not add up.
        std::vector<uint8_t> f = good;
        c.damage(f);
        EXPECT_LT(unpack(f).status, 0);
    }
}

TEST(XpkSqsh, HostileBackReferencesAreRefused) {
    struct {
        const char *what;
        // With one literal written, distance 2 points one byte before the output; in the second
        // case a copy of 10 meets only 4 bytes left in the chunk.
        uint32_t length, distance, chunk_length;
    } cases[] = {
        {"before the start of the output", 3, 2, 10},
        {"source running past the chunk", 10, 1, 5},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        chunk_encoder e;
        e.begin({}, c.chunk_length, 1);
        e.out.resize(2); // let the encoder write the codes regardless
        e.back_reference(c.length, c.distance);
        EXPECT_LT(unpack(write_file({{1, e.bytes, c.chunk_length}}, c.chunk_length)).status, 0);
    }
}
