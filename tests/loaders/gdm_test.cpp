// SPDX-License-Identifier: MIT
// GDM loader: recognition and title, the type text, channel pans, the
// channels the patterns really use, the two played effect columns, the
// command translation, samples, and damaged pattern lengths.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/gdm_writer.h"
#include "fixtures/loader_harness.h"
#include "fixtures/play_through.h"
#include "fixtures/small_modules_writer.h"
#include "loaders/registry.h"
#include "core/effect_codes.h"

// Builds small modules in memory with a fixture writer, runs the GDM loader on the bytes and
// compares the resulting module with expected values. `loaded` does both steps in its constructor
// and keeps the outcome in `result`, so a test checks that before it reads `mod()` or `event()`.
// `test_file` runs the recognition alone, while `at` and `one_entry` supply pattern contents. The
// tests build their own input and keep no state between them.
extern const loader_entry gdm_loader;

namespace {

using gdm_fixture::effect;
using gdm_fixture::entry;

// Writing and loading both happen during construction, so later changes to `x` do not reach this
// object. A test that alters its module has to construct another one.
struct loaded : loaded_with {
    explicit loaded(const gdm_fixture::module &x, int start = 0)
        : loaded_with(gdm_loader, gdm_fixture::write(x), start) {}
};

// The handle is opened and closed within the call, so a temporary vector can be passed as `file`.
// `title` may be null when only the verdict matters.
int test_file(const std::vector<uint8_t> &file, char *title, int start = 0) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = gdm_loader.test(h, title, start);
    handle_close(h);
    return r;
}

// A note of -1 with instrument 0 describes an entry that carries effects alone and is expected to
// load as note 0. Real notes hold the octave in the high four bits and the semitone in the low
// four.
entry at(int channel, int note, int instrument, std::vector<effect> effects = {}) {
    entry e;
    e.channel = channel;
    e.note = note;
    e.instrument = instrument;
    e.effects = std::move(effects);
    return e;
}

// The entry lands in row 0 of pattern 0, so a test finds it at `event(0, 0, channel)`. This relies
// on the default module already having a pattern.
gdm_fixture::module one_entry(const entry &e) {
    gdm_fixture::module x;
    x.patterns[0].rows = {{e}};
    return x;
}

TEST(GdmLoader, TestNeedsBothSignaturesAndAFittingSampleCount) {
    gdm_fixture::module x;
    // The hex escape ends at 01 because `t` is no hex digit. The control character must come back
    // as a dot in the title.
    x.title = "Converted\x01tune";
    std::vector<uint8_t> file = gdm_fixture::write(x);
    char title[64] = {};
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "Converted.tune");
    EXPECT_EQ(test_file(file, nullptr), 0);
    EXPECT_EQ(test_file(embedded(file, 300), title, 300), 0);
    // Each damage starts from a fresh copy, so either signature must be enough to refuse the file
    // by itself.
    std::vector<uint8_t> bad = file;
    bad[3] = 0xFF;
    EXPECT_LT(test_file(bad, title), 0);
    bad = file;
    bad[74] = 'T';
    EXPECT_LT(test_file(bad, title), 0);
    EXPECT_LT(test_file({file.begin(), file.begin() + 136}, title), 0);
    // The byte stores the count minus one, so its highest value asks for one sample too many. Both
    // the recognition and the load have to refuse it.
    x.sample_count_byte = 255; // 256 samples
    EXPECT_LT(test_file(gdm_fixture::write(x), title), 0);
    EXPECT_LT(loaded(x).result, 0);
}

TEST(GdmLoader, TypeTextNamesFormatAndConverterVersions) {
    gdm_fixture::module x;
    loaded standard(x, 17);
    ASSERT_EQ(standard.result, 0);
    EXPECT_STREQ(standard.mod().type, "GDM 2.00 (2GDM 1.05)");
    EXPECT_STREQ(standard.mod().name, "gdm test");
    // Minor versions are padded to two digits, so 9 prints as 09 while 10 stays 10. Converter 3
    // has no name of its own and falls back to the unknown text.
    x.converter = 3;
    x.format_major = 1;
    x.format_minor = 10;
    x.converter_major = 0;
    x.converter_minor = 9;
    loaded other(x);
    ASSERT_EQ(other.result, 0);
    EXPECT_STREQ(other.mod().type, "GDM 1.10 (unknown tracker 0.09)");
}

