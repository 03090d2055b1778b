// SPDX-License-Identifier: MIT
// Composer 669 loader: recognition, the header lists written as speed and
// break effects, cell and command translation, unsigned samples (short ones
// skipped in place), and a song whose scanned and rendered lengths follow the
// per-pattern speeds and last rows.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/composer669_writer.h"
#include "fixtures/loader_harness.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Checks the Composer 669 loader from the file's bytes to the rendered song. Models are written to
// bytes by the fixture, loaded through loaded, and read back as header fields, events and samples.
// The per-pattern speed and last-row lists are followed furthest: first as effects placed in the
// pattern, then as the playing time they give. Truncated files close the set.
extern const loader_entry composer669_loader;

namespace {

using composer669_fixture::cell;
using composer669_fixture::module;

// Turns a model into a loaded module in one step, so a test can build a temporary just to read its
// result.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(composer669_loader, composer669_fixture::write(x), start) {}
};

// Runs recognition alone, without a load. The title may be null when the caller wants just the
// verdict, and the handle is closed before the result is returned.
int test_file(const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = composer669_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// Starts at 0x80, the middle of the unsigned range, so byte i loads as the signed value i for the
// first 128. After that the byte wraps: i = 128 stores 0x00, which loads as -128.
composer669_fixture::sample ramp_sample(size_t n) {
    composer669_fixture::sample s;
    for (size_t i = 0; i < n; i++) s.data.push_back(static_cast<uint8_t>(0x80 + i));
    return s;
}

TEST(Composer669Loader, TestChecksTagCountsAndOrderEnd) {
    module x;
    // The first line is exactly 36 characters with no space at its end, so the title has to be cut
    // by width and not by trimming.
    x.message = "A title of thirty-six characters ...LINE TWO";
    char title[64];
    // Stops on failure because title is not set before this call.
    ASSERT_EQ(test_file(composer669_fixture::write(x), title), 0);
    EXPECT_STREQ(title, "A title of thirty-six characters ...");
    x.tag = "JN";
    EXPECT_EQ(test_file(composer669_fixture::write(x), nullptr), 0);
    struct row {
        const char *what;
        // The last case fills the order list with 128 zeros, which leaves no end mark even in its
        // final place.
        void (*change)(module &);
    } rows[] = {
        {"tag", [](module &m) { m.tag = "iF"; }},
        {"65 samples", [](module &m) { m.declared_samples = 65; }},
        {"129 patterns", [](module &m) { m.declared_patterns = 129; }},
        {"order 127 set", [](module &m) { m.orders.assign(128, 0); }},
    };
    for (const row &r : rows) {
        module bad;
        r.change(bad);
        EXPECT_LT(test_file(composer669_fixture::write(bad), title), 0) << r.what;
    }
}

TEST(Composer669Loader, HeaderModelAndSettings) {
    module x;
    x.tag = "JN";
    // Lines are 36 columns wide: 5 + 31 spaces, then 11 + 25 spaces. The loaded comment drops the
    // trailing spaces and joins the lines with newlines.
    x.message = std::string("Title") + std::string(31, ' ') + "second line" + std::string(25, ' ') +
                "third";
    x.patterns.resize(3);
    x.orders = {2, 0, 3, 1}; // 3 is the pattern count: still an order
    x.orders.push_back(4);   // above it: the list ends
    x.orders.push_back(0);
    x.samples = {ramp_sample(16)};
    loaded l(x, 7);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.name, "Title");
    EXPECT_STREQ(mod.type, "UNIS 669");
    EXPECT_STREQ(l.m->comment, "Title\nsecond line\nthird");
    EXPECT_EQ(mod.num_channels, 8);
    EXPECT_EQ(mod.num_patterns, 3);
    // Three patterns of eight channels, each channel with a track of its own.
    EXPECT_EQ(mod.num_tracks, 24);
    EXPECT_EQ(mod.num_instruments, 1);
    EXPECT_EQ(mod.num_samples, 1);
    EXPECT_EQ(mod.length, 4);
    EXPECT_EQ(mod.orders[0], 2);
    EXPECT_EQ(mod.orders[3], 1);
    EXPECT_EQ(mod.initial_speed, 6);
    EXPECT_EQ(mod.initial_bpm, 76);
    // Compared as a whole, so an extra quirk fails as well as a missing one.
    EXPECT_EQ(l.m->quirks, QF_LINEAR_PERIODS | QF_RESET_FX_AT_PATTERN);
    for (int c = 0; c < 8; c++) EXPECT_EQ(mod.channels[c].pan, c % 2 ? 255 : 0) << c;
    module plain;
    EXPECT_STREQ(loaded(plain).mod().type, "Composer 669");
}

