// SPDX-License-Identifier: MIT
// Graoumf Tracker loader: recognition, the header settings, both sample
// header layouts, cells of versions 3 and 4, the effect translation and the
// counts refused before anything is allocated.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/gtk_writer.h"
#include "fixtures/loader_harness.h"
#include "fixtures/play_through.h"
#include "loaders/registry.h"
#include "core/effect_codes.h"

// Writes Graoumf Tracker modules of several versions into memory, loads them and compares headers,
// samples and events with expected values. `loaded` writes and loads in its constructor, and its
// `result` has to be 0 before the module is read. `one_cell` puts a single cell at a fixed place
// for the cell and effect tests, and `test_file` asks the loader only whether it recognises the
// bytes. The refusal test changes one count at a time in a module that is first shown to load.
extern const loader_entry gtk_loader;

namespace {

using gtk_fixture::cell;

struct loaded : loaded_with {
    explicit loaded(const gtk_fixture::module &x, int start = 0)
        : loaded_with(gtk_loader, gtk_fixture::write(x), start) {}
};

// The default null title lets refusal checks ask for the verdict alone, so the loader has to
// accept a null title.
int test_file(const std::vector<uint8_t> &file, char *title = nullptr) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = gtk_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

gtk_fixture::module one_cell(const cell &c, int version = 4) {
    gtk_fixture::module x;
    x.version = version;
    // The cell goes to row 1, channel 1, behind an empty row and an empty cell. A wrong row or
    // channel stride would therefore miss it, which row 0, channel 0 would not reveal.
    x.patterns[0].rows = {{}, {{}, c}};
    return x;
}

TEST(GtkLoader, TestAndHeader) {
    std::vector<uint8_t> file = gtk_fixture::small_module();
    char title[64] = {};
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "gtk test");
    std::vector<uint8_t> bad = file;
    // Byte 3 holds the version; 4 is accepted and 5 must be refused.
    bad[3] = 5;
    EXPECT_LT(test_file(bad), 0);
    bad = file;
    bad[1] = 'K';
    EXPECT_LT(test_file(bad), 0);
    EXPECT_LT(test_file({file.begin(), file.begin() + 205}), 0);

    // The bytes are already written, so the harness type is used directly instead of `loaded`.
    loaded_with l(gtk_loader, file, 7);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "Graoumf Tracker GTK v4");
    // Volumes run on a scale of 256, which is why a sample volume of 180 is kept as it is below.
    EXPECT_EQ(l.m->volume_base, 256);
    EXPECT_EQ(l.mod().num_channels, 2);
    EXPECT_EQ(l.mod().num_instruments, 2);
    EXPECT_EQ(l.mod().num_samples, 2);
    EXPECT_EQ(l.mod().length, 3);
    EXPECT_EQ(l.mod().num_patterns, 2);
    // Two patterns of two channels each give four tracks, independent of the three orders.
    EXPECT_EQ(l.mod().num_tracks, 4);
    EXPECT_EQ(l.mod().patterns[0]->rows, 16);
    EXPECT_EQ(l.mod().orders[1], 1);
}

TEST(GtkLoader, SampleHeaders) {
    gtk_fixture::sample a;
    a.name = "looped";
    a.length = 100;
    a.loop_start = 10;
    a.loop_length = 50;
    a.c4_rate = 16726;
    a.volume = 180;
    a.finetune = -8;
    a.data.assign(100, 0x11);
    gtk_fixture::sample b = a;
    // The copy keeps the byte-based length and loop of `a`, so halving them for 16-bit frames is
    // what differs between the two samples.
    b.frame_bytes = 2;
    b.data.assign(100, 0);
    gtk_fixture::sample empty;
    gtk_fixture::module x;
    x.samples = {a, b, empty};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const sample &sa = l.mod().samples[0];
    EXPECT_EQ(sa.length, 100);
    EXPECT_EQ(sa.loop_start, 10);
    // The loop end is the last frame inside the loop: 10 + 50 - 1 = 59.
    EXPECT_EQ(sa.loop_end, 59);
    EXPECT_EQ(sa.flags, SAMPLE_LOOP);
    EXPECT_EQ(static_cast<const int8_t *>(sa.data)[0], 0x11); // signed as stored
    const sub_instrument &sub = l.mod().instruments[0].subs[0];
    EXPECT_STREQ(l.mod().instruments[0].name, "looped");
    EXPECT_EQ(sub.volume, 180);
    EXPECT_EQ(sub.pan, 128);
    // 16726 is twice 8363, one octave up.
    EXPECT_EQ(sub.transpose, 12);
    EXPECT_EQ(sub.finetune, -8);
    const sample &sb = l.mod().samples[1];
    EXPECT_EQ(sb.flags, SAMPLE_16BIT | SAMPLE_LOOP);
    EXPECT_EQ(sb.length, 50);
    // Bytes become frames before the end is worked out: start 10 / 2 = 5, length 50 / 2 = 25, end
    // 5 + 25 - 1 = 29.
    EXPECT_EQ(sb.loop_start, 5);
    EXPECT_EQ(sb.loop_end, 29);
    EXPECT_EQ(l.mod().instruments[2].num_subs, 0);
    // Version 1: 48-byte headers, full volume, 8-bit.
    x.version = 1;
    // The same samples are written again, so the version alone makes the difference: the rate no
    // longer gives a transpose, and the second sample loads as 100 frames of 8 bits.
    loaded v1(x);
    ASSERT_EQ(v1.result, 0);
    EXPECT_STREQ(v1.mod().type, "Graoumf Tracker GTK v1");
    EXPECT_EQ(v1.mod().instruments[0].subs[0].volume, 255);
    EXPECT_EQ(v1.mod().instruments[0].subs[0].transpose, 0);
    EXPECT_EQ(v1.mod().samples[1].flags, SAMPLE_LOOP);
    EXPECT_EQ(v1.mod().samples[1].length, 100);
    // Loop lengths of 1 and 2 are no loop.
    for (uint32_t n : {1u, 2u}) {
        // A fresh module drops the version 1 set above and leaves only the loop length under test.
        x = gtk_fixture::module();
        a.loop_length = n;
        x.samples = {a};
        EXPECT_EQ(loaded(x).mod().samples[0].flags & SAMPLE_LOOP, 0) << n;
    }
}

