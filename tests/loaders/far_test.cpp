// SPDX-License-Identifier: MIT
// Farandole Composer loader: recognition and title, header settings,
// patterns by stored size (empty ones between full ones), the break row,
// cell and command translation with the song-wide vibrato depth, samples
// from the map, and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/far_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Writes modules with the fixture writer, loads them through far_loader while loaded is
// constructed, and compares the records with values worked out from the fields written. Several
// tests start from two_samples and change their own copy. One vibrato depth is shared by the whole
// song, so the order in which cells are listed and read changes the expected events. The last test
// plays a file to its end and then damages it.
extern const loader_entry far_loader;

namespace {

using far_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(far_loader, far_fixture::write(x), start) {}
};

module two_samples() {
    module x;
    // The first number is the slot. Slots 1 and 4 are filled and the others left out, so the
    // loader has to keep slot numbers and make five records, not two. After the name come length,
    // loop start, loop end, 16-bit and loop.
    far_fixture::sample a{1, "bass", 300, 20, 120, false, true, {}};
    far_fixture::sample b{4, "wide\x02pad", 400, 0, 0, true, false, {}};
    x.samples = {a, b};
    // A pattern lists its rows, break row and stored size. The empty one has to keep its index, or
    // order 2 would no longer find the third.
    x.patterns = {{16, 5}, {}, {8}};
    x.orders = {2, 0, 2};
    return x;
}

TEST(FarLoader, TestReadsTheTitle) {
    module x;
    x.title = "Song Title";
    std::vector<uint8_t> file = far_fixture::write(x);
    EXPECT_EQ(test_bytes(far_loader, file, 0, "Song Title"), 0);
    EXPECT_EQ(test_bytes(far_loader, file, 99, "Song Title"), 0);
    file[3] = 0xFD;
    EXPECT_LT(test_bytes(far_loader, file, 0, nullptr), 0);
}

TEST(FarLoader, LoadsHeaderPatternsAndSamples) {
    module x = two_samples();
    x.message = "a song message";
    // The two nibbles become the version text 2.1.
    x.version = 0x21;
    for (int start : {0, 51}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "Farandole Composer 2.1");
        EXPECT_STREQ(mod.name, "far fixture");
        EXPECT_EQ(l.m->volume_base, 255);
        EXPECT_EQ(mod.num_channels, 16);
        EXPECT_EQ(mod.initial_speed, 6);
        EXPECT_EQ(mod.initial_bpm, 120);
        EXPECT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[0], 2);
        ASSERT_EQ(mod.num_patterns, 3);
        // The empty pattern still counts here: 3 times 16 channels.
        EXPECT_EQ(mod.num_tracks, 48);
        EXPECT_EQ(mod.patterns[0]->rows, 16);
        EXPECT_EQ(mod.patterns[1], nullptr); // size 0: no rows, no tracks
        EXPECT_EQ(mod.patterns[2]->rows, 8);
        // The stored break row is 5 and the effect lands one row later, in the second effect
        // column of channel 1, where it leaves the cell's own effect alone.
        EXPECT_EQ(l.event(0, 6, 1).fx2_type, EFFECT_PATTERN_BREAK);
        EXPECT_EQ(l.event(0, 6, 0).fx2_type, 0);
        EXPECT_EQ(l.event(2, 7, 1).fx2_type, EFFECT_PATTERN_BREAK); // saved as rows - 2
        EXPECT_EQ(l.event(2, 1, 1).fx2_type, 0);
        ASSERT_EQ(mod.num_samples, 5);
        ASSERT_EQ(mod.num_instruments, 5);
        EXPECT_EQ(mod.instruments[0].num_subs, 0);
        EXPECT_STREQ(mod.instruments[1].name, "bass");
        EXPECT_STREQ(mod.instruments[4].name, "wide.pad");
        EXPECT_EQ(mod.instruments[4].subs[0].sample, 4);
        EXPECT_EQ(mod.instruments[4].subs[0].volume, 255);
        const sample &a = mod.samples[1];
        EXPECT_EQ(a.length, 300);
        EXPECT_EQ(a.loop_start, 20);
        EXPECT_EQ(a.loop_end, 120);
        EXPECT_TRUE(a.flags & SAMPLE_LOOP);
        std::vector<uint8_t> stored = far_fixture::sample_bytes(x.samples[0]);
        // Compared up to the loop end at 120, not over the full 300 bytes.
        EXPECT_EQ(std::memcmp(a.data, stored.data(), 120), 0);
        const sample &b = mod.samples[4];
        // The stored length counts bytes, so 400 bytes make 200 frames of 16 bits.
        EXPECT_EQ(b.length, 200);
        EXPECT_TRUE(b.flags & SAMPLE_16BIT);
        EXPECT_FALSE(b.flags & SAMPLE_LOOP);
        stored = far_fixture::sample_bytes(x.samples[1]);
        EXPECT_EQ(std::memcmp(b.data, stored.data(), 400), 0);
    }
}

