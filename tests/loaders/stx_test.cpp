// SPDX-License-Identifier: MIT
// STMIK 0.2 loader: recognition, the two converter versions told apart by the
// first pattern's size word, header limits, packed entries with the Scream
// Tracker 2 commands, instruments found through paragraph pointers, patterns
// cut mid-row, play to the end and damaged files.
#include <gtest/gtest.h>

#include "fixtures/loader_harness.h"
#include "fixtures/stm_writer.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Writes STX modules from fixture structs, loads them and compares the events, instruments and
// play time with hand-worked values. Pattern data is given as raw packed bytes: an entry opens
// with a byte holding the channel in its low five bits and flags for the parts that follow, 0x20
// for note and instrument, 0x40 for volume, 0x80 for command and parameter, and a zero byte ends
// the row. Most patterns come from rows_after, which supplies the row ends, while the cut-pattern
// test leaves them out on purpose.
extern const loader_entry stx_loader;
// Needed for one check only: the STM loader must refuse the files that the STX loader accepts.
extern const loader_entry stm_loader;

namespace {

using stx_fixture::module;
using stx_fixture::pattern;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(stx_loader, stx_fixture::write(x), start) {}
};

// Takes the loader as an argument, so the same bytes can be offered to both formats. Only the test
// entry is called, and title may be null.
int test_file(const loader_entry &loader, const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// Packed rows: `first` as the first row's entries, then empty rows to 64.
pattern rows_after(std::vector<uint8_t> first) {
    first.push_back(0);
    for (int r = 1; r < 64; r++) first.push_back(0);
    return pattern{first};
}

// Byte i is i * 5 modulo 256, so a wrong read offset or a wrong sign shows in one comparison: byte
// 47 is 235, or -21 as a signed value.
stx_fixture::instrument ramp_instrument(size_t n) {
    stx_fixture::instrument in;
    for (size_t i = 0; i < n; i++) in.data.push_back(static_cast<uint8_t>(i * 5));
    return in;
}

TEST(StxLoader, TestVersionsAndTypes) {
    struct row {
        const char *tracker;
        bool sized;
        const char *type;
    } rows[] = {{"!Scream!", true, "STM2STX 1.0"},
                {"!Scream!", false, "STM2STX 1.1"},
                {"BMOD2STM", false, "BMOD2STM STX"}};
    for (const row &r : rows) {
        module x;
        x.title = "converted song";
        x.tracker = r.tracker;
        x.sized = r.sized;
        // Two patterns with different notes on different channels, so that a mistake in finding
        // the second one cannot pass unnoticed.
        x.patterns = {rows_after({0x20, 0x31, 2}), rows_after({0x21, 0x32, 3})};
        std::vector<uint8_t> file = stx_fixture::write(x);
        char title[64];
        ASSERT_EQ(test_file(stx_loader, file, title), 0) << r.type;
        EXPECT_STREQ(title, "converted song");
        EXPECT_LT(test_file(stm_loader, file, nullptr), 0) << r.type;
        loaded l(x, 16);
        ASSERT_EQ(l.result, 0) << r.type;
        EXPECT_STREQ(l.mod().type, r.type);
        // With the size word skipped, the entries are read from their start.
        EXPECT_EQ(l.event(0, 0, 0).note, 3 * 12 + 1 + 37) << r.type;
        EXPECT_EQ(l.event(0, 0, 0).instrument, 2) << r.type;
        EXPECT_EQ(l.event(1, 0, 1).note, 3 * 12 + 2 + 37) << r.type;
    }
    module plain;
    std::vector<uint8_t> file = stx_fixture::write(plain);
    // Spoils the first byte of the tag at offset 60, which alone must be enough for a refusal.
    file[60] = 'X';
    EXPECT_LT(test_file(stx_loader, file, nullptr), 0);
}

TEST(StxLoader, HeaderModelAndLimits) {
    module x;
    // The high nibble is the speed, so 0x48 gives 4.
    x.tempo = 0x48;
    x.patterns = {rows_after({}), rows_after({}), pattern{{}, true}};
    // Every order points at an existing pattern, so all four are kept, the repeated 1 included.
    x.orders = {1, 0, 2, 1};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.num_channels, 4);
    EXPECT_EQ(mod.num_patterns, 3);
    EXPECT_EQ(mod.num_tracks, 12);
    EXPECT_EQ(mod.initial_speed, 4);
    EXPECT_EQ(mod.length, 4);
    EXPECT_EQ(mod.orders[0], 1);
    EXPECT_EQ(mod.orders[3], 1);
    EXPECT_EQ(l.m->c4_rate, 8363);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
    EXPECT_EQ(l.m->quirks, QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_EVERY_TICK |
                               QF_VOLSLIDE_DOWN_FIRST | QF_S3M_RETRIG | QF_ORDER_MARKERS);
    ASSERT_NE(mod.patterns[2], nullptr); // a zero pointer: an empty pattern
    EXPECT_EQ(l.event(2, 5, 0).note, 0);

    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"255 patterns", [](module &m) { m.declared_patterns = 255; }},
        {"256 instruments", [](module &m) { m.declared_instruments = 256; }},
        {"257 orders", [](module &m) { m.orders.assign(257, 0); }},
    };
    // The first two rows raise only the count declared in the header, and the third really
    // supplies 257 orders. Both the test entry and a full load must refuse each of them.
    for (const row &r : rows) {
        module bad;
        r.change(bad);
        EXPECT_LT(test_file(stx_loader, stx_fixture::write(bad), nullptr), 0) << r.what;
        EXPECT_LT(loaded(bad).result, 0) << r.what;
    }
}

