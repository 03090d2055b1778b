// SPDX-License-Identifier: MIT
// Ultra Tracker loader: recognition of versions 1..4, types and pans per
// version, repeats (across patterns and cut at the end), the two effect
// columns with their portamento runs, samples, limits and damaged files.
#include <gtest/gtest.h>

#include "fixtures/loader_harness.h"
#include "fixtures/ult_writer.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Writes Ultra Tracker files from short lists of entries and checks the module the loader builds
// from them. An entry holds repeat, note, instrument, the two effect digits, then the second and
// the first parameter. A channel's entries run through all patterns before the next channel
// begins, so the tests count rows over the whole song and turn them into pattern and row only when
// they read an event.
extern const loader_entry ult_loader;

namespace {

using ult_fixture::entry;
using ult_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(ult_loader, ult_fixture::write(x), start) {}
};

// Runs only the recognition step, from offset 0. A null title is handed on as it is, for tests
// that look at the result alone.
int test_file(const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = ult_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// One channel of `rows` rows: the given entries, then empty rows.
std::vector<entry> channel(std::vector<entry> entries, int rows) {
    // Repeats of 0 and 1 both take one row. When the entries already cover the wanted rows nothing
    // is added: repeats of 0 and 200 use 201 rows, so a channel of 128 gets no filler.
    int used = 0;
    for (const entry &e : entries) used += e.repeat ? e.repeat : 1;
    for (; used < rows; used++) entries.push_back(entry{});
    return entries;
}

TEST(UltLoader, VersionsTypesAndPans) {
    struct row {
        int version;
        const char *type;
    } rows[] = {
        {1, "Ultra Tracker < 1.4 ULT V0001"},
        {2, "Ultra Tracker 1.4 ULT V0002"},
        {3, "Ultra Tracker 1.5 ULT V0003"},
        {4, "Ultra Tracker 1.6 ULT V0004"},
    };
    for (const row &r : rows) {
        module x;
        x.version = r.version;
        x.title = "Ultra";
        x.message = {"line one", "line two"};
        x.pans = {0, 15, 200, 7};
        char title[64];
        ASSERT_EQ(test_file(ult_fixture::write(x), title), 0) << r.version;
        EXPECT_STREQ(title, "Ultra");
        loaded l(x, 5);
        ASSERT_EQ(l.result, 0) << r.version;
        EXPECT_STREQ(l.mod().type, r.type);
        EXPECT_STREQ(l.mod().name, "Ultra");
        EXPECT_EQ(l.m->volume_base, 256);
        // Pan values 0 to 15 spread over 0 to 255 in steps of 17, so 7 gives 119; 200 is out of
        // range and ends at 255.
        const int want[4] = {0, 255, 255, r.version >= 3 ? 119 : 0};
        if (r.version >= 3) {
            for (int c = 0; c < 4; c++) EXPECT_EQ(l.mod().channels[c].pan, want[c]) << c;
        } else {
            EXPECT_EQ(l.mod().channels[1].pan, 255); // the default left/right/right/left
            EXPECT_EQ(l.mod().channels[3].pan, 0);
        }
    }
    for (int v : {0, 5}) {
        module x;
        x.version = v;
        EXPECT_LT(test_file(ult_fixture::write(x), nullptr), 0) << v;
    }
}

TEST(UltLoader, CountsOrdersAndChannelLimit) {
    module x;
    x.channels = 3;
    x.patterns = 3;
    x.orders = {2, 0, 1, 2};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_channels, 3);
    EXPECT_EQ(l.mod().num_patterns, 3);
    EXPECT_EQ(l.mod().num_tracks, 9);
    EXPECT_EQ(l.mod().length, 4);
    EXPECT_EQ(l.mod().orders[0], 2);
    for (int last : {32, 99, 255}) {
        module wide;
        // These files have 33, 100 and 256 channels; 32 is the most that loads.
        wide.channels = last + 1;
        EXPECT_LT(loaded(wide).result, 0) << last;
    }
    module widest;
    widest.channels = 32;
    EXPECT_EQ(loaded(widest).result, 0);
}