TEST(GdmLoader, HeaderSettingsAndChannelPans) {
    gdm_fixture::module x;
    x.global_volume = 50;
    x.speed = 4;
    x.tempo = 140;
    x.pans = {};
    const uint8_t stored[] = {0, 15, 16, 17, 254, 255, 7};
    for (int c = 0; c < 7; c++) x.pans[c] = stored[c];
    // The channel count comes from the patterns, so a note on channel 6 is needed to bring all
    // seven pans under test into use.
    x.patterns[0].rows = {{at(6, 0x40, 1)}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().global_volume, 50);
    EXPECT_EQ(l.mod().initial_speed, 4);
    EXPECT_EQ(l.mod().initial_bpm, 140);
    // Low values scale by 16 (7 gives 112, 15 gives 240), 16 gives the centre 128, and 17 and 254
    // both end at 255.
    const int pans[] = {0, 240, 128, 255, 255, 128, 112};
    for (int c = 0; c < 7; c++) EXPECT_EQ(l.mod().channels[c].pan, pans[c]) << c;
    // Stored 255 silences channel 5 and centres it, while 254 is only clamped and leaves channel 4
    // audible at 64.
    EXPECT_EQ(l.mod().channels[5].flags & CHANNEL_MUTED, CHANNEL_MUTED);
    EXPECT_EQ(l.mod().channels[5].volume, 0);
    EXPECT_EQ(l.mod().channels[4].flags & CHANNEL_MUTED, 0);
    EXPECT_EQ(l.mod().channels[4].volume, 64);
}

TEST(GdmLoader, ChannelsAreTheOnesThePatternsUse) {
    gdm_fixture::module x;
    x.pans.fill(8); // 32 channels in the pan table
    x.patterns.resize(2);
    x.orders = {0, 1};
    x.patterns[0].rows = {{at(0, 0x40, 1)}, {at(2, 0x41, 1)}};
    x.patterns[1].rows.resize(10);
    // The highest channel appears only in the last row of the second pattern, so a scan that stops
    // early would count three. Channel 1 is never used but still counts, which gives 4 channels
    // and 2 x 4 tracks.
    x.patterns[1].rows[9] = {at(3, 0x42, 1)};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_channels, 4);
    EXPECT_EQ(l.mod().num_patterns, 2);
    EXPECT_EQ(l.mod().num_tracks, 8);
    EXPECT_EQ(l.mod().length, 2);
    EXPECT_EQ(l.event(1, 9, 3).note, 4 * 12 + 2 + 12);
    EXPECT_EQ(l.event(0, 1, 2).note, 4 * 12 + 1 + 12);
    EXPECT_EQ(l.event(0, 1, 2).instrument, 1);
}

TEST(GdmLoader, ColumnsZeroAndOneAreThePlayedEffects) {
    // Each effect is column, command, parameter. The one in column 2 sits between the two played
    // ones, so it must be read over for column 1 to be found.
    entry e = at(1, -1, 0, {{0, 12, 40}, {2, 1, 0x77}, {1, 10, 0x0F}});
    loaded l(one_entry(e));
    ASSERT_EQ(l.result, 0);
    const note_event &ev = l.event(0, 0, 1);
    EXPECT_EQ(ev.fx_type, EFFECT_SET_VOLUME);
    EXPECT_EQ(ev.fx_param, 40);
    EXPECT_EQ(ev.fx2_type, EFFECT_VOLUME_SLIDE);
    EXPECT_EQ(ev.fx2_param, 0x0F);
    EXPECT_EQ(ev.note, 0);
    // Column 3 stores no parameter: the next entry follows at once.
    gdm_fixture::module x;
    x.patterns[0].rows = {{at(0, -1, 0, {{3, 5, 0}, {1, 13, 0}}), at(1, 0x30, 2)}};
    loaded three(x);
    ASSERT_EQ(three.result, 0);
    // Reading a parameter byte for column 3 would shift everything after it, and both this break
    // and the note on channel 1 would be lost.
    EXPECT_EQ(three.event(0, 0, 0).fx2_type, EFFECT_PATTERN_BREAK);
    EXPECT_EQ(three.event(0, 0, 0).fx_type, 0);
    EXPECT_EQ(three.event(0, 0, 1).note, 3 * 12 + 12);
    EXPECT_EQ(three.event(0, 0, 1).instrument, 2);
}

