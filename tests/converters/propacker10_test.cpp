// SPDX-License-Identifier: MIT
// ProPacker 1.0 (recognised only): its test reads 2.1's header with plain
// tracks, 128 track numbers for each of the four channels and every track
// as 64 Protracker cells from byte 762. Read that way, a Magnetic Fields
// Packer song (the same instrument table and orders, then its counts,
// offsets and index blocks where the other channels' track numbers and the
// tracks would be) is no ProPacker 1.0 file.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "converters/helpers.h"
#include "fixtures/mfp_writer.h"
#include "qel.h"

namespace {

// A ProPacker 1.0-shaped file: one 4-word sample, `length` positions whose
// four channels name tracks `numbers`, then `tracks` plain tracks (cell
// byte 0 of track t at row r is `first(t, r)`), then the sample.
bytes propacker10_file(int length, const std::array<int, 4> &numbers, int tracks,
                       uint8_t (*first)(int, int)) {
    bytes f(762, 0);
    f[1] = 4; // sample 1: 4 words
    for (int i = 0; i < 31; i++) f[8 * i + 7] = 1;
    f[248] = static_cast<uint8_t>(length);
    f[249] = 0x7F;
    for (int k = 0; k < length; k++)
        for (int c = 0; c < 4; c++) f[250 + 128 * c + k] = static_cast<uint8_t>(numbers[c]);
    for (int t = 0; t < tracks; t++)
        for (int r = 0; r < 64; r++) f.insert(f.end(), {first(t, r), 0xAC, 0x10, 0});
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    return f;
}

uint8_t plain(int, int) {
    return 0x11;
}

// A cell byte no Protracker cell has, in the last row of track 3.
uint8_t bad_last_track(int t, int r) {
    return t == 3 && r == 63 ? 0x14 : 0x01;
}

std::vector<uint8_t> mfp_song(int patterns) {
    mfp_fixture::module m;
    mfp_fixture::block empty = mfp_fixture::plain_block({});
    m.patterns.assign(static_cast<size_t>(patterns), {empty, empty, empty, empty});
    m.orders.clear();
    for (int p = 0; p < patterns; p++) m.orders.push_back(static_cast<uint8_t>(p));
    return mfp_fixture::write(m);
}

TEST(ProPacker10, TheTestReadsEveryChannelAndWholeTracks) {
    struct test_case {
        const char *what;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"plain tracks", propacker10_file(2, {0, 1, 2, 3}, 4, plain), 0},
        {"a bad cell in channel 4's track", propacker10_file(2, {0, 1, 2, 3}, 4, bad_last_track),
         -1},
        {"channel 4's track not stored", propacker10_file(2, {0, 1, 2, 5}, 4, plain), 1},
        {"restart 0x80", with(propacker10_file(1, {0, 0, 0, 0}, 1, plain), 249, {0x80}), -1},
        {"cut in the header", bytes(500, 0), 1},
    };
    for (const test_case &c : cases)
        expect_test_result("ProPacker 1.0", c.data, c.expected, c.what);
}

TEST(ProPacker10, MagneticFieldsPackerSongsAreNotClaimed) {
    for (int patterns : {2, 8, 60}) {
        SCOPED_TRACE(patterns);
        bytes song = mfp_song(patterns);
        EXPECT_NE(run_test("ProPacker 1.0", song), 0);
        qel_test_info info{};
        if (qel_test_module_from_memory(song.data(), long(song.size()), &info) == 0) {
            EXPECT_STRNE(info.type, "ProPacker 1.0");
        }
    }
}

} // namespace