TEST(StxLoader, EntriesAndCommands) {
    // Each entry should give exactly the event beside it, with 0 for the parts it does not carry.
    // Note 0xFE is a key off, and 0xFF gives no note but keeps the instrument. Volume 200 is held
    // to 64 and stored as 65, where the STM loader drops a volume above 64. Command 11 is dropped
    // together with its parameter, while the STM loader reads it as an arpeggio.
    struct row {
        std::vector<uint8_t> entry; // on channel 1 of row 0
        uint8_t note, instrument, volume, fx, fx_param;
    } rows[] = {
        {{0x21, 0x4A, 3}, 95, 3, 0, 0, 0},
        {{0x21, 0xFE, 3}, NOTE_KEY_OFF, 3, 0, 0, 0},
        {{0x21, 0xFF, 3}, 0, 3, 0, 0, 0},
        {{0x21, 0x1C, 3}, 0, 3, 0, 0, 0}, // semitone 12
        {{0x21, 0x90, 3}, 0, 3, 0, 0, 0}, // past the highest key
        {{0x41, 30}, 0, 0, 31, 0, 0},
        {{0x41, 200}, 0, 0, 65, 0, 0},
        {{0x81, 1, 0x50}, 0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 5},
        {{0x81, 4, 0x0A}, 0, 0, 0, EFFECT_VOLUME_SLIDE, 0x0A},
        {{0x81, 10, 0x37}, 0, 0, 0, EFFECT_ARPEGGIO, 0x37},
        {{0x81, 11, 0x37}, 0, 0, 0, 0, 0},
        {{0x81, 0, 0x37}, 0, 0, 0, 0, 0},
        {{0xE1, 0x30, 1, 64, 7, 0x10}, 73, 1, 65, EFFECT_TONE_PORTAMENTO, 0x10},
    };
    for (const row &r : rows) {
        module x;
        // All flags are set, so this entry is six bytes long. The loader must consume all six even
        // though the song has four channels, or the entry under test would be read from the wrong
        // byte.
        std::vector<uint8_t> first = {0xE5, 0x30, 9, 10, 1, 0x20}; // channel 5: dropped
        first.insert(first.end(), r.entry.begin(), r.entry.end());
        // A plain note on channel 2 follows the entry under test, so an entry read with the wrong
        // length is caught by the note check below.
        first.insert(first.end(), {0x22, 0x40, 4});
        x.patterns = {rows_after(first)};
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        SCOPED_TRACE(testing::Message() << std::hex << int(r.entry[0]) << " " << int(r.entry[1]));
        const note_event &e = l.event(0, 0, 1);
        EXPECT_EQ(e.note, r.note);
        EXPECT_EQ(e.instrument, r.instrument);
        EXPECT_EQ(e.volume, r.volume);
        EXPECT_EQ(e.fx_type, r.fx);
        EXPECT_EQ(e.fx_param, r.fx_param);
        EXPECT_EQ(l.event(0, 0, 2).note, 4 * 12 + 37); // after the dropped entry
        EXPECT_EQ(l.event(0, 0, 0).note, 0);
        // The row end must move to row 1 with nothing carried over.
        EXPECT_EQ(l.event(0, 1, 1).note, 0);
    }
}

