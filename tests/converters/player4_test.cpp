// SPDX-License-Identifier: MIT
// The Player 4.x: a round trip through our own packer, the test's
// recognise/reject/needs-more cases, every prefix and hostile bytes.
#include <gtest/gtest.h>

#include <vector>

#include "converters/helpers.h"
#include "fixtures/mod_writer.h"
#include "fixtures/player4_writer.h"
#include "qel.h"

namespace {

// No title or names (the packer keeps none), 20 instruments so that bit 4
// of the instrument is used (one of them empty), loops anywhere in their
// samples, notes at both ends of the table, the effects whose parameters
// the packer codes, repeated cells, a jump and a break with nothing after
// them. The orders name the patterns in order of first use.
bytes original_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 4;
    s.orders = {0, 1, 0, 2};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(i == 5 ? 0 : 24 + 4 * i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(64 - 2 * i);
        if (i % 3 == 0) {
            ins.loop_start = 4;
            ins.loop_length = 10;
        }
        s.instruments.push_back(ins);
    }
    put_player_pattern0(s, 20);
    put_cell(s, 1, 0, 0, 808, 4, 0, 0);
    put_cell(s, 1, 30, 2, 0, 0, 3, 0x08);
    put_cell(s, 1, 63, 3, 135, 16, 0xB, 0x02);
    put_cell(s, 2, 17, 1, 113, 19, 0xF, 0x7D);
    put_cell(s, 2, 40, 3, 0, 0, 0xD, 0x00); // the last channel breaks
    return write_mod(s);
}

constexpr size_t ENTRIES = 0x14;

size_t be32_at(const bytes &b, size_t at) {
    return size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(Player4, RoundTripGivesBackTheModule) {
    bytes original = original_module();
    for (const char *tag : {"P40A", "P40B", "P41A"}) {
        SCOPED_TRACE(tag);
        bytes packed = pack_player4(original, 20, tag);
        expect_round_trip("The Player 4.x", packed, original);
    }
    // Through the library: named after the packer, and it loads.
    bytes packed = pack_player4(original, 20);
    qel_test_info info{};
    ASSERT_EQ(qel_test_module_from_memory(packed.data(), long(packed.size()), &info), 0);
    EXPECT_STREQ(info.type, "The Player 4.x");
    qel_context ctx = qel_create_context();
    EXPECT_EQ(qel_load_module_from_memory(ctx, packed.data(), long(packed.size())), 0);
    qel_free_context(ctx);
}

TEST(Player4, RecogniseRejectNeedsMore) {
    bytes p = pack_player4(original_module(), 20);
    size_t table = be32_at(p, 12) + 4, tracks = be32_at(p, 8) + 4;
    size_t e1 = ENTRIES + 16; // the second entry: its sample starts past 0
    struct test_case {
        const char *what;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"P40A", p, 0},
        {"P40B", with(p, 3, {'B'}), 0},
        {"P41A", with(p, 2, {'1'}), 0},
        {"another tag", with(p, 2, {'2'}), -1},
        {"byte 7 set", with(p, 7, {1}), -1},
        {"no patterns counted", with(p, 4, {0}), -1},
        {"no positions", with(p, 5, {0}), -1},
        {"no samples", with(p, 6, {0}), -1},
        {"32 samples", with(p, 6, {32}), -1},
        {"volume 65", with(p, e1 + 15, {65}), -1},
        {"byte 14 of an entry set", with(p, e1 + 14, {1}), -1},
        {"finetune not a multiple of 74", with(p, e1 + 13, {75}), -1},
        {"finetune 16", with(p, e1 + 12, {0x04, 0xA0}), -1},
        {"loop before the sample", with(p, e1 + 6, {0, 0, 0, 0}), -1},
        {"loop past the sample", with(p, e1 + 10, {0x7F, 0}), -1},
        {"table inside the entries", with(p, 12, {0, 0, 0, 0}), -1},
        {"tracks before the table's end", with(p, 8, {0, 0, 0, 0}), -1},
        {"no 0xFFFF after the table", with(p, tracks - 2, {0}), -1},
        {"track past the track data", with(p, table, {0x7F, 0xFF}), -1},
        {"cut in the header", bytes(p.begin(), p.begin() + 10), 1},
        {"cut before the table's end", bytes(p.begin(), p.begin() + long(tracks) - 1), 1},
    };
    for (const test_case &c : cases)
        expect_test_result("The Player 4.x", c.data, c.expected, c.what);
    // Accepted, but the tracks cannot be read.
    const struct {
        const char *what;
        bytes data;
    } unreadable[] = {
        {"a form with bit 7 set", with(p, tracks, {0x80})},
        {"note byte 74", with(p, tracks, {74})},
        {"instrument above the count", with(p, tracks, {0x03, 0x50})},
        {"cut in the tracks", bytes(p.begin(), p.begin() + long(tracks) + 8)},
    };
    for (const auto &u : unreadable) {
        ASSERT_EQ(run_test("The Player 4.x", u.data), 0) << u.what;
        EXPECT_TRUE(convert("The Player 4.x", u.data).empty()) << u.what;
    }
}

// A file cut in its sample data: the cut sample is shortened to the bytes
// there (its loop dropped when it no longer fits) and the module's sample
// data is exactly what its headers say.
TEST(Player4, SamplesCutByTheEndOfTheFile) {
    bytes original = original_module();
    bytes packed = pack_player4(original, 20);
    bytes cut(packed.begin(), packed.end() - 21);
    ASSERT_EQ(run_test("The Player 4.x", cut), 0);
    bytes c = convert("The Player 4.x", cut);
    ASSERT_FALSE(c.empty());
    long words = 0;
    for (int i = 0; i < 31; i++) words += c[20 + 30 * i + 22] << 8 | c[20 + 30 * i + 23];
    EXPECT_EQ(long(c.size()), 1084 + 3 * 1024 + 2 * words);
    const size_t last = 20 + 30 * 19;
    EXPECT_EQ(c[last + 22] << 8 | c[last + 23], (24 + 4 * 19) - 11) << "21 bytes: 11 words";
    EXPECT_EQ(bytes(c.begin(), c.begin() + long(last)),
              bytes(original.begin(), original.begin() + long(last)))
        << "the other instruments as they were";
}

TEST(Player4, EveryPrefixStaysInBoundsAndHostileInputFailsCleanly) {
    bytes packed = pack_player4(original_module(), 20);
    size_t tracks = be32_at(packed, 8) + 4, data = be32_at(packed, 16) + 4;
    for (size_t n = 0; n < packed.size(); n++) {
        bytes prefix(packed.begin(), packed.begin() + long(n));
        int result = run_test("The Player 4.x", prefix);
        if (n < tracks) {
            EXPECT_NE(result, 0) << "prefix " << n;
        }
        if (result == 0) convert("The Player 4.x", prefix);
    }
    qel_context ctx = qel_create_context();
    for (size_t at = 4; at < data; at++)
        for (uint8_t value : {0x00, 0x80, 0xFF}) {
            bytes bad = with(packed, at, {value});
            if (run_test("The Player 4.x", bad) != 0) continue;
            convert("The Player 4.x", bad);
            if (at % 5 == 0) qel_load_module_from_memory(ctx, bad.data(), long(bad.size()));
        }
    qel_free_context(ctx);
}

} // namespace
