// SPDX-License-Identifier: MIT
// DSMI AMF loader: recognition, the header settings and pans, shared tracks
// through the track map, the (row, command, value) entries and their effect
// translation, the older instrument layout of some 1.0 files, and hostile
// counts.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/amf_writer.h"
#include "fixtures/loader_harness.h"
#include "fixtures/play_through.h"
#include "loaders/registry.h"
#include "core/effect_codes.h"

// Builds small AMF files in memory, loads them with the AMF loader alone and compares the
// resulting module with hand-worked values. Most tests start from one_track, change the fields
// they are about, and hand the module to loaded, which writes and loads it in its constructor. The
// expected numbers follow a few conversions that recur throughout: notes, volumes and instruments
// come out one higher than stored, because 0 means none in an event. The last two tests use the
// fixture's ready-made module for damage and playback.
extern const loader_entry amf_loader;

namespace {

using amf_fixture::entry;

struct loaded : loaded_with {
    // The start value is passed on to loaded_with; HeaderTypeAndPans uses 9 to show that loading
    // does not depend on starting at 0.
    explicit loaded(const amf_fixture::module &x, int start = 0)
        : loaded_with(amf_loader, amf_fixture::write(x), start) {}
};

int test_file(const std::vector<uint8_t> &file, char *title) {
    // The handle reads from the vector's own memory, so the file has to outlive it; it is closed
    // before the result is returned.
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = amf_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// One order, one channel, playing stored track 1 made of `entries`.
amf_fixture::module one_track(std::vector<entry> entries, int version = 14) {
    amf_fixture::module x;
    x.version = version;
    x.channels = 1;
    // 64 rows, with track number 1 in the only channel. The number goes through the map, whose
    // first value is stored track 1, so both must agree with the single entry in tracks.
    x.patterns = {{64, {1}}};
    x.map = {1};
    x.tracks = {std::move(entries)};
    return x;
}

TEST(AmfLoader, TestNeedsTagVersionAndCounts) {
    std::vector<uint8_t> file = amf_fixture::small_module();
    char title[64] = {};
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "amf test");
    struct change {
        // A byte offset and the value put there. For the version byte at 3, the values 9 and 15
        // lie just outside the range 10 to 14; at 40, both 0 and 65 are refused.
        int at, value;
    } refused[] = {{0, 'X'}, {3, 9}, {3, 15}, {36, 0}, {37, 0}, {38, 0}, {40, 0}, {40, 65}};
    for (const change &c : refused) {
        std::vector<uint8_t> bad = file;
        bad[c.at] = static_cast<uint8_t>(c.value);
        // The count at 38 takes two bytes, so the second must be cleared too or the count as a
        // whole might not be zero.
        if (c.at == 38) bad[39] = 0;
        EXPECT_LT(test_file(bad, title), 0) << c.at << " = " << c.value;
    }
    // Keeps bytes 0 to 39, which drops the byte at 40 that the table above shows to be checked.
    EXPECT_LT(test_file({file.begin(), file.begin() + 40}, title), 0);
}

TEST(AmfLoader, HeaderTypeAndPans) {
    amf_fixture::module x = one_track({{0, 40, 64}});
    x.channels = 4;
    x.pans[0] = -64;
    x.pans[1] = 0;
    x.pans[2] = 63;
    x.pans[3] = 127; // clamped
    x.tempo = 140;
    x.speed = 3;
    // A pattern needs one track number for each channel; all four point at the same stored track.
    x.patterns[0].track_numbers = {1, 1, 1, 1};
    loaded l(x, 9);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "DSMI 1.4 AMF");
    EXPECT_STREQ(l.mod().name, "amf test");
    // The pan is (stored + 64) * 2: -64 gives 0, 0 gives 128 and 63 gives 254, while 127 would
    // give 382 and is held at 255.
    const int pans[] = {0, 128, 254, 255};
    for (int c = 0; c < 4; c++) EXPECT_EQ(l.mod().channels[c].pan, pans[c]) << c;
    EXPECT_EQ(l.mod().initial_bpm, 140);
    EXPECT_EQ(l.mod().initial_speed, 3);
    EXPECT_TRUE(l.m->quirks & QF_FINE_SLIDE_PARAMS);
    // Up to 1.2 no pans are stored: 16 bytes are skipped.
    x.version = 12;
    loaded old(x);
    ASSERT_EQ(old.result, 0);
    EXPECT_STREQ(old.mod().type, "DSMI 1.2 AMF");
    // The speed of 3 set above is not in a 1.2 file, so the default 6 shows; the note 41 below
    // proves that reading resumed at the right place after the skipped bytes.
    EXPECT_EQ(old.mod().initial_speed, 6);
    EXPECT_EQ(old.event(0, 0, 0).note, 41);
}