TEST(UltLoader, CellsAndEffectColumns) {
    // Notes gain 36, so 85 becomes 121 and 86 would pass the last key. The high digit of effects
    // goes with param1 into the first column and the low digit with param2 into the second: 0x12
    // with 3 and 5 is slide up 3 beside slide down 5. Some parameters are rescaled: offset 0x41
    // becomes 4 and pan 0x0C becomes 0xC0.
    struct row {
        uint8_t note, effects, param2, param1;
        uint8_t note_out, fx, fx_param, fx2, fx2_param;
    } rows[] = {
        {1, 0x00, 0, 0, 37, 0, 0, 0, 0},
        {85, 0x00, 0, 0, 121, 0, 0, 0, 0},
        {86, 0x00, 0, 0, 0, 0, 0, 0, 0}, // past the highest key
        {0, 0x12, 0x05, 0x03, 0, EFFECT_PITCH_SLIDE_UP, 3, EFFECT_PITCH_SLIDE_DOWN, 5},
        {0, 0x9B, 0x0C, 0x41, 0, EFFECT_SAMPLE_OFFSET, 4, EFFECT_SET_PAN, 0xC0},
        {0, 0x56, 0x22, 0x11, 0, 0, 0, 0, 0},
        {0, 0xCA, 0x0F, 0x30, 0, EFFECT_SET_VOLUME, 0x30, EFFECT_VOLUME_SLIDE, 0x0F},
        {0, 0xFE, 0x93, 0x06, 0, EFFECT_SET_SPEED_OR_TEMPO, 6, EFFECT_EXTENDED, 0x93},
        {0, 0x47, 0x23, 0x45, 0, EFFECT_VIBRATO, 0x45, EFFECT_TREMOLO, 0x23},
        {0, 0xD0, 0x00, 0x00, 0, EFFECT_PATTERN_BREAK, 0, 0, 0},
    };
    for (const row &r : rows) {
        module x;
        x.tracks = {{}, channel({entry{0, r.note, 3, r.effects, r.param2, r.param1}}, 64)};
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        const note_event &e = l.event(0, 0, 1);
        SCOPED_TRACE(testing::Message() << int(r.note) << " " << std::hex << int(r.effects));
        EXPECT_EQ(e.note, r.note_out);
        EXPECT_EQ(e.instrument, 3);
        EXPECT_EQ(e.fx_type, r.fx);
        EXPECT_EQ(e.fx_param, r.fx_param);
        EXPECT_EQ(e.fx2_type, r.fx2);
        EXPECT_EQ(e.fx2_param, r.fx2_param);
    }
}

TEST(UltLoader, RepeatsCrossPatternsAndStopAtTheLastRow) {
    module x;
    x.patterns = 2;
    // The entries have to add up to two patterns of 64 rows: 60 + 8 + 3 + 52 leaves 5 rows of the
    // 128 for the last one.
    std::vector<entry> ch0(60);
    ch0.push_back(entry{8, 20, 1, 0xC0, 0, 0x20}); // rows 60..67
    ch0.push_back(entry{0, 0, 0, 0, 0, 0});
    ch0.push_back(entry{0, 0, 0, 0, 0, 0});
    ch0.push_back(entry{1, 0, 0, 0, 0, 0});    // a stored count of 1
    ch0.resize(ch0.size() + 52);               // rows 71..122
    ch0.push_back(entry{255, 30, 2, 0, 0, 0}); // rows 123..127, cut there
    x.tracks = {ch0};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 59, 0).note, 0);
    for (int h = 60; h < 68; h++) {
        // Rows 64 to 67 are rows 0 to 3 of pattern 1, so the run has to go on across the boundary.
        // Stored note 20 reads back as 56.
        const note_event &e = l.event(h / 64, h % 64, 0);
        EXPECT_EQ(e.note, 56) << h;
        EXPECT_EQ(e.fx_type, EFFECT_SET_VOLUME) << h;
    }
    EXPECT_EQ(l.event(1, 4, 0).note, 0);
    // Row 123 of the song is row 59 here. Only 5 of the 255 repeats fit; the other 250 are dropped
    // and must not reach the next channel.
    for (int r = 59; r < 64; r++) EXPECT_EQ(l.event(1, r, 0).note, 66) << r;
    EXPECT_EQ(l.event(1, 58, 0).note, 0);
    // Channel 1 starts right after channel 0's last stored byte.
    x.tracks.push_back(channel({entry{0, 1, 1, 0, 0, 0}}, 128));
    loaded next(x);
    ASSERT_EQ(next.result, 0);
    EXPECT_EQ(next.event(0, 0, 1).note, 37);
}

