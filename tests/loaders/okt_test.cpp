// SPDX-License-Identifier: MIT
// Oktalyzer loader: recognition, split channels, the command translation,
// samples from SBOD chunks, the chunk-order rules and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/be_writer.h"
#include "fixtures/loader_harness.h"
#include "fixtures/okt_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Feeds the loader modules from the fixture writer, whose skip and extra lists can also drop or
// add whole chunks. The loaded struct covers the tests that inspect the resulting module, and
// shared helpers cover recognition, playback and damage. two_samples() is the common base: its
// empty middle slot makes instrument and sample numbers differ, which several checks rely on.
// Tests assert a load result of 0 before they look into the module.
extern const loader_entry okt_loader;

namespace {

using okt_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(okt_loader, okt_fixture::write(x), start) {}
};

// The samples cover one case each: a looped one in mode 0, an empty slot, and an unlooped one with
// an odd length and a control character at the end of its name. The patterns differ in length and
// the orders start with pattern 1, so swapped patterns would show.
module two_samples() {
    module x;
    okt_fixture::sample a;
    a.name = "bass";
    a.length = 300;
    a.loop_start = 20;
    a.loop_length = 50;
    a.mode = 0;
    okt_fixture::sample b;
    b.name = "lead\x01";
    b.length = 101;
    b.volume = 40;
    x.samples = {a, {}, b};
    x.pattern_rows = {16, 8};
    x.orders = {1, 0, 1};
    return x;
}

TEST(OktLoader, TestAcceptsTheTagOnly) {
    EXPECT_EQ(test_bytes(okt_loader, okt_fixture::write(module{}), 0, ""), 0);
    EXPECT_EQ(test_bytes(okt_loader, okt_fixture::write(module{}), 300, ""), 0);
    std::vector<uint8_t> bad = okt_fixture::write(module{});
    // Changes only the last byte of the eight-byte tag, so a shorter comparison would wrongly
    // accept the file.
    bad[7] = 'h';
    EXPECT_LT(test_bytes(okt_loader, bad, 0, nullptr), 0);
}

TEST(OktLoader, LoadsSongSamplesAndSplitChannels) {
    module x = two_samples();
    // Four stored channels, of which the middle two are split in two: 1 + 2 + 2 + 1 = 6 loaded
    // channels.
    x.split[1] = x.split[2] = 1;
    for (int start : {0, 123}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "Oktalyzer");
        ASSERT_EQ(mod.num_channels, 6);
        // Both halves of a split channel carry the same pair number in the bits from 4 up, 1 for
        // the first pair and 2 for the second, and both keep the pan of the channel they came
        // from.
        const int flags[6] = {0,
                              CHANNEL_SPLIT | 1 << 4,
                              CHANNEL_SPLIT | 1 << 4,
                              CHANNEL_SPLIT | 2 << 4,
                              CHANNEL_SPLIT | 2 << 4,
                              0};
        const int pans[6] = {0, 255, 255, 255, 255, 0};
        for (int c = 0; c < 6; c++) {
            EXPECT_EQ(mod.channels[c].flags, flags[c]) << c;
            EXPECT_EQ(mod.channels[c].pan, pans[c]) << c;
        }
        EXPECT_EQ(mod.num_patterns, 2);
        // Two patterns of six channels, each with its own track.
        EXPECT_EQ(mod.num_tracks, 12);
        EXPECT_EQ(mod.patterns[0]->rows, 16);
        EXPECT_EQ(mod.patterns[1]->rows, 8);
        EXPECT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[0], 1);
        EXPECT_EQ(mod.initial_speed, 6);
        EXPECT_EQ(mod.num_instruments, 36);
        ASSERT_EQ(mod.num_samples, 2);
        EXPECT_STREQ(mod.instruments[0].name, "bass");
        EXPECT_STREQ(mod.instruments[2].name, "lead");
        EXPECT_EQ(mod.instruments[1].num_subs, 0);
        // Slot 1 is empty and takes no sample, so instrument 2 points to sample 1.
        EXPECT_EQ(mod.instruments[2].subs[0].sample, 1);
        EXPECT_EQ(mod.instruments[2].subs[0].volume, 40);
        const sample &a = mod.samples[0];
        EXPECT_EQ(a.length, 300);
        // Loop values are stored in words: start 20 is byte 40, and the end is (20 + 50) * 2 =
        // 140.
        EXPECT_EQ(a.loop_start, 40);
        EXPECT_EQ(a.loop_end, 140);
        EXPECT_TRUE(a.flags & SAMPLE_LOOP);
        std::vector<uint8_t> stored = okt_fixture::sample_bytes(x.samples[0]);
        // Mode 0 data is doubled to fill eight bits; the cast drops the bit shifted out. Beyond
        // loop_end the buffer no longer mirrors the file, so the comparison stops there although
        // the length is 300.
        for (int i = 0; i < a.loop_end; i++) // the loop guard follows
            ASSERT_EQ(static_cast<uint8_t *>(a.data)[i], uint8_t(stored[i] << 1)) << i; // 7-bit
        const sample &b = mod.samples[1];
        // The odd length 101 is rounded down to 100, and the bytes are unchanged.
        EXPECT_EQ(b.length, 100);
        EXPECT_FALSE(b.flags & SAMPLE_LOOP);
        stored = okt_fixture::sample_bytes(x.samples[2]);
        EXPECT_EQ(std::memcmp(b.data, stored.data(), 100), 0);
    }
}