TEST(AmfLoader, TracksAreSharedThroughTheMap) {
    amf_fixture::module x;
    x.channels = 3;
    // Track numbers count from 1 into this map: number 1 plays stored track 2, number 2 plays
    // stored track 1 and number 3 plays stored track 2 again.
    x.map = {2, 1, 2};
    x.tracks = {{{0, 30, 64}}, {{1, 20, 10}}};
    // Number 9 lies outside the map and plays what number 1 plays.
    x.patterns = {{64, {1, 2, 3}}, {16, {9, 0, 2}}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_patterns, 2);
    EXPECT_EQ(l.mod().length, 2);
    EXPECT_EQ(l.mod().orders[1], 1);
    // Two stored tracks and one more at index 0, which is why the indexes expected below equal the
    // stored track numbers.
    EXPECT_EQ(l.mod().num_tracks, 3);
    EXPECT_EQ(l.mod().patterns[1]->rows, 16);
    // In the second pattern, number 9 resolves as number 1 does, to stored track 2; number 0 ends
    // there as well, and number 2 gives stored track 1.
    const int expected[2][3] = {{2, 1, 2}, {2, 2, 1}};
    for (int p = 0; p < 2; p++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(l.mod().patterns[p]->track_index[c], expected[p][c]) << p << "/" << c;
    // Channel 0 plays stored track 2, whose entry in row 1 has note 20 and volume 10; each comes
    // out one higher.
    EXPECT_EQ(l.event(0, 1, 0).note, 21);
    EXPECT_EQ(l.event(0, 1, 0).volume, 11);
    EXPECT_EQ(l.event(0, 0, 1).note, 31);
    EXPECT_EQ(l.mod().tracks[0]->rows, 64);
}

TEST(AmfLoader, EntriesNotesInstrumentsAndRepeats) {
    // The entries are not in row order, since row 3 comes after row 7, and each one is placed by
    // its own row number. Command 0x80 sets the instrument, and commands below 0x7F are notes with
    // a volume.
    loaded l(one_track({{0, 0x80, 4},
                        {0, 48, 80}, // volume above 64 stays 64
                        {4, 0, 20},  // volume only
                        {5, 0x7F, 0},
                        {6, 0x7E, 1}, // note 127 is out of range
                        {7, 0x80, 255},
                        {3, 50, 30},
                        {3, 0x89, 0x24},
                        {3, 0x82, 5}}));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).instrument, 5);
    EXPECT_EQ(l.event(0, 0, 0).note, 49);
    // The stored 80 is first limited to 64 and then raised by one.
    EXPECT_EQ(l.event(0, 0, 0).volume, 65);
    EXPECT_EQ(l.event(0, 4, 0).note, 0);
    EXPECT_EQ(l.event(0, 4, 0).volume, 21);
    // 126 + 1 = 127 is past the last note, so the row keeps no note.
    EXPECT_EQ(l.event(0, 6, 0).note, 0);
    // Instrument 255 would become 256, which an event cannot hold, so none is set.
    EXPECT_EQ(l.event(0, 7, 0).instrument, 0);
    // Two effects in one row fill both slots.
    const note_event &three = l.event(0, 3, 0);
    EXPECT_EQ(three.fx_type, EFFECT_VIBRATO);
    EXPECT_EQ(three.fx2_type, EFFECT_VOLUME_SLIDE);
    EXPECT_EQ(three.fx2_param, 0x50);
    // The repeat copies the whole event of the row before.
    amf_fixture::module x = one_track({{4, 40, 30}, {4, 0x80, 1}, {4, 0x87, 0x33}, {5, 0x7F, 0}});
    // Row 4 collects a note, an instrument and a tremolo from three entries before row 5 repeats
    // it, so a repeat that copied only the note would fail below.
    loaded r(x);
    ASSERT_EQ(r.result, 0);
    const note_event &a = r.event(0, 4, 0), &b = r.event(0, 5, 0);
    EXPECT_EQ(b.note, 41);
    EXPECT_EQ(b.instrument, 2);
    EXPECT_EQ(b.volume, 31);
    EXPECT_EQ(b.fx_type, EFFECT_TREMOLO);
    EXPECT_EQ(b.fx_param, a.fx_param);
}

