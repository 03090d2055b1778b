// SPDX-License-Identifier: MIT
// Poly Tracker loader: recognition and header limits, the model and its
// settings (pans, volume curve), packed entries and the command table,
// patterns left out or cut mid-row, byte-wise delta samples of either width,
// play to the end and damaged files.
#include <gtest/gtest.h>

#include "fixtures/loader_harness.h"
#include "fixtures/ptm_writer.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Builds Poly Tracker modules in memory, has the fixture turn them into file bytes, and runs the
// loader's test and load on those bytes. Most cases start from a default module, change a few
// fields, load it through the harness struct below and compare the resulting model with literal
// values. The load result is asserted before the model is looked at, since a refused file gives
// nothing to compare. The last two tests leave the model alone: one plays a module through and
// checks its duration, the other loads ever longer prefixes of one file.
extern const loader_entry ptm_loader;

namespace {

using ptm_fixture::module;
using ptm_fixture::pattern;
using ptm_fixture::rows_after;

// Ties the shared harness to this loader: the module description is written to bytes and loaded in
// the constructor, so a test can read `result` at once, even from a temporary. `start` is handed
// on to the harness and is 0 unless a test gives another offset.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(ptm_loader, ptm_fixture::write(x), start) {}
};

// Runs recognition alone, without a load. The result is kept in `r` so that the handle can be
// closed before returning, and `title` may be null, as the refusal cases below pass it.
int test_file(const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = ptm_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

TEST(PtmLoader, TestTypeAndHeaderLimits) {
    module x;
    x.title = "A Poly Tracker song, 28 char";
    // The minor version is shown as two lower-case hex digits, so 0x1A must come out as "2.1a";
    // the default module further down reads "2.03".
    x.version_minor = 0x1A;
    char title[64];
    ASSERT_EQ(test_file(ptm_fixture::write(x), title), 0);
    EXPECT_STREQ(title, "A Poly Tracker song, 28 char");
    // Start 3 instead of 0 checks that the load does not depend on the module beginning at byte 0.
    loaded l(x, 3);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "Poly Tracker PTM 2.1a");
    EXPECT_STREQ(l.mod().name, "A Poly Tracker song, 28 char");
    struct row {
        const char *what;
        // Lambdas without captures convert to this plain function pointer, which lets each row
        // carry its own edit of the module.
        void (*change)(module &);
    } rows[] = {
        {"257 orders", [](module &m) { m.declared_length = 257; }},
        {"256 instruments", [](module &m) { m.declared_instruments = 256; }},
        {"129 patterns", [](module &m) { m.declared_patterns = 129; }},
        {"33 channels", [](module &m) { m.channels = 33; }},
        {"no channels", [](module &m) { m.channels = 0; }},
    };
    for (const row &r : rows) {
        // A fresh module for each row keeps the faults apart, so a refusal can come from that
        // row's change alone. Recognition and load must both refuse it.
        module bad;
        r.change(bad);
        EXPECT_LT(test_file(ptm_fixture::write(bad), nullptr), 0) << r.what;
        EXPECT_LT(loaded(bad).result, 0) << r.what;
    }
    std::vector<uint8_t> file = ptm_fixture::write(x);
    // One wrong byte at offset 47 must be enough for refusal; the rest of the file is the one
    // accepted above.
    file[47] = 'f';
    EXPECT_LT(test_file(file, nullptr), 0);
}

TEST(PtmLoader, ModelAndSettings) {
    module x;
    x.channels = 8;
    // Pans up to 15 are multiplied by 16, so 15 gives 240 and 7 gives 112. From 16 on the result
    // would leave the byte range (16 x 16 = 256), and 16 and 200 both end at 255.
    x.pans = {0, 15, 7, 16, 200, 8, 8, 8};
    x.patterns.resize(3, pattern{rows_after({})});
    x.orders = {2, 1, 0, 2};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.num_channels, 8);
    EXPECT_EQ(mod.num_patterns, 3);
    // Each pattern has its own track for each channel: 3 x 8 = 24.
    EXPECT_EQ(mod.num_tracks, 24);
    EXPECT_EQ(mod.length, 4);
    EXPECT_EQ(mod.orders[0], 2);
    EXPECT_EQ(mod.orders[3], 2);
    EXPECT_EQ(mod.orders[4], 255); // all 256 stored orders are kept
    const int pans[5] = {0, 240, 112, 255, 255};
    for (int c = 0; c < 5; c++) EXPECT_EQ(mod.channels[c].pan, pans[c]) << c;
    EXPECT_EQ(l.m->c4_rate, 8363);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
    EXPECT_EQ(l.m->quirks, QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_DOWN_FIRST |
                               QF_S3M_RETRIG | QF_ORDER_MARKERS);
    ASSERT_NE(l.m->volume_table, nullptr);
    // The volume curve is not linear: its ends stay at 0 and 64, but the middle step 32 is raised
    // to 42.
    EXPECT_EQ(l.m->volume_table[0], 0);
    EXPECT_EQ(l.m->volume_table[1], 5);
    EXPECT_EQ(l.m->volume_table[32], 42);
    EXPECT_EQ(l.m->volume_table[64], 64);
}