// A tone portamento goes on through empty effects for up to 32 rows; a
// nonzero arpeggio ends the run. The runs carry on from channel to channel.
TEST(UltLoader, PortamentoRunsInDecodingOrder) {
    module x;
    x.patterns = 2;
    std::vector<entry> ch0 = {entry{0, 20, 1, 0x33, 0x08, 0x10}};
    ch0.push_back(entry{40, 0, 0, 0, 0, 0});      // rows 1..40
    ch0.push_back(entry{0, 0, 0, 0x30, 0, 0x04}); // row 41: porta again, first column
    ch0.push_back(entry{0, 0, 0, 0x00, 0, 0x37}); // row 42: arpeggio ends the run
    ch0.push_back(entry{0, 0, 0, 0, 0, 0});
    ch0.resize(ch0.size() + 83);                  // to row 126
    ch0.push_back(entry{0, 0, 0, 0x30, 0, 0x02}); // row 127: the last of channel 0
    x.tracks = {ch0, channel({}, 128)};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).fx_type, EFFECT_TONE_PORTAMENTO);
    EXPECT_EQ(l.event(0, 0, 0).fx_param, 0x10);
    // The 32 rows after the portamento carry it in both columns with parameter 0, although their
    // stored entry is empty. Row 33 is the first one left alone.
    for (int r = 1; r <= 32; r++) {
        EXPECT_EQ(l.event(0, r, 0).fx_type, EFFECT_TONE_PORTAMENTO) << r;
        EXPECT_EQ(l.event(0, r, 0).fx_param, 0) << r;
        EXPECT_EQ(l.event(0, r, 0).fx2_type, EFFECT_TONE_PORTAMENTO) << r;
    }
    EXPECT_EQ(l.event(0, 33, 0).fx_type, 0);
    EXPECT_EQ(l.event(0, 33, 0).fx2_type, 0);
    EXPECT_EQ(l.event(0, 42, 0).fx_type, EFFECT_ARPEGGIO);
    EXPECT_EQ(l.event(0, 42, 0).fx_param, 0x37);
    // Without the arpeggio in row 42, the run begun in row 41 would last until row 73 and fill
    // this row too.
    EXPECT_EQ(l.event(0, 43, 0).fx_type, 0);
    EXPECT_EQ(l.event(0, 43, 0).fx2_type, 0); // the second column's run ran out
    EXPECT_EQ(l.event(1, 63, 0).fx_type, EFFECT_TONE_PORTAMENTO);
    // Channel 1 continues the run that channel 0's last row started.
    EXPECT_EQ(l.event(0, 0, 1).fx_type, EFFECT_TONE_PORTAMENTO);
    // Rows 0 to 31 are the 32 rows of the carried run. It gets here because channel 0 is decoded
    // through both patterns before channel 1 starts.
    EXPECT_EQ(l.event(0, 31, 1).fx_type, EFFECT_TONE_PORTAMENTO);
    EXPECT_EQ(l.event(0, 32, 1).fx_type, 0);
}