TEST(AmfLoader, EffectTranslation) {
    struct row {
        // The value is stored as one byte and read back with its sign where the command needs it.
        // For 0x82, 5 becomes 0x50, a slide up, and -3 becomes 0x03, a slide down. For 0x92 the
        // amount is limited to 15, so -40 gives 0xFF. For 0x95, 20 is raised to 0x21 to count as a
        // tempo and not a speed, while -56 is read as 200.
        int command, value;
        uint8_t type, param;
    } rows[] = {
        {0x81, 6, EFFECT_SET_SPEED_OR_TEMPO, 6},
        {0x82, -3, EFFECT_VOLUME_SLIDE, 0x03},
        {0x82, 5, EFFECT_VOLUME_SLIDE, 0x50},
        {0x84, 4, EFFECT_PITCH_SLIDE_DOWN, 4},
        {0x84, -4, EFFECT_PITCH_SLIDE_UP, 4},
        {0x84, -128, EFFECT_PITCH_SLIDE_UP, 0},
        {0x85, 9, 0, 0},
        {0x86, 0x20, EFFECT_TONE_PORTAMENTO, 0x20},
        {0x8A, -2, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 0x02},
        {0x8B, 2, EFFECT_VIBRATO_VOLUME_SLIDE, 0x20},
        {0x8C, 16, EFFECT_PATTERN_BREAK, 16},
        {0x8D, 3, EFFECT_ORDER_JUMP, 3},
        {0x8E, 3, 0, 0},
        {0x8F, 0x23, EFFECT_EXTENDED, 0x93},
        {0x90, 0x40, EFFECT_SAMPLE_OFFSET, 0x40},
        {0x91, 2, EFFECT_EXTENDED, 0xA2},
        {0x91, -3, EFFECT_EXTENDED, 0xB3},
        {0x92, 3, EFFECT_PITCH_SLIDE_DOWN, 0xF3},
        {0x92, -40, EFFECT_PITCH_SLIDE_UP, 0xFF},
        {0x93, 2, EFFECT_EXTENDED, 0xD2},
        {0x94, 0x15, EFFECT_EXTENDED, 0xC5},
        {0x95, 20, EFFECT_SET_SPEED_OR_TEMPO, 0x21},
        {0x95, -56, EFFECT_SET_SPEED_OR_TEMPO, 200},
        {0x96, -2, EFFECT_PITCH_SLIDE_UP, 0xE2},
        {0x97, 0, EFFECT_SET_PAN, 0x80},
        {0x97, -64, EFFECT_SET_PAN, 0x00},
        {0x97, 63, EFFECT_SET_PAN, 0xFE},
        {0x98, 1, 0, 0},
        {0xFE, 1, 0, 0},
    };
    for (const row &r : rows) {
        // A new module for each command, so no earlier entry can fill the effect slot being
        // checked.
        loaded l(one_track({{2, static_cast<uint8_t>(r.command), static_cast<uint8_t>(r.value)}}));
        ASSERT_EQ(l.result, 0) << std::hex << r.command;
        EXPECT_EQ(l.event(0, 2, 0).fx_type, r.type) << std::hex << r.command << " " << r.value;
        EXPECT_EQ(l.event(0, 2, 0).fx_param, r.param) << std::hex << r.command << " " << r.value;
    }
    // Command 0x83 sets the volume of the event instead of using an effect slot: 40 becomes 41.
    loaded v(one_track({{2, 0x83, 40}}));
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.event(0, 2, 0).fx_type, 0);
    EXPECT_EQ(v.event(0, 2, 0).volume, 41);
}