TEST(GtkLoader, CellsOfVersionsThreeAndFour) {
    // The bytes are note, instrument, effect type, parameter and volume. Note 0x30 is 48, and 48 +
    // 13 = 61.
    loaded v4(one_cell({0x30, 0x02, 0x43, 0x80, 0x40}));
    ASSERT_EQ(v4.result, 0);
    const note_event &e = v4.event(0, 1, 1);
    EXPECT_EQ(e.note, 61);
    EXPECT_EQ(e.instrument, 2);
    EXPECT_EQ(e.fx_type, EFFECT_SET_PAN);
    // The pan value straddles two bytes: the low half of type 0x43 gives 3 and the high half of
    // parameter 0x80 gives 8, so 0x38.
    EXPECT_EQ(e.fx_param, 0x38);
    EXPECT_EQ(e.volume, 0x40);
    // Version 3 cells have no volume byte: the next cell follows at once.
    gtk_fixture::module x = one_cell({0x30, 0x02, 0x43, 0x80, 0x40}, 3);
    // The 0x7F must not reach the file in version 3. A loader that still took five bytes per cell
    // would read the cell on channel 1 one byte late.
    x.patterns[0].rows[1][0] = {0x20, 0x01, 0x00, 0x00, 0x7F};
    loaded v3(x);
    ASSERT_EQ(v3.result, 0);
    EXPECT_EQ(v3.event(0, 1, 0).note, 0x20 + 13);
    EXPECT_EQ(v3.event(0, 1, 0).volume, 0);
    EXPECT_EQ(v3.event(0, 1, 1).note, 61);
    EXPECT_EQ(v3.event(0, 1, 1).volume, 0);
    // Notes past the last key are no note.
    EXPECT_EQ(loaded(one_cell({109, 1, 0, 0, 0})).event(0, 1, 1).note, 0);
    // Key 108 is the highest that counts: 108 + 13 = 121, while 109 already gives 0.
    EXPECT_EQ(loaded(one_cell({108, 1, 0, 0, 0})).event(0, 1, 1).note, 121);
}

