// SPDX-License-Identifier: MIT
// Eureka Packer: a round trip through our own packer, the test's
// recognise/reject/needs-more cases, and hostile bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converters/helpers.h"
#include "fixtures/eureka_writer.h"
#include "fixtures/mod_writer.h"

namespace {

// A title and names (the packer keeps the Protracker header), instruments
// above 15, notes at both ends of the table, every cell form.
mod_writer_spec module_spec() {
    mod_writer_spec s;
    s.title = "eureka song";
    s.song_length = 3;
    // Pattern 2 is played before pattern 1, so the number of stored patterns follows from the
    // highest order (2, hence three patterns) and not from the last one.
    s.orders = {0, 2, 1};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.name = "sample " + std::to_string(i);
        ins.length = static_cast<uint16_t>(16 + 2 * i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(60 - i);
        // Loops fall on i = 2, 7, 12 and 17. The shortest of these samples has 16 + 2 * 2 = 20
        // words, so a loop from word 2 to word 10 stays inside each of them.
        if (i % 5 == 2) {
            ins.loop_start = 2;
            ins.loop_length = 8;
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    // Instruments above 15 need a fifth bit, which a Protracker cell keeps in its first byte, away
    // from the low four. Instrument 16, used below, has that bit alone.
    put_cell(s, 0, 5, 1, 113, 20, 0xA, 0x03);
    put_cell(s, 0, 63, 3, 428, 17, 0xE, 0x11);
    put_cell(s, 1, 0, 0, 856, 1, 0xC, 0x20); // channel 1 of pattern 1 = of pattern 0
    put_cell(s, 1, 32, 2, 240, 16, 3, 0x08);
    put_cell(s, 2, 10, 3, 320, 5, 0xF, 0x06);
    // A full track without an empty row to skip. The parameter is the row number, so a cell that
    // lands on the wrong row changes a byte.
    for (int r = 0; r < 64; r++) put_cell(s, 2, r, 1, r % 2 ? 808 : 135, 1 + r % 20, 0, r);
    return s;
}

TEST(Eureka, RoundTripGivesBackTheModule) {
    bytes original = write_mod(module_spec());
    bytes packed = pack_eureka(original);
    expect_round_trip("Eureka Packer", packed, original);
}

TEST(Eureka, RecogniseRejectNeedsMore) {
    bytes p = pack_eureka(write_mod(module_spec()));
    const size_t tracks = 1084 + 8 * 3 + 24;
    // The big-endian address of the sample data. Cutting the file at samples - 1 drops the last
    // byte before it, the shortest cut that still counts as one in the tracks.
    long samples = p[1080] << 24 | p[1081] << 16 | p[1082] << 8 | p[1083];
    struct test_case {
        const char *what;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"packed", p, 0},
        {"song length 0", with(p, 950, {0}), -1},
        {"order past the song", with(p, 952 + 5, {1}), -1},
        {"volume 65", with(p, 20 + 25, {65}), -1},
        {"sample address in the header", with(p, 1080, {0, 0, 0, 0x10}), -1},
        {"track address below the table", with(p, 1084, {0, 0}), -1},
        {"track address past the samples", with(p, 1084, {0xFF, 0xFF}), -1},
        {"run past the track", with(p, tracks + 4, {0xFF}), -1},
        {"cut in the header", bytes(p.begin(), p.begin() + 900), 1},
        {"cut in the tracks", bytes(p.begin(), p.begin() + samples - 1), 1},
    };
    for (const test_case &c : cases)
        expect_test_result("Eureka Packer", c.data, c.expected, c.what);
    char title[64] = {};
    ASSERT_EQ(run_test("Eureka Packer", p, title), 0);
    EXPECT_STREQ(title, "eureka song");
}

TEST(Eureka, EveryPrefixAndHostileBytesStayInBounds) {
    bytes packed = pack_eureka(write_mod(module_spec()));
    for (size_t n = 0; n < packed.size(); n += 5) {
        bytes prefix(packed.begin(), packed.begin() + static_cast<long>(n));
        // The result is dropped: a cut file may be recognised or not, and the loop only requires
        // that both calls return without a bad access. Conversion runs only on what the test
        // accepts.
        if (run_test("Eureka Packer", prefix) == 0) convert("Eureka Packer", prefix);
    }
    for (size_t at = 0; at < packed.size() && at < 800; at++)
        for (uint8_t value : {0x00, 0x3F, 0x80, 0xC0, 0xFF}) {
            // The copy is made from the intact file each time, so one byte at most differs from
            // it.
            bytes bad = with(packed, at, {value});
            if (run_test("Eureka Packer", bad) == 0) convert("Eureka Packer", bad);
        }
}

} // namespace