TEST(OktLoader, TranslatesCells) {
    // Notes gain 48, so 1 becomes 49 and 73 becomes 121. Instruments are stored from 0 and gain 1,
    // but only beside a note: {0, 3, ...} yields instrument 0. Note 74 loses its key yet keeps
    // instrument 5. Command 31 depends on its parameter: 70 - 64 = 6 slides down, 85 - 80 = 5
    // slides up as 0x50, 100 - 96 = 4 and 120 - 112 = 8 are the fine slides.
    struct row {
        uint8_t note, instrument, command, param;
        note_event want;
    } rows[] = {
        {1, 0, 0, 0, {49, 1, 0, 0, 0, 0, 0, 0}},
        {73, 4, 0, 0, {121, 5, 0, 0, 0, 0, 0, 0}},
        {74, 4, 0, 0, {0, 5, 0, 0, 0, 0, 0, 0}}, // past the key range
        {0, 3, 1, 5, {0, 0, 0, EFFECT_PITCH_SLIDE_UP, 5, 0, 0, 0}},
        {0, 0, 10, 0x12, {0, 0, 0, EFFECT_ARPEGGIO_DOWN_UP, 0x12, 0, 0, 0}},
        {0, 0, 25, 3, {0, 0, 0, EFFECT_ORDER_JUMP, 3, 0, 0, 0}},
        {0, 0, 28, 4, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 4, 0, 0, 0}},
        {0, 0, 30, 0x21, {0, 0, 0, EFFECT_NOTE_SLIDE_UP_TIMED, 0x21, 0, 0, 0}},
        {0, 0, 5, 9, {0, 0, 0, 0, 0, 0, 0, 0}}, // no translation
        {0, 0, 31, 40, {0, 0, 0, EFFECT_SET_VOLUME, 40, 0, 0, 0}},
        {0, 0, 31, 70, {0, 0, 0, EFFECT_VOLUME_SLIDE, 6, 0, 0, 0}},
        {0, 0, 31, 85, {0, 0, 0, EFFECT_VOLUME_SLIDE, 0x50, 0, 0, 0}},
        {0, 0, 31, 100, {0, 0, 0, EFFECT_FINE_VOLUME_SLIDE_DOWN, 4, 0, 0, 0}},
        {0, 0, 31, 120, {0, 0, 0, EFFECT_FINE_VOLUME_SLIDE_UP, 8, 0, 0, 0}},
        {0, 0, 31, 200, {0, 0, 0, EFFECT_SET_VOLUME, 200, 0, 0, 0}},
    };
    module x;
    int r = 0;
    for (const row &t : rows)
        x.cells.push_back({0, r++, 2, t.note, t.instrument, t.command, t.param});
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(0, r++, 2);
        // Compares the whole event, so a stray value in a field the row does not mention fails
        // too. r has already moved on, hence r - 1 in the message.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param);
    }
    x.cells = {{0, 1, 0, 0, 0, 32, 0}};
    EXPECT_LT(loaded(x).result, 0); // a command above 31
}