TEST(GdmLoader, CommandTranslation) {
    // Commands without a counterpart must clear the parameter as well as the type: 17 with 0x44
    // loads as 0 and 0.
    struct row {
        int command, param;
        uint8_t type, param_out;
    } rows[] = {
        {0, 0x33, 0, 0},
        {1, 0x10, EFFECT_PITCH_SLIDE_UP, 0x10},
        {8, 0x21, EFFECT_TREMOR, 0x21},
        {9, 0x20, EFFECT_SAMPLE_OFFSET, 0x20},
        {14, 0x93, EFFECT_EXTENDED, 0x93},
        {15, 0x03, EFFECT_SET_SPEED_OR_TEMPO, 0x03},
        {16, 0x37, EFFECT_ARPEGGIO_WITH_MEMORY, 0x37},
        {17, 0x44, 0, 0},
        {18, 0x13, EFFECT_MULTI_RETRIGGER, 0x13},
        {19, 0x30, EFFECT_SET_GLOBAL_VOLUME, 0x30},
        {20, 0x42, EFFECT_FINE_VIBRATO, 0x42},
        {21, 0x42, 0, 0},
        {30, 0x42, 0, 0},
        {31, 0x90, EFFECT_SET_TEMPO, 0x90},
    };
    for (const row &r : rows) {
        // Column 1 is used, so the results are read from the second effect of the event.
        loaded l(one_entry(at(0, -1, 0, {{1, r.command, r.param}})));
        ASSERT_EQ(l.result, 0) << r.command;
        EXPECT_EQ(l.event(0, 0, 0).fx2_type, r.type) << r.command;
        EXPECT_EQ(l.event(0, 0, 0).fx2_param, r.param_out) << r.command;
    }
}

TEST(GdmLoader, SamplesAndTheirInstruments) {
    gdm_fixture::module x;
    gdm_fixture::sample a;
    a.name = "eight bit";
    a.length = 100;
    a.loop_start = 10;
    a.loop_end = 90;
    a.flags = 1;
    a.volume = 80; // capped
    a.pan = 4;
    // Twice the base rate of 8363 is one octave, hence a transpose of 12.
    a.c4_rate = 16726; // an octave up
    a.data.assign(100, 0x80);
    a.data[1] = 0xFF;
    gdm_fixture::sample b;
    b.length = 200; // bytes
    // Loop points are stored although the loop flag is off; the loaded flags must show 16-bit
    // only.
    b.loop_start = 40;
    b.loop_end = 120;
    b.flags = 2; // 16-bit, no loop
    b.volume = 20;
    b.pan = 16;
    // A rate of 0 has no pitch to derive and must give transpose 0 and finetune 0.
    b.c4_rate = 0;
    b.data.assign(200, 0);
    gdm_fixture::sample empty;
    x.samples = {a, b, empty};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    // The empty sample keeps its slot, so instrument numbers in the patterns stay aligned. It only
    // gets no sub-instrument.
    ASSERT_EQ(l.mod().num_instruments, 3);
    ASSERT_EQ(l.mod().num_samples, 3);
    const instrument &ia = l.mod().instruments[0];
    EXPECT_STREQ(ia.name, "eight bit");
    EXPECT_EQ(ia.num_subs, 1);
    EXPECT_EQ(ia.subs[0].volume, 64);
    EXPECT_EQ(ia.subs[0].pan, 64);
    EXPECT_EQ(ia.subs[0].transpose, 12);
    EXPECT_EQ(ia.subs[0].sample, 0);
    const sample &sa = l.mod().samples[0];
    EXPECT_EQ(sa.length, 100);
    EXPECT_EQ(sa.loop_start, 10);
    EXPECT_EQ(sa.loop_end, 90);
    EXPECT_EQ(sa.flags, SAMPLE_LOOP);
    ASSERT_NE(sa.data, nullptr);
    EXPECT_EQ(static_cast<const int8_t *>(sa.data)[0], 0); // unsigned 0x80
    EXPECT_EQ(static_cast<const int8_t *>(sa.data)[1], 127);
    const instrument &ib = l.mod().instruments[1];
    EXPECT_EQ(ib.subs[0].volume, 20);
    EXPECT_EQ(ib.subs[0].pan, 128);
    EXPECT_EQ(ib.subs[0].transpose, 0);
    EXPECT_EQ(ib.subs[0].finetune, 0);
    const sample &sb = l.mod().samples[1];
    EXPECT_EQ(sb.flags, SAMPLE_16BIT);
    // 200 bytes are 100 frames of 16 bits.
    EXPECT_EQ(sb.length, 100);
    EXPECT_EQ(l.mod().instruments[2].num_subs, 0);
}