// Each entry sits on channel 1 of row 0, between an entry for channel 31
// (read and dropped in an 8-channel module) and one for channel 2.
TEST(PtmLoader, EntriesAndCommands) {
    // In the entry's first byte the low five bits are the channel, 0x20 announces note and
    // instrument, 0x40 a command with its parameter and 0x80 a volume, in that order. Notes go up
    // by 12 (50 becomes 62). Volumes are stored plus one, so that 0 can mean none: 30 becomes 31,
    // and 100 is capped at 64 and becomes 65. Command 14 with 0x8C becomes a pan of 12 x 16 =
    // 0xC0. Commands 23 and 40 leave both type and parameter at 0.
    struct row {
        std::vector<uint8_t> entry;
        uint8_t note, instrument, volume, fx, fx_param;
    } rows[] = {
        {{0x21, 50, 3}, 62, 3, 0, 0, 0},
        {{0x21, 254, 3}, NOTE_KEY_OFF, 3, 0, 0, 0},
        {{0x21, 255, 4}, 0, 4, 0, 0, 0},
        {{0x21, 110, 3}, 0, 3, 0, 0, 0}, // past the highest key
        {{0x81, 30}, 0, 0, 31, 0, 0},
        {{0x81, 100}, 0, 0, 65, 0, 0},
        {{0x41, 1, 0x20}, 0, 0, 0, EFFECT_PITCH_SLIDE_UP, 0x20},
        {{0x41, 12, 0x30}, 0, 0, 0, EFFECT_SET_VOLUME, 0x30},
        {{0x41, 14, 0x8C}, 0, 0, 0, EFFECT_SET_PAN, 0xC0},
        {{0x41, 14, 0x93}, 0, 0, 0, EFFECT_EXTENDED, 0x93},
        {{0x41, 15, 0x06}, 0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 6},
        {{0x41, 16, 0x20}, 0, 0, 0, EFFECT_SET_GLOBAL_VOLUME, 0x20},
        {{0x41, 17, 0x13}, 0, 0, 0, EFFECT_MULTI_RETRIGGER, 0x13},
        {{0x41, 18, 0x44}, 0, 0, 0, EFFECT_FINE_VIBRATO, 0x44},
        {{0x41, 19, 0x21}, 0, 0, 0, EFFECT_NOTE_SLIDE_DOWN_TIMED, 0x21},
        {{0x41, 20, 0x21}, 0, 0, 0, EFFECT_NOTE_SLIDE_UP_TIMED, 0x21},
        {{0x41, 21, 0x21}, 0, 0, 0, EFFECT_NOTE_SLIDE_DOWN_RETRIGGER, 0x21},
        {{0x41, 22, 0x21}, 0, 0, 0, EFFECT_NOTE_SLIDE_UP_RETRIGGER, 0x21},
        {{0x41, 23, 0x21}, 0, 0, 0, 0, 0},
        {{0x41, 40, 0x21}, 0, 0, 0, 0, 0},
        {{0xE1, 24, 2, 9, 0x33, 64}, 36, 2, 65, EFFECT_SAMPLE_OFFSET, 0x33},
    };
    for (const row &r : rows) {
        module x;
        x.channels = 8;
        // This entry has all its parts, six bytes for channel 31. If the loader skipped it without
        // consuming them all, the entry under test would be read from the wrong byte.
        std::vector<uint8_t> first = {0xFF, 60, 9, 4, 0x10, 33};
        first.insert(first.end(), r.entry.begin(), r.entry.end());
        first.insert(first.end(), {0x22, 40, 5});
        x.patterns = {pattern{rows_after(first)}};
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        SCOPED_TRACE(testing::Message() << std::hex << int(r.entry[0]) << " " << int(r.entry[1]));
        const note_event &e = l.event(0, 0, 1);
        EXPECT_EQ(e.note, r.note);
        EXPECT_EQ(e.instrument, r.instrument);
        EXPECT_EQ(e.volume, r.volume);
        EXPECT_EQ(e.fx_type, r.fx);
        EXPECT_EQ(e.fx_param, r.fx_param);
        // The neighbour's note 40 + 12 = 52 shows that the tested entry used up exactly its own
        // bytes.
        EXPECT_EQ(l.event(0, 0, 2).note, 52);
        EXPECT_EQ(l.event(0, 0, 2).instrument, 5);
        // Row 1 must stay empty, so nothing of row 0 spilled over.
        EXPECT_EQ(l.event(0, 1, 1).note, 0);
    }
}

TEST(PtmLoader, PatternsLeftOutOrCutMidRow) {
    module x;
    // The second pattern is left out of the file but still named by the orders, so the model must
    // hold an empty pattern there, not a null pointer.
    x.patterns = {pattern{rows_after({0x20, 40, 1})}, pattern{{}, true}};
    x.orders = {1, 0};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    ASSERT_NE(l.mod().patterns[1], nullptr);
    EXPECT_EQ(l.event(1, 0, 0).note, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 52);
    // Entries that never complete 64 rows end at the data's end: the load
    // fails instead of running on.
    for (std::vector<uint8_t> bytes :
         {std::vector<uint8_t>(400, 0xFF), std::vector<uint8_t>{0, 0, 0x20, 40}}) {
        // The 400 bytes of 0xFF make 66 whole six-byte entries and not one row end. The other form
        // ends two rows and then stops after a note byte, before its instrument.
        module cut;
        cut.patterns = {pattern{bytes}};
        EXPECT_LT(loaded(cut).result, 0);
    }
}