TEST(OktLoader, ChunkOrderAndCounts) {
    // These are chunk bodies. Despite its name plen300 holds 257, one above the limit, and rows300
    // starts a pattern with a count of 300 rows.
    be_writer cmod, slen, rows300, plen300, samp_short;
    for (int i = 0; i < 4; i++) cmod.u16(1);
    slen.u16(1);
    rows300.u16(300);
    plen300.u16(257);
    samp_short.text("", 100);
    // skip leaves chunks out and extra adds some, so naming a chunk in extra alone makes it appear
    // twice, and naming it in both replaces it. A full SAMP is 36 slots of 32 bytes, 1152 in all;
    // 0x400001 is one byte over 4 MiB.
    struct row {
        const char *what;
        std::vector<std::string> skip;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> extra;
        bool loads;
    } rows[] = {
        {"second CMOD", {}, {{"CMOD", cmod.b}}, false},
        {"second SLEN", {}, {{"SLEN", slen.b}}, false},
        {"SLEN without CMOD", {"CMOD"}, {}, false},
        {"second SAMP", {}, {{"SAMP", std::vector<uint8_t>(1152)}}, false},
        {"SAMP of the wrong size", {"SAMP"}, {{"SAMP", samp_short.b}}, false},
        {"song length above 256", {"PLEN"}, {{"PLEN", plen300.b}}, false},
        {"surplus PBOD ignored", {}, {{"PBOD", rows300.b}}, true},
        {"surplus SBOD ignored", {}, {{"SBOD", std::vector<uint8_t>(64, 1)}}, true},
        {"chunk above 4 MiB", {}, {{"XXXX", std::vector<uint8_t>(0x400001)}}, false},
    };
    for (const row &t : rows) {
        module x = two_samples();
        x.skip = t.skip;
        x.extra = t.extra;
        EXPECT_EQ(loaded(x).result == 0, t.loads) << t.what;
    }
    // The same PBOD that was harmless as a surplus chunk now takes the place of the song's own
    // patterns, and the load must fail.
    module x = two_samples();
    x.skip = {"PBOD"};
    x.extra = {{"PBOD", rows300.b}};
    EXPECT_LT(loaded(x).result, 0) << "a pattern of 300 rows";
}

TEST(OktLoader, SampleCutAtItsChunk) {
    module x = two_samples();
    x.samples[2].data = std::vector<uint8_t>(40, 7); // 101 bytes declared, 40 stored
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    // Sample 1 is the third slot, as the empty one is not counted. A short body shortens the
    // sample instead of failing the load.
    EXPECT_EQ(l.mod().samples[1].length, 40);
}

TEST(OktLoader, DamagedFilesAndPlayback) {
    module x = two_samples();
    // Cells are pattern, row, channel, note, instrument, command, parameter. The last one is
    // command 25, a jump to order 0; order 0 plays pattern 1, which holds that jump in row 2, so
    // the song ends by looping back and not by running out of orders.
    x.cells = {{0, 0, 0, 13, 0, 0, 0}, {0, 4, 1, 20, 2, 31, 70}, {1, 2, 3, 1, 0, 25, 0}};
    std::vector<uint8_t> file = okt_fixture::write(x);
    expect_plays_to_end(file, "Oktalyzer");
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