TEST(AmfLoader, InstrumentLayouts) {
    amf_fixture::instrument a;
    a.name = "loop";
    a.length = 100;
    a.loop_start = 20;
    a.loop_end = 80;
    a.volume = 40;
    a.c4_rate = 16726;
    a.data.assign(100, 0x90);
    amf_fixture::instrument b = a;
    // The second instrument has no loop, which must leave the flag clear in both layouts.
    b.loop_start = b.loop_end = 0;
    for (int version : {10, 14}) {
        amf_fixture::module x = one_track({{0, 40, 64}}, version);
        x.instruments = {a, b};
        loaded l(x);
        ASSERT_EQ(l.result, 0) << version;
        const sample &s = l.mod().samples[0];
        EXPECT_EQ(s.length, 100);
        EXPECT_EQ(s.loop_start, 20);
        EXPECT_EQ(s.loop_end, 80);
        EXPECT_EQ(s.flags & SAMPLE_LOOP, SAMPLE_LOOP);
        EXPECT_EQ(l.mod().samples[1].flags & SAMPLE_LOOP, 0);
        const sub_instrument &sub = l.mod().instruments[0].subs[0];
        EXPECT_STREQ(l.mod().instruments[0].name, "loop");
        EXPECT_EQ(sub.volume, 40);
        EXPECT_EQ(sub.pan, 128);
        // 16726 is twice 8363, so the rate becomes one octave, or 12 semitones.
        EXPECT_EQ(sub.transpose, 12);
        EXPECT_EQ(static_cast<const int8_t *>(s.data)[0], 0x10);
    }
    // The older layout: a 16-bit loop start and a loop to the end. Read as
    // the newer one its first header's loop end would lie beyond its length.
    amf_fixture::module x = one_track({{0, 40, 64}}, 10);
    x.old_layout = true;
    x.instruments = {a, b};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const sample &s = l.mod().samples[0];
    EXPECT_EQ(s.length, 100);
    EXPECT_EQ(s.loop_start, 20);
    // The older layout has no loop end to give the 80 set in the fixture, so the end is the
    // length, 100.
    EXPECT_EQ(s.loop_end, 100);
    EXPECT_EQ(s.flags & SAMPLE_LOOP, SAMPLE_LOOP);
    EXPECT_EQ(l.mod().samples[1].flags & SAMPLE_LOOP, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 41);
    // A 1.1 file is always read with the newer layout.
    x.version = 11;
    // The bytes are still in the older layout, but version 11 rules out that reading, so the loop
    // end differs.
    EXPECT_NE(loaded(x).mod().samples[0].loop_end, 100);
}

TEST(AmfLoader, RefusedAndHostileFiles) {
    struct row {
        const char *what;
        amf_fixture::module x;
        // Whether the load has to succeed; two of the rows are odd but valid files.
        bool loads;
    };
    std::vector<row> rows;
    amf_fixture::module x = one_track({{0, 40, 64}});
    // One row more than the limit of 256.
    x.patterns[0].rows = 257;
    rows.push_back({"257 rows", x, false});
    // Rows run from 0 to 63 here, so 64 is the first one outside the track.
    x = one_track({{64, 40, 64}});
    rows.push_back({"row 64", x, false});
    // A repeat needs a row before it, and row 0 has none.
    x = one_track({{0, 0x7F, 0}});
    rows.push_back({"repeat in row 0", x, false});
    x = one_track({{0, 40, 64}});
    // The map value would ask for 65535 stored tracks, far more than the file can hold.
    x.map = {65535};
    rows.push_back({"map value 65535 in a tiny file", x, false});
    x = one_track({{0, 40, 64}});
    x.tracks.clear();
    rows.push_back({"stored track missing", x, false});
    x = one_track({{0, 40, 64}, {1, 42, 64}});
    x.end_markers = false;
    rows.push_back({"no end marker: the count ends the track", x, true});
    // 64 channels, 32 stored pans: the rest keep their default.
    x = one_track({{0, 40, 64}});
    x.channels = 64;
    x.pans.fill(-64);
    x.patterns[0].track_numbers.assign(64, 1);
    rows.push_back({"64 channels", x, true});
    // The 64-channel module must stay the last row, because it is loaded again below through
    // rows.back().
    for (const row &r : rows) {
        loaded l(r.x);
        EXPECT_EQ(l.result == 0, r.loads) << r.what;
    }
    loaded wide(rows.back().x);
    ASSERT_EQ(wide.result, 0);
    EXPECT_EQ(wide.mod().channels[31].pan, 0);
    // Channel 32 is the first without a stored pan, so its value is compared with the default in a
    // module that sets no pans at all.
    EXPECT_EQ(wide.mod().channels[32].pan, loaded(one_track({})).mod().channels[32].pan);
    EXPECT_EQ(wide.event(0, 0, 63).note, 41);
}

TEST(AmfLoader, CutOrDamagedFilesFailCleanly) {
    cut_and_damage(amf_loader, amf_fixture::small_module());
}

TEST(AmfLoader, FixturePlaysToItsEnd) {
    play_result r = play_through(amf_fixture::small_module());
    ASSERT_EQ(r.loaded, 0);
    EXPECT_STREQ(r.type, "DSMI 1.4 AMF");
    EXPECT_TRUE(r.looped);
    EXPECT_GT(r.frames, 0);
    // Some frame must hold sound; a module that loads and loops in silence would pass the other
    // checks.
    EXPECT_GT(r.peak, 0);
}

} // namespace
