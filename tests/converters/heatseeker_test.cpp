// SPDX-License-Identifier: MIT
// Heatseeker 1.0: a round trip through our own packer, the test's
// recognise/reject/needs-more cases, and hostile bytes.
#include <gtest/gtest.h>

#include <vector>

#include "converters/helpers.h"
#include "fixtures/heatseeker_writer.h"
#include "fixtures/mod_writer.h"

namespace {

// No title or names (the packer keeps neither), instruments above 15, notes
// at both ends of the table, tracks repeated so that copies are stored.
mod_writer_spec module_spec() {
    mod_writer_spec s;
    // Anything the packed file has no room for must be empty here, or the byte-for-byte comparison
    // of the round trip would fail.
    s.title = "";
    s.song_length = 3;
    s.orders = {0, 2, 1};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(16 + 2 * i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(60 - i);
        if (i % 5 == 2) {
            ins.loop_start = 2;
            ins.loop_length = 8;
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    put_cell(s, 0, 5, 1, 113, 20, 0xA, 0x03);
    put_cell(s, 0, 63, 3, 428, 17, 0xE, 0x11);
    put_cell(s, 1, 0, 0, 856, 1, 0xC, 0x20); // channel 1 of pattern 1 = of pattern 0
    // Channels 1 and 3 of this pattern stay empty, like channel 2 of pattern 0 and channels 0 and
    // 2 of pattern 2, so empty tracks repeat as well as the one with a note.
    put_cell(s, 1, 32, 2, 240, 16, 3, 0x08);
    put_cell(s, 2, 10, 3, 320, 5, 0xF, 0x06);
    for (int r = 0; r < 64; r++) put_cell(s, 2, r, 1, r % 2 ? 808 : 135, 1 + r % 20, 0, r);
    return s;
}

TEST(Heatseeker, RoundTripGivesBackTheModule) {
    bytes original = write_mod(module_spec());
    bytes packed = pack_heatseeker(original);
    expect_round_trip("Heatseeker 1.0", packed, original);
}

TEST(Heatseeker, RecogniseRejectNeedsMore) {
    bytes p = pack_heatseeker(write_mod(module_spec()));
    // 31 instruments of 8 bytes, the song length at 248, 0x7F at 249 and 128 orders from 250 on:
    // 250 + 128 = 378 = 0x17A, where the first track starts.
    const size_t tracks = 0x17A;
    struct test_case {
        const char *what;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"packed", p, 0},
        {"no 0x7F", with(p, 249, {0}), -1},
        {"song length 0", with(p, 248, {0}), -1},
        {"order 0x80", with(p, 250, {0x80}), -1},
        {"volume 65", with(p, 3, {65}), -1},
        {"unknown form", with(p, tracks, {0x40}), -1},
        {"skip past the track", with(p, tracks + 4, {0x80, 0, 0, 0x7F}), -1},
        {"copy of the track itself", with(p, tracks, {0xC0, 0, 0, 0}), -1},
        {"cut in the header", bytes(p.begin(), p.begin() + 300), 1},
        {"cut in the tracks", bytes(p.begin(), p.begin() + tracks + 9), 1},
    };
    // The cases at tracks + 4 leave the first cell intact, so the reader is already inside the
    // track when it meets the bad code; a skip of 0x7F rows cannot fit into 64.
    for (const test_case &c : cases)
        expect_test_result("Heatseeker 1.0", c.data, c.expected, c.what);
}

TEST(Heatseeker, EveryPrefixAndHostileBytesStayInBounds) {
    bytes packed = pack_heatseeker(write_mod(module_spec()));
    for (size_t n = 0; n < packed.size(); n += 5) {
        bytes prefix(packed.begin(), packed.begin() + static_cast<long>(n));
        // A prefix that is recognised must still convert without reading past its end; whether the
        // conversion succeeds does not matter.
        if (run_test("Heatseeker 1.0", prefix) == 0) convert("Heatseeker 1.0", prefix);
    }
    // The header ends at 378, so the 800 offsets also damage track codes, among them skips (0x80)
    // and copies (0xC0) that now stand where a note was.
    for (size_t at = 0; at < packed.size() && at < 800; at++)
        for (uint8_t value : {0x00, 0x3F, 0x80, 0xC0, 0xFF}) {
            bytes bad = with(packed, at, {value});
            if (run_test("Heatseeker 1.0", bad) == 0) convert("Heatseeker 1.0", bad);
        }
}

} // namespace