TEST(GdmLoader, DamagedPatterns) {
    struct row {
        const char *what;
        gdm_fixture::pattern p;
        bool loads;
    } rows[] = {
        // nothing stored after the field: the next pattern follows at once
        {"length 0: empty", {{}, 0, 0, {}}, true},
        {"length 1: empty", {{}, 0, 1, {}}, true},
        {"65 rows", {{}, 65, -1, {}}, false},
        {"entry after row 63",
         {{},
          64,
          -1,
          [] {
              // Each zero byte ends one row, so 64 of them use up rows 0 to 63 and the note that
              // follows has no row to go to.
              std::vector<uint8_t> raw(64, 0);
              raw.push_back(0x20);
              raw.push_back(0x40);
              raw.push_back(1);
              return raw;
          }()},
         false},
        // an effect chain whose last entry promises another one
        {"cut effect chain", {{}, 64, -1, {0x40, 0x21 | 0x20, 0x05}}, true},
        {"cut note pair", {{}, 64, -1, {0x20, 0x40}}, true},
    };
    for (row &r : rows) {
        gdm_fixture::module x;
        // An intact pattern follows the damaged one. Its note on channel 1 is found only if the
        // loader resumes at the right byte.
        x.patterns = {r.p, gdm_fixture::pattern{}};
        x.patterns[1].rows = {{at(1, 0x40, 1)}};
        x.orders = {0, 1};
        loaded l(x);
        EXPECT_EQ(l.result == 0, r.loads) << r.what;
        if (l.result != 0) continue;
        EXPECT_EQ(l.mod().num_channels, 2) << r.what;
        EXPECT_EQ(l.event(1, 0, 1).note, 4 * 12 + 12) << r.what;
        // A cut entry leaves nothing behind: the chain's first effect is complete, yet it must not
        // show up in the event.
        EXPECT_EQ(l.event(0, 0, 0).fx_type, 0) << r.what;
    }
}

TEST(GdmLoader, CutOrDamagedFilesFailCleanly) {
    cut_and_damage(gdm_loader, small_gdm_module());
}

TEST(GdmLoader, FixturePlaysToItsEnd) {
    play_result r = play_through(small_gdm_module());
    ASSERT_EQ(r.loaded, 0);
    // `play_through` is given only the bytes, so the type text also proves that this loader was
    // picked for them.
    EXPECT_STREQ(r.type, "GDM 2.00 (2GDM 1.05)");
    EXPECT_TRUE(r.looped);
    EXPECT_GT(r.frames, 0);
    EXPECT_GT(r.peak, 0);
}

} // namespace