TEST(GtkLoader, EffectTranslation) {
    // Some rows sit on limits. Type 33 with 0x00 lies 256 above type 32 with 0x00 and is capped at
    // 0xFF. Fine slides cap at 15, so 20 becomes 0xF0 for type 164 and 99 becomes 0x0F for type
    // 165. Types 9 and 10 keep only the low half of the parameter: 0x23 turns into 0xD3.
    struct row {
        int type, param;
        uint8_t effect, effect_param;
    } rows[] = {
        {0x01, 0x12, 0x01, 0x12},
        {0x07, 0x33, 0x07, 0x33},
        {0x08, 0x33, 0, 0},
        {9, 0x23, EFFECT_EXTENDED, 0xD3},
        {10, 0x15, EFFECT_EXTENDED, 0xC5},
        {11, 0x02, 0x0B, 0x02},
        {12, 0x40, 0, 0},
        {13, 0x10, 0x0D, 0x10},
        {14, 0x10, 0, 0},
        {15, 0x05, 0x0F, 0x05},
        {16, 0x37, EFFECT_ARPEGGIO, 0x37},
        {17, 0x04, EFFECT_FINE_PITCH_SLIDE_UP, 0x04},
        {18, 0x04, EFFECT_FINE_PITCH_SLIDE_DOWN, 0x04},
        {19, 0x13, EFFECT_MULTI_RETRIGGER, 0x13},
        {20, 0x08, EFFECT_VOLUME_SLIDE_UP, 0x08},
        {22, 0x08, EFFECT_VOLUME_SLIDE_UP, 0x08},
        {21, 0x08, EFFECT_VOLUME_SLIDE_DOWN, 0x08},
        {23, 0x08, EFFECT_VOLUME_SLIDE_DOWN, 0x08},
        {32, 0x80, EFFECT_SET_VOLUME, 0x80},
        {33, 0x00, EFFECT_SET_VOLUME, 0xFF},
        {64, 0xF0, EFFECT_SET_PAN, 0x0F},
        {79, 0x10, EFFECT_SET_PAN, 0xF1},
        {128, 0x22, EFFECT_MULTI_RETRIGGER, 0x22},
        {143, 0x22, EFFECT_MULTI_RETRIGGER, 0x22},
        {164, 20, EFFECT_FINE_VOLUME_SLIDE, 0xF0},
        {164, 3, EFFECT_FINE_VOLUME_SLIDE, 0x30},
        {165, 7, EFFECT_FINE_VOLUME_SLIDE, 0x07},
        {165, 99, EFFECT_FINE_VOLUME_SLIDE, 0x0F},
        {168, 3, EFFECT_SET_SPEED, 3},
        {144, 3, 0, 0},
        {255, 3, 0, 0},
    };
    for (const row &r : rows) {
        // Note, instrument and volume stay 0, so the effect has to be translated even in an
        // otherwise empty cell.
        loaded l(one_cell({0, 0, static_cast<uint8_t>(r.type), static_cast<uint8_t>(r.param), 0}));
        ASSERT_EQ(l.result, 0) << r.type;
        EXPECT_EQ(l.event(0, 1, 1).fx_type, r.effect) << r.type;
        EXPECT_EQ(l.event(0, 1, 1).fx_param, r.effect_param) << r.type;
    }
}

TEST(GtkLoader, RefusedCounts) {
    struct row {
        const char *what;
        // A lambda without captures converts to this plain function pointer, so each row can carry
        // its own change.
        void (*change)(gtk_fixture::module &);
    } rows[] = {
        {"length 0", [](gtk_fixture::module &m) { m.length = 0; }},
        {"length 300", [](gtk_fixture::module &m) { m.length = 300; }},
        {"0 channels", [](gtk_fixture::module &m) { m.channels = 0; }},
        {"65 channels", [](gtk_fixture::module &m) { m.channels = 65; }},
        {"65535 channels", [](gtk_fixture::module &m) { m.channels = 65535; }},
        {"0 rows", [](gtk_fixture::module &m) { m.rows = 0; }},
        {"257 rows", [](gtk_fixture::module &m) { m.rows = 257; }},
        {"256 samples", [](gtk_fixture::module &m) { m.sample_count = 256; }},
        {"sample headers cut", [](gtk_fixture::module &m) { m.sample_count = 200; }},
        {"pattern cut",
         [](gtk_fixture::module &m) {
             // The orders now ask for pattern 1, whose cells the file does not hold.
             m.orders = {0, 1};
         }},
    };
    for (const row &r : rows) {
        gtk_fixture::module x;
        // Loading the unchanged module first shows that the refusal below comes from the one
        // changed count.
        ASSERT_EQ(loaded(x).result, 0);
        r.change(x);
        EXPECT_LT(loaded(x).result, 0) << r.what;
    }
    // 256 rows and 64 channels are the most there can be.
    gtk_fixture::module x;
    // Together with the rows for 257 and 65 above, this pins both limits from either side.
    x.rows = 256;
    x.channels = 64;
    EXPECT_EQ(loaded(x).result, 0);
}

TEST(GtkLoader, CutOrDamagedFilesFailCleanly) {
    cut_and_damage(gtk_loader, gtk_fixture::small_module(), 3);
}

TEST(GtkLoader, FixturePlaysToItsEnd) {
    play_result r = play_through(gtk_fixture::small_module());
    ASSERT_EQ(r.loaded, 0);
    // The loader is not passed in, so this text shows that the bytes were matched to the right
    // one.
    EXPECT_STREQ(r.type, "Graoumf Tracker GTK v4");
    EXPECT_TRUE(r.looped);
    EXPECT_GT(r.frames, 0);
    EXPECT_GT(r.peak, 0);
}

} // namespace
