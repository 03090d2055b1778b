// SPDX-License-Identifier: MIT
// NoisePacker v1: v2 with the loop start in bytes and effect E's parameter
// kept as it is. Its sample entry is v2's (the volume at byte 7); its test
// holds byte 11, the loop address's low byte, to 64 instead.
#include <gtest/gtest.h>

#include <vector>

#include "converters/helpers.h"
#include "fixtures/mod_writer.h"
#include "fixtures/packed_writer.h"

namespace {

constexpr int SAMPLES = 4;

bytes v1_module() {
    mod_writer_spec s;
    s.title = "";
    for (int i = 0; i < SAMPLES; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(20 + 4 * i);
        ins.finetune = static_cast<uint8_t>(i + 3);
        ins.volume = static_cast<uint8_t>(40 + i);
        if (i % 2) {
            ins.loop_start = static_cast<uint16_t>(3 + i);
            ins.loop_length = 6;
        }
        s.instruments.push_back(ins);
    }
    s.instruments.resize(31, mod_writer_instrument{"", 0, 0, 0, 0, 1, false, {}});
    // Channel 4 is the first track stored: its cells open the track data.
    put_cell(s, 0, 0, 3, 856, 1, 0xE, 0x11);
    put_cell(s, 0, 1, 3, 113, 4, 0xC, 0x20);
    return write_mod(s);
}

// Our v2 packer's output turned into v1: loop starts in bytes, the effect E
// parameter as it is.
bytes v1_packed() {
    bytes p = pack_noisepacker2(v1_module(), SAMPLES);
    for (int i = 0; i < SAMPLES; i++) {
        size_t e = 8 + 16 * i;
        int loop_start = 2 * (p[e + 14] << 8 | p[e + 15]);
        p[e + 14] = static_cast<uint8_t>(loop_start >> 8);
        p[e + 15] = static_cast<uint8_t>(loop_start);
    }
    size_t order_size = p[2] << 8 | p[3];
    size_t tracks = 8 + 16 * SAMPLES + 4 + order_size + 8; // one pattern
    p[tracks + 2] = static_cast<uint8_t>(p[tracks + 2] - 1);
    return p;
}

TEST(NoisePacker1, RoundTripReadsTheVolumeAtByte7) {
    bytes original = v1_module();
    bytes packed = v1_packed();
    ASSERT_EQ(run_test("NoisePacker v1", packed), 0);
    EXPECT_EQ(convert("NoisePacker v1", packed), original);

    // The volume is byte 7 of the entry, whatever byte 11 holds.
    const size_t entry = 8 + 16;
    bytes c = convert("NoisePacker v1", with(with(packed, entry + 7, {33}), entry + 11, {20}));
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[20 + 30 + 25], 33);
}

TEST(NoisePacker1, TheTestHoldsByte11To64) {
    bytes packed = v1_packed();
    EXPECT_EQ(run_test("NoisePacker v1", with(packed, 8 + 11, {64})), 0);
    EXPECT_EQ(run_test("NoisePacker v1", with(packed, 8 + 16 * 2 + 11, {65})), -1);
    EXPECT_EQ(run_test("NoisePacker v1", with(packed, 8 + 7, {65})), 0) << "byte 7 is not checked";
    bytes v2 = pack_noisepacker2(v1_module(), SAMPLES);
    EXPECT_EQ(run_test("NoisePacker v2", with(v2, 8 + 11, {65})), 0);
    EXPECT_EQ(run_test("NoisePacker v2", with(v2, 8 + 7, {65})), -1);
}

} // namespace