// Entries that never complete 64 rows end at the data's end and fail the
// load; they never run on.
TEST(StxLoader, PatternsCutMidRowFail) {
    module x;
    // Every 0xFF opens a six-byte entry for channel 31 with all parts present. The 300 bytes make
    // 50 such entries and hold no zero, so row 0 never ends.
    x.patterns = {pattern{std::vector<uint8_t>(300, 0xFF)}};
    EXPECT_LT(loaded(x).result, 0);
    // Two empty rows, then an entry whose flag promises a note and an instrument but which stops
    // after the note.
    x.patterns = {pattern{{0, 0, 0x21, 0x30}}};
    EXPECT_LT(loaded(x).result, 0);
}

TEST(StxLoader, InstrumentsThroughPointers) {
    module x;
    stx_fixture::instrument a = ramp_instrument(48);
    a.name = "a name that runs to twenty-eight";
    a.loop_start = 4;
    a.loop_end = 40;
    a.volume = 50;
    a.rate = 16896;
    stx_fixture::instrument gone;
    // An absent instrument loads with no sub-instrument and null sample data. It still takes its
    // slot, so the one after it stays at index 2 and its sub-instrument points at sample 2.
    gone.absent = true;
    stx_fixture::instrument b = ramp_instrument(6);
    b.data[2] = 0x80;
    x.instruments = {a, gone, b};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.num_instruments, 3);
    const sample &s0 = mod.samples[0];
    EXPECT_EQ(s0.length, 48);
    EXPECT_EQ(s0.flags, SAMPLE_LOOP);
    EXPECT_EQ(s0.loop_start, 4);
    EXPECT_EQ(s0.loop_end, 40);
    EXPECT_EQ(static_cast<const int8_t *>(s0.data)[47], static_cast<int8_t>(47 * 5));
    // The first eleven characters are what remains; the twelfth is a space.
    EXPECT_STREQ(mod.instruments[0].name, "a name that");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 50);
    // 16896 is about twice the 8363 base rate, which is one octave.
    EXPECT_EQ(mod.instruments[0].subs[0].transpose, 12);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    EXPECT_EQ(mod.samples[1].data, nullptr);
    EXPECT_EQ(mod.samples[2].flags, 0); // loop end 0xFFFF
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[2].data)[2], -128);
    EXPECT_EQ(mod.instruments[2].num_subs, 1);
    EXPECT_EQ(mod.instruments[2].subs[0].sample, 2);
}

TEST(StxLoader, PlaysToItsEnd) {
    module x;
    // Includes the size word, so playback also covers patterns whose entries start after it.
    x.sized = true;
    x.patterns = {rows_after({0xE0, 0x40, 1, 60, 8, 0x44}), rows_after({0x20, 0x42, 1})};
    x.orders = {0, 1, 1};
    stx_fixture::instrument in = ramp_instrument(500);
    in.loop_start = 50;
    in.loop_end = 500;
    x.instruments = {in};
    played_module p = play_through(stx_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_STREQ(p.type, "STM2STX 1.0");
    EXPECT_TRUE(p.ended);
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    // Three orders of 64 rows at 6 ticks of 20 ms make 23040 ms, give or take one tick. Neither
    // pattern holds a jump, a break or a speed change that would alter this.
    EXPECT_NEAR(p.scanned_ms, 3 * 64 * 6 * 20.0, 20);
}

TEST(StxLoader, DamagedFilesFailCleanly) {
    module x;
    x.sized = true;
    x.patterns = {rows_after({0xE0, 0x40, 1, 60, 1, 0x40}), rows_after({0x20, 0x42, 1})};
    x.instruments = {ramp_instrument(80), ramp_instrument(30)};
    std::vector<uint8_t> file = stx_fixture::write(x);
    // No result is checked here, since a cut near the end may still load. The test asks only that
    // loading and cleaning up finish at every third length, from the empty file upwards.
    for (size_t cut = 0; cut < file.size(); cut += 3) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(stx_loader, part, 0);
        (void)l;
    }
}

} // namespace