TEST(PtmLoader, ByteWiseDeltaSamples) {
    module x;
    ptm_fixture::instrument a;
    a.name = "eight-bit";
    a.type = 1 | 4;
    // The deltas add up modulo 256: 1, 2, 3, then 3 + 0xFE = 1, then 1 + 0x80 = 0x81, which is
    // -127 as a signed byte.
    a.data = {1, 1, 1, 0xFE, 0x80, 0};
    a.loop_start = 1;
    a.loop_end = 5;
    a.volume = 40;
    a.rate = 16726;
    ptm_fixture::instrument wide;
    wide.type = 1 | 8 | 16;
    // The sum runs over single bytes even for 16-bit data: 10 20 21 21 21 22 22 22 in hex, paired
    // low byte first into 0x2010, 0x2121, 0x2221 and 0x2222. Summing whole words would give other
    // values.
    wide.data = {0x10, 0x10, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    wide.loop_start = 2;
    wide.loop_end = 8;
    ptm_fixture::instrument none;
    none.type = 0;
    // The type decides, not the data: with type 0 these two bytes must not become a sample.
    none.data = {9, 9};
    ptm_fixture::instrument adlib;
    adlib.type = 2;
    x.instruments = {a, wide, none, adlib};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    const sample &s0 = mod.samples[0];
    ASSERT_NE(s0.data, nullptr);
    EXPECT_EQ(s0.length, 6);
    EXPECT_EQ(s0.flags, SAMPLE_LOOP);
    const int8_t want8[5] = {1, 2, 3, 1, -127};
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<const int8_t *>(s0.data)[i], want8[i]) << i;
    EXPECT_STREQ(mod.instruments[0].name, "eight-bit");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 40);
    // 16726 is twice 8363, hence one octave up, 12 semitones.
    EXPECT_EQ(mod.instruments[0].subs[0].transpose, 12);
    const sample &s1 = mod.samples[1];
    ASSERT_NE(s1.data, nullptr);
    // Length and loop points are stored in bytes but kept in frames, so 8, 2 and 8 become 4, 1 and
    // 4.
    EXPECT_EQ(s1.length, 4);
    EXPECT_EQ(s1.loop_start, 1);
    EXPECT_EQ(s1.loop_end, 4);
    EXPECT_EQ(s1.flags, SAMPLE_16BIT | SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
    const int16_t want16[4] = {0x2010, 0x2121, 0x2221, 0x2222};
    for (int i = 0; i < 4; i++) EXPECT_EQ(static_cast<const int16_t *>(s1.data)[i], want16[i]) << i;
    EXPECT_EQ(mod.instruments[2].num_subs, 0);
    EXPECT_EQ(mod.samples[2].data, nullptr);
    EXPECT_EQ(mod.instruments[3].num_subs, 0);
}

TEST(PtmLoader, PlaysToItsEnd) {
    module x;
    // The commands here must not change speed or order, because the duration expected below is
    // that of plain playback.
    x.patterns = {pattern{rows_after({0x60, 40, 1, 4, 0x44, 0x21, 44, 1})},
                  pattern{rows_after({0xE0, 42, 1, 3, 0x10, 50})}};
    x.orders = {0, 1, 0};
    ptm_fixture::instrument in;
    in.type = 1 | 4;
    in.data.assign(400, 3);
    in.loop_start = 100;
    in.loop_end = 400;
    x.instruments = {in};
    played_module p = play_through(ptm_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_STREQ(p.type, "Poly Tracker PTM 2.03");
    EXPECT_TRUE(p.ended);
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    // Three orders of 64 rows, 6 ticks a row and 20 ms a tick make 23040 ms.
    EXPECT_NEAR(p.scanned_ms, 3 * 64 * 6 * 20.0, 20);
}

TEST(PtmLoader, DamagedFilesFailCleanly) {
    module x;
    x.patterns = {pattern{rows_after({0x60, 40, 1, 4, 0x44})},
                  pattern{rows_after({0xE0, 42, 1, 3, 0x10, 50})}};
    ptm_fixture::instrument in;
    in.type = 1 | 4 | 16;
    in.data.assign(120, 3);
    x.instruments = {in, in};
    std::vector<uint8_t> file = ptm_fixture::write(x);
    // Steps of 3 keep the run short while the cuts still fall at changing places within fields;
    // the first cut leaves an empty file.
    for (size_t cut = 0; cut < file.size(); cut += 3) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(ptm_loader, part, 0);
        // 240 is the size of the two 120-byte samples. Shorter prefixes must be refused, while for
        // later cuts the load just has to return, with either result.
        if (cut < file.size() - 240) {
            EXPECT_LT(l.result, 0) << cut;
        }
    }
}

} // namespace