TEST(Composer669Loader, CellsAndCommands) {
    // The first byte holds the note in its upper six bits and the top two bits of the instrument;
    // the second holds the instrument's low four bits and the volume. So 0x7B 0x5F is note 30 + 37
    // = 67, instrument 54 and volume 15 * 4 + 1 = 61. The added 1 keeps a stored volume of 0 apart
    // from an event without volume, which is 0. In the third byte the upper half is the command
    // and the lower half its value.
    struct row {
        uint8_t b0, b1, b2;
        uint8_t note, instrument, volume, fx, param, fx2;
    } rows[] = {
        {0x00, 0x00, 0xFF, 37, 1, 1, 0, 0, 0},    // lowest note, instrument 1, volume 0
        {0x7B, 0x5F, 0xFF, 67, 54, 61, 0, 0, 0},  // note 30, instrument 3*16+5+1
        {0xFB, 0xF3, 0xFF, 99, 64, 13, 0, 0, 0},  // instrument 64
        {0xFD, 0x03, 0xFF, 100, 17, 13, 0, 0, 0}, // highest note
        {0x40, 0x10, 0x03, 53, 2, 1, EFFECT_PERSISTENT_SLIDE_UP, 3, 0},
        {0x40, 0x10, 0x1A, 53, 2, 1, EFFECT_PERSISTENT_SLIDE_DOWN, 10, 0},
        {0x40, 0x10, 0x24, 53, 2, 1, EFFECT_PERSISTENT_TONE_PORTAMENTO, 4, 0},
        {0x40, 0x10, 0x31, 53, 2, 1, EFFECT_SET_FINETUNE, 0x90, 0},
        {0x40, 0x10, 0x3A, 53, 2, 1, EFFECT_SET_FINETUNE, 0x20, 0},
        {0x40, 0x10, 0x45, 53, 2, 1, EFFECT_PERSISTENT_VIBRATO, 0x45, 0},
        {0x40, 0x10, 0x58, 53, 2, 1, EFFECT_SET_SPEED_CANCEL_PERSISTENT, 8,
         EFFECT_CANCEL_PERSISTENT},
        {0x40, 0x10, 0x63, 53, 2, 1, 0, 0, 0}, // command 6: none
        {0xFE, 0x07, 0x13, 0, 0, 29, 0, 0, 0}, // volume only: slide dropped
        {0xFE, 0x07, 0x54, 0, 0, 29, EFFECT_SET_SPEED_CANCEL_PERSISTENT, 4,
         EFFECT_CANCEL_PERSISTENT},
        {0xFF, 0x07, 0x13, 0, 0, 0, 0, 0, 0}, // empty cell, command dropped
        {0xFF, 0x07, 0x52, 0, 0, 0, EFFECT_SET_SPEED_CANCEL_PERSISTENT, 2,
         EFFECT_CANCEL_PERSISTENT},
    };
    for (const row &r : rows) {
        // A new module for each case, with the cell at row 5, channel 3, away from the places
        // where the speed and break lists write their effects.
        module x;
        x.patterns[0].cells = {{5, 3, r.b0, r.b1, r.b2}};
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        const note_event &e = l.event(0, 5, 3);
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(r.b0) << " " << int(r.b1) << " " << int(r.b2));
        EXPECT_EQ(e.note, r.note);
        EXPECT_EQ(e.instrument, r.instrument);
        EXPECT_EQ(e.volume, r.volume);
        EXPECT_EQ(e.fx_type, r.fx);
        // For finetune the value moves to the upper half and is offset by 0x80 within a byte: 1
        // gives 0x90, and 10 gives 0x120, cut to 0x20.
        EXPECT_EQ(e.fx_param, r.param);
        EXPECT_EQ(e.fx2_type, r.fx2);
    }
}

