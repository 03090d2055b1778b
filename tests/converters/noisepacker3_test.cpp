// SPDX-License-Identifier: MIT
// NoisePacker v3: a round trip through our own packer, the test's
// recognise/reject/needs-more cases, and hostile bytes.
#include <gtest/gtest.h>

#include <vector>

#include "converters/helpers.h"
#include "fixtures/mod_writer.h"
#include "fixtures/noisepacker3_writer.h"

namespace {

// No title or names, 18 instruments (bit 4 of the instrument used), notes at
// both ends of the table, and the effects the packer codes its own way.
bytes original_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 3;
    s.orders = {0, 2, 1};
    for (int i = 0; i < 18; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(20 + 4 * i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(64 - 3 * i);
        if (i % 4 == 1) {
            ins.loop_start = 4;
            ins.loop_length = 10;
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0, 0);
    put_cell(s, 0, 0, 3, 113, 18, 0xC, 0x40);
    put_cell(s, 0, 1, 1, 0, 0, 0, 0x37);      // arpeggio
    put_cell(s, 0, 2, 2, 428, 17, 0xA, 0x30); // slide up
    put_cell(s, 0, 3, 2, 0, 0, 0xA, 0x03);    // slide down
    put_cell(s, 0, 4, 3, 240, 2, 5, 0x20);
    put_cell(s, 0, 5, 3, 0, 0, 6, 0x04);
    put_cell(s, 0, 6, 3, 0, 0, 0xE, 0x11);
    put_cell(s, 0, 7, 0, 0, 0, 0xF, 0x06);
    put_cell(s, 1, 0, 0, 808, 4, 0, 0);
    put_cell(s, 1, 63, 3, 135, 16, 4, 0x44);
    put_cell(s, 1, 20, 1, 0, 0, 0xB, 0x02);
    put_cell(s, 2, 40, 2, 113, 9, 0xD, 0x10);
    for (int r = 0; r < 64; r += 2) put_cell(s, 2, r, 0, 320, 3, 1, 0x10);
    return write_mod(s);
}

TEST(NoisePacker3, RoundTripGivesBackTheModule) {
    bytes original = original_module();
    bytes packed = pack_noisepacker3(original, 18);
    ASSERT_EQ(run_test("NoisePacker v3", packed), 0);
    EXPECT_LT(run_test("NoisePacker v2", packed), 0) << "packed tracks are no v2 tracks";
    expect_same(convert("NoisePacker v3", packed), original);
}

TEST(NoisePacker3, RecogniseRejectNeedsMore) {
    bytes p = pack_noisepacker3(original_module(), 18);
    const size_t entry = 8, orders = 8 + 16 * 18 + 4, tracks = orders + 6 + 3 * 8;
    struct test_case {
        const char *what;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"packed", p, 0},
        {"no 0xC nibble", with(p, 1, {0x2D}), -1},
        {"odd order table", with(p, 3, {5}), -1},
        {"volume 65", with(p, entry + 1, {65}), -1},
        {"finetune 16", with(p, entry, {16}), -1},
        {"loop past the end", with(p, entry + 12, {0x7F, 0}), -1},
        {"order not a multiple of 8", with(p, orders + 1, {9}), -1},
        {"track data below 64 bytes", with(p, 6, {0, 0}), -1},
        {"note byte 74", with(p, tracks, {74}), -1},
        {"command 0xA", with(p, tracks + 1, {0x1A}), -1},
        {"instrument above the count", with(p, tracks, {0x03, 0x30}), -1},
        {"cut in the header", bytes(p.begin(), p.begin() + 9), 1},
        {"cut in the tracks", bytes(p.begin(), p.begin() + static_cast<long>(tracks) + 10), 1},
    };
    for (const test_case &c : cases)
        expect_test_result("NoisePacker v3", c.data, c.expected, c.what);
}

TEST(NoisePacker3, EveryPrefixAndHostileBytesStayInBounds) {
    bytes packed = pack_noisepacker3(original_module(), 18);
    for (size_t n = 0; n < packed.size(); n += 7) {
        bytes prefix(packed.begin(), packed.begin() + static_cast<long>(n));
        if (run_test("NoisePacker v3", prefix) == 0) convert("NoisePacker v3", prefix);
    }
    for (size_t at = 0; at < packed.size() && at < 900; at++)
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            bytes bad = with(packed, at, {value});
            if (run_test("NoisePacker v3", bad) == 0) convert("NoisePacker v3", bad);
        }
}

} // namespace