TEST(FarLoader, TranslatesCellsWithTheSongVibratoDepth) {
    // Notes gain 48 and instruments 1, but instrument 0 without a note stays 0. Volume 0x42 is
    // swapped to 0x24, which is 36, and loses 16 to give 20. For 0xF4 the value is 480 / 4 = 120;
    // 0xF0 has no divisor and writes no effect.
    struct row {
        uint8_t note, instrument, volume, effect;
        note_event want;
    } rows[] = {
        {1, 0, 0, 0, {49, 1, 0, 0, 0, 0, 0, 0}},
        {73, 3, 0, 0, {121, 4, 0, 0, 0, 0, 0, 0}},
        {74, 3, 0, 0, {0, 4, 0, 0, 0, 0, 0, 0}}, // past the key range
        {0, 2, 0, 0, {0, 3, 0, 0, 0, 0, 0, 0}},
        {0, 0, 0x42, 0, {0, 0, 0x24 - 16, 0, 0, 0, 0, 0}}, // nibbles swapped
        {0, 0, 0x01, 0, {0, 0, 0, 0, 0, 0, 0, 0}},         // x = 16: no volume
        {0, 0, 0, 0x13, {0, 0, 0, EFFECT_EXTENDED, 0x13, 0, 0, 0}},
        {0, 0, 0, 0x27, {0, 0, 0, EFFECT_EXTENDED, 0x27, 0, 0, 0}},
        {0, 0, 0, 0x35, {0, 0, 0, EFFECT_PERSISTENT_TONE_PORTAMENTO, 5, 0, 0, 0}},
        {0, 0, 0, 0x42, {0, 0, 0, EFFECT_EXTENDED, 0x92, 0, 0, 0}},
        {0, 0, 0, 0x62, {0, 0, 0, EFFECT_VIBRATO, 0x20, 0, 0, 0}}, // depth still 0
        {0, 0, 0, 0x53, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 0, 0, 0x62, {0, 0, 0, EFFECT_VIBRATO, 0x23, 0, 0, 0}},
        {0, 0, 0, 0x94, {0, 0, 0, EFFECT_PERSISTENT_VIBRATO, 0x43, 0, 0, 0}},
        {0, 0, 0, 0x71, {0, 0, 0, EFFECT_EXTENDED, 0xA1, 0, 0, 0}},
        {0, 0, 0, 0x82, {0, 0, 0, EFFECT_EXTENDED, 0xB2, 0, 0, 0}},
        {0, 0, 0, 0xC3, {0, 0, 0, EFFECT_EXTENDED, 0xD3, 0, 0, 0}},
        {0, 0, 0, 0xF4, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 120, 0, 0, 0}},
        {0, 0, 0, 0xF1, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 255, 0, 0, 0}}, // 480 capped
        {0, 0, 0, 0xF0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 0, 0, 0xA5, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 0, 0, 0xE5, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    module x;
    x.patterns = {{32, 40}}; // a break past the last row writes nothing
    int r = 0;
    for (const row &t : rows)
        x.cells.push_back({0, r++, 3, t.note, t.instrument, t.volume, t.effect});
    // One load translates the table from top to bottom, so moving its rows changes results: the
    // first 0x62 gives 0x20, then 0x53 stores depth 3 without writing an effect, and the next 0x62
    // gives 0x23.
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(0, r++, 3);
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.volume) << " " << int(e.fx_type) << " " << int(e.fx_param);
    }
    // The depth carries across patterns and channels in reading order.
    x.patterns = {{4}, {4}};
    // The depth 7 is set in the last cell of the first pattern and used by the first cell of the
    // second, so 0x61 becomes 0x17.
    x.cells = {{0, 3, 15, 0, 0, 0, 0x57}, {1, 0, 0, 0, 0, 0, 0x61}};
    loaded across(x);
    ASSERT_EQ(across.result, 0);
    EXPECT_EQ(across.event(1, 0, 0).fx_param, 0x17);
}