TEST(UltLoader, SamplesAndTheirFlags) {
    // In the stored byte 4 means 16-bit, 8 a loop and 16 its reverse form. 16 counts only together
    // with 8, which is why 20 yields a plain 16-bit sample, and 2 has no effect.
    struct row {
        uint8_t stored;
        int flags;
    } rows[] = {{0, 0},
                {4, SAMPLE_16BIT},
                {20, SAMPLE_16BIT},
                {8, SAMPLE_LOOP},
                {12, SAMPLE_LOOP | SAMPLE_16BIT},
                {24, SAMPLE_LOOP | SAMPLE_LOOP_REVERSE},
                {28, SAMPLE_LOOP | SAMPLE_LOOP_REVERSE | SAMPLE_16BIT},
                {16, 0},
                {2, 0}};
    for (const row &r : rows) {
        module x;
        ult_fixture::sample s;
        s.name = "a sample name of thirty chars.";
        s.flags = r.stored;
        s.loop_start = 2;
        s.loop_end = 6;
        s.volume = 180;
        // Twice 8363, the usual rate of the reference note, so the transpose comes out as one
        // octave, 12, with no finetune.
        s.rate = 16726;
        // Bytes 2 and 3 are 14 and 21, or 0x0E and 0x15, which read low byte first give 0x150E.
        for (int i = 0; i < 16; i++) s.data.push_back(static_cast<uint8_t>(i * 7));
        ult_fixture::sample after;
        after.data = {0x7F, 0x80};
        x.samples = {s, after};
        loaded l(x);
        ASSERT_EQ(l.result, 0) << int(r.stored);
        const sample &smp = l.mod().samples[0];
        EXPECT_EQ(smp.flags & ~SAMPLE_LOOP_FULL, r.flags) << int(r.stored);
        EXPECT_EQ(smp.length, r.flags & SAMPLE_16BIT ? 8 : 16);
        if (r.flags & SAMPLE_16BIT)
            EXPECT_EQ(static_cast<const int16_t *>(smp.data)[1], 0x150E);
        else
            EXPECT_EQ(static_cast<const int8_t *>(smp.data)[2], 14);
        // This reads right only if the first sample took exactly 16 bytes of the file, whether
        // they hold 16 frames or 8. The data is signed already, so 0x80 stays -128.
        EXPECT_EQ(static_cast<const int8_t *>(l.mod().samples[1].data)[1], -128);
        const instrument &ins = l.mod().instruments[0];
        EXPECT_STREQ(ins.name, "a sample name of thirty");
        EXPECT_EQ(ins.subs[0].volume, 180);
        EXPECT_EQ(ins.subs[0].transpose, 12);
        EXPECT_EQ(ins.subs[0].finetune, 0);
    }
    module v3;
    v3.version = 3;
    ult_fixture::sample plain;
    plain.data = {1, 2, 3};
    v3.samples = {plain};
    loaded l3(v3);
    ASSERT_EQ(l3.result, 0);
    EXPECT_EQ(l3.mod().instruments[0].subs[0].transpose, 0);
    EXPECT_EQ(l3.mod().samples[0].length, 3);
}

TEST(UltLoader, PlaysToItsEnd) {
    module x;
    x.patterns = 2;
    x.orders = {0, 1, 0};
    ult_fixture::sample s;
    for (int i = 0; i < 400; i++) s.data.push_back(static_cast<uint8_t>(i * 5));
    s.flags = 8;
    s.loop_start = 100;
    s.loop_end = 400;
    x.samples = {s};
    x.tracks = {channel({entry{0, 30, 1, 0x30, 0, 0x08}, entry{0, 0, 0, 0xF0, 0, 4},
                         entry{0, 32, 1, 0x30, 0, 0x08}},
                        128)};
    played_module p = play_through(ult_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_STREQ(p.type, "Ultra Tracker 1.6 ULT V0004");
    EXPECT_TRUE(p.ended);
    // The played and the scanned length may differ by the longest tick plus 1 ms.
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    EXPECT_GT(p.scanned_ms, 0);
}

TEST(UltLoader, DamagedFilesFailCleanly) {
    module x;
    x.patterns = 2;
    ult_fixture::sample s;
    s.data.assign(120, 0x40);
    x.samples = {s, s};
    x.tracks = {channel({entry{0, 30, 1, 0x30, 0, 8}, entry{200, 1, 1, 0, 0, 0}}, 128)};
    std::vector<uint8_t> file = ult_fixture::write(x);
    for (size_t cut = 0; cut < file.size(); cut += 3) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(ult_loader, part, 0);
        // The two samples of 120 bytes end the file. A cut before them loses header or pattern
        // data and must fail; a cut inside them may load or fail, as long as the call returns.
        if (cut < file.size() - 240) {
            EXPECT_LT(l.result, 0) << cut;
        }
    }
}

} // namespace