TEST(Composer669Loader, SpeedAndBreakListsBecomeEffects) {
    module x;
    x.patterns.resize(2);
    x.patterns[0].tempo = 3;
    x.patterns[0].last_row = 31;
    x.patterns[1].tempo = 9;
    x.patterns[1].last_row = 63;
    // A speed command where the lists write theirs: the break must survive.
    x.patterns[0].cells = {{31, 1, 0x40, 0x10, 0x54}, {0, 0, 0x40, 0x10, 0x52}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const note_event &speed = l.event(0, 0, 0);
    // The list's speed goes into the second effect column, in place of the cancel effect that the
    // cell's own speed command would put there. The first column keeps the cell's speed 2.
    EXPECT_EQ(speed.fx2_type, EFFECT_SET_SPEED_CANCEL_PERSISTENT);
    EXPECT_EQ(speed.fx2_param, 3);
    EXPECT_EQ(speed.fx_type, EFFECT_SET_SPEED_CANCEL_PERSISTENT); // the cell's own speed
    EXPECT_EQ(speed.fx_param, 2);
    // The break sits on channel 1 and the speed on channel 0, so a pattern whose last row is 0 has
    // room for both.
    const note_event &end = l.event(0, 31, 1);
    EXPECT_EQ(end.fx2_type, EFFECT_PATTERN_BREAK);
    EXPECT_EQ(end.fx2_param, 0);
    EXPECT_EQ(l.event(1, 0, 0).fx2_param, 9);
    EXPECT_EQ(l.event(1, 63, 1).fx2_type, EFFECT_PATTERN_BREAK);
    EXPECT_EQ(l.event(0, 30, 1).fx2_type, 0);

    module bad;
    // Rows run from 0 to 63, so 64 is the first last row that must be refused.
    bad.patterns[0].last_row = 64;
    EXPECT_LT(loaded(bad).result, 0);
}

TEST(Composer669Loader, SamplesAreUnsignedAndShortOnesAreSkippedInPlace) {
    module x;
    composer669_fixture::sample a = ramp_sample(40);
    a.loop_start = 8;
    a.loop_end = 32;
    composer669_fixture::sample tiny;
    // Two bytes are too few for a sample to be kept, but they still take up room in the file
    // before the next one.
    tiny.data = {0x11, 0x22};
    composer669_fixture::sample b = ramp_sample(10);
    b.data[0] = 0x00;
    b.loop_end = 0xFFFFF; // no loop
    x.samples = {a, tiny, b};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    const sample &s0 = mod.samples[0];
    EXPECT_EQ(s0.length, 40);
    EXPECT_EQ(s0.flags, SAMPLE_LOOP);
    EXPECT_EQ(s0.loop_start, 8);
    EXPECT_EQ(s0.loop_end, 32);
    EXPECT_EQ(static_cast<const int8_t *>(s0.data)[0], 0);
    EXPECT_EQ(static_cast<const int8_t *>(s0.data)[39], 39);
    EXPECT_EQ(mod.samples[1].data, nullptr);
    // The skipped sample keeps its slot and its instrument has no sub-instrument, so later
    // instruments still match their own sample numbers.
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    const sample &s2 = mod.samples[2];
    ASSERT_NE(s2.data, nullptr);
    EXPECT_EQ(s2.flags, 0);
    EXPECT_EQ(s2.loop_end, 0);
    // Byte 0x00 loads as -128 and the next, 0x81, as 1. Had the two bytes of the short sample not
    // been passed over, this one would begin with 0x11.
    EXPECT_EQ(static_cast<const int8_t *>(s2.data)[0], -128);
    EXPECT_EQ(static_cast<const int8_t *>(s2.data)[1], 1);
    EXPECT_EQ(mod.instruments[2].num_subs, 1);
    EXPECT_EQ(mod.instruments[2].subs[0].sample, 2);
    EXPECT_EQ(mod.instruments[2].subs[0].volume, 64);
    EXPECT_EQ(mod.instruments[2].subs[0].pan, 128);

    composer669_fixture::sample huge = ramp_sample(4);
    // The declared length alone must cause the refusal; the file holds just four bytes of data.
    huge.declared_length = (1 << 28) + 1;
    x.samples = {huge};
    EXPECT_LT(loaded(x).result, 0);
}

// Each order plays (last row + 1) rows at its pattern's speed, at tempo 76.
TEST(Composer669Loader, SongLengthFollowsTheSpeedAndBreakLists) {
    module x;
    x.patterns.resize(3);
    const int speeds[3] = {3, 8, 5}, last_rows[3] = {31, 63, 7};
    for (int p = 0; p < 3; p++) {
        x.patterns[p].tempo = static_cast<uint8_t>(speeds[p]);
        x.patterns[p].last_row = static_cast<uint8_t>(last_rows[p]);
    }
    x.patterns[1].cells = {{0, 2, 0x60, 0x1F, 0x43}}; // a note with vibrato
    x.orders = {0, 2, 1, 2};
    x.samples = {ramp_sample(300)};
    x.samples[0].loop_start = 100;
    x.samples[0].loop_end = 300;
    double ticks = 0;
    // Orders 0, 2, 1, 2 give 32 * 3 + 8 * 5 + 64 * 8 + 8 * 5 = 688 ticks. At 2500 / 76 ms, about
    // 32.9, for a tick that is roughly 22632 ms.
    for (int o : x.orders) ticks += (last_rows[o] + 1) * speeds[o];
    const double expected_ms = ticks * 2500.0 / 76;
    played_module p = play_through(composer669_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_STREQ(p.type, "Composer 669");
    EXPECT_TRUE(p.ended);
    // The scan may be off by one tick. The rendered length is compared with the scanned one, not
    // with the sum, and may differ by its longest tick and a millisecond.
    EXPECT_NEAR(p.scanned_ms, expected_ms, 2500.0 / 76);
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
}

TEST(Composer669Loader, DamagedFilesFailCleanly) {
    module x;
    x.patterns.resize(2);
    x.patterns[0].cells = {{0, 0, 0x40, 0x10, 0x54}};
    x.samples = {ramp_sample(64), ramp_sample(3)};
    std::vector<uint8_t> file = composer669_fixture::write(x);
    for (size_t cut = 0; cut < file.size(); cut += 9) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(composer669_loader, part, 0);
        // The header is 497 bytes, two sample headers take 25 each, and a pattern is 64 rows * 8
        // channels * 3 bytes = 1536. A cut before that end must fail the load; a later one falls
        // in the sample data, where the load just has to return.
        if (cut < 497 + 50 + 2 * 1536) {
            EXPECT_LT(l.result, 0) << cut;
        }
    }
}

} // namespace