TEST(FarLoader, HostileFieldsFailOrLoadMended) {
    struct row {
        const char *what;
        void (*change)(module &);
        bool loads;
    } rows[] = {
        {"tempo 0", [](module &x) { x.tempo = 0; }, false},
        {"a pattern of 1026 bytes",
         [](module &x) {
             // Two bytes precede the rows and a row takes 64, 16 channels of 4 bytes, so 2 + 16 *
             // 64 = 1026 is exactly 16 rows. The orders stay {2, 0, 2}, though one pattern is
             // left.
             x.patterns = {{16, 0, 1026}};
         },
         true},
        {"a pattern of 2 bytes",
         [](module &x) {
             // Not size 0, so it is no empty pattern, yet it has no room for a row.
             x.patterns = {{1, 0, 2}};
         },
         false},
        {"a pattern of 257 rows", [](module &x) { x.patterns = {{257}}; }, false},
        {"a sample above 64 KiB",
         [](module &x) {
             x.samples = {{0, "big", 0x10001, 0, 0, false, false, {1, 2}}};
         },
         false},
        {"a loop end above 64 KiB",
         [](module &x) {
             // The loop end is held to the limit separately, since the sample itself has just 10
             // bytes.
             x.samples = {{0, "l", 10, 0, 0x10001, false, true, {}}};
         },
         false},
        {"a sample cut by the file end",
         [](module &x) {
             x.samples = {{0, "cut", 1000, 0, 0, false, false, {1, 2, 3}}};
         },
         true},
        {"an empty pattern between full ones",
         [](module &x) {
             x.patterns = {{4}, {}, {4}}, x.orders = {0, 1, 2};
         },
         true},
    };
    for (const row &t : rows) {
        module x = two_samples();
        t.change(x);
        EXPECT_EQ(loaded(x).result == 0, t.loads) << t.what;
    }
    module x = two_samples();
    // The size is 1056, and the 30 spare bytes are less than a row, so 16 rows remain.
    x.patterns = {{16, 0, 2 + 16 * 64 + 30}, {4}}; // 30 bytes past the rows
    x.cells = {{1, 0, 0, 5, 0, 0, 0}};
    loaded l(x); // the second pattern starts at the first's stored size
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(1, 0, 0).note, 53);
    // The spare bytes must not leak into the last cell.
    EXPECT_EQ(l.event(0, 15, 15).note, 0);
}

TEST(FarLoader, DamagedFilesAndPlayback) {
    module x = two_samples();
    // The instrument numbers 2, 5 and 0 name slots without a sample, so playback also meets notes
    // that have nothing to play.
    x.cells = {{0, 0, 0, 13, 2, 0x40, 0}, {0, 4, 1, 20, 5, 0, 0x53}, {2, 2, 3, 1, 0, 0, 0x62}};
    std::vector<uint8_t> file = far_fixture::write(x);
    expect_plays_to_end(file, "Farandole Composer 1.0");
    expect_survives_damage(file);
}

} // namespace
