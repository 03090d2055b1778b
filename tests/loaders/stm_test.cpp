// SPDX-License-Identifier: MIT
// Scream Tracker 2 loader: recognition (and leaving STX files alone), the
// header model and settings, one-byte empty cells, the note, volume and
// command translation, signed samples (short ones skipped in place), play to
// the end and damaged files.
#include <gtest/gtest.h>

#include "fixtures/loader_harness.h"
#include "fixtures/stm_writer.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Describes modules as fixture structs, writes them out as STM bytes and checks what the loader
// makes of them. Recognition goes through test_file, which calls only the loader's test entry;
// most other tests build a loaded object, check its result first and then read the module record
// and single events. The last two tests play a whole song through and load the same file cut at
// many lengths. Each test changes only the fields it needs, so the fixture's defaults are part of
// what is expected.
extern const loader_entry stm_loader;

namespace {

using stm_fixture::module;
using stm_fixture::note_cell;

// Serializes the module and loads it in the constructor, so a test must check result before it
// reads mod() or event(). The unnamed namespace keeps this type apart from types of the same name
// in other test files of the program.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(stm_loader, stm_fixture::write(x), start) {}
};

// Runs recognition without loading. The handle is closed before the result is returned, and title
// may be null when the caller only wants the verdict.
int test_file(const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = stm_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// Byte i holds i * 3 modulo 256, so neighbouring bytes differ and a sample read from the wrong
// offset shows up in a single comparison.
stm_fixture::instrument ramp_instrument(size_t n) {
    stm_fixture::instrument in;
    for (size_t i = 0; i < n; i++) in.data.push_back(static_cast<uint8_t>(i * 3));
    return in;
}

TEST(StmLoader, TestAndTypes) {
    module x;
    x.title = "Second Reality";
    char title[64];
    ASSERT_EQ(test_file(stm_fixture::write(x), title), 0);
    EXPECT_STREQ(title, "Second Reality");
    struct row {
        const char *tracker;
        uint8_t minor;
        const char *type;
    } types[] = {{"!Scream!", 21, "Scream Tracker 2.21 STM"},
                 {"!Scream!", 0, "Scream Tracker 2.00 STM"},
                 {"BMOD2STM", 21, "BMOD2STM STM"}};
    // The minor version is printed with two digits, so 0 gives 2.00 and 21 gives 2.21. A file
    // marked BMOD2STM gets a type without a version, although its minor number is also 21.
    for (const row &r : types) {
        module t;
        t.tracker = r.tracker;
        t.version_minor = r.minor;
        loaded l(t, 7);
        ASSERT_EQ(l.result, 0) << r.type;
        EXPECT_STREQ(l.mod().type, r.type);
    }
    struct miss {
        const char *what;
        void (*change)(module &);
    } misses[] = {
        {"tracker name", [](module &m) { m.tracker = "!SCREAM!"; }},
        {"file type", [](module &m) { m.file_type = 1; }},
        {"version 0", [](module &m) { m.version_major = 0; }},
        {"an STX header tag", [](module &) {}},
    };
    // Each change spoils one thing in an otherwise default module, and both the bare test and a
    // full load must refuse it. The tracker name row differs from the accepted one only in letter
    // case.
    for (const miss &r : misses) {
        module bad;
        r.change(bad);
        std::vector<uint8_t> file = stm_fixture::write(bad);
        // The fixture struct does not set this tag here, so it is patched into bytes 60 to 63
        // after writing. The row is picked by its label: if the label changes in one place only,
        // the file stays valid and the test fails.
        if (std::string(r.what) == "an STX header tag") std::copy_n("SCRM", 4, file.begin() + 60);
        EXPECT_LT(test_file(file, nullptr), 0) << r.what;
        EXPECT_LT(loaded_with(stm_loader, file, 0).result, 0) << r.what;
    }
}

TEST(StmLoader, HeaderModelAndSettings) {
    module x;
    // The speed is the high nibble, so 0x8F gives 8 and the low nibble F does not count towards
    // it.
    x.tempo = 0x8F;
    x.patterns.resize(3);
    x.orders = {2, 0, 1, 3, 0}; // 3 is past the patterns: the song ends there
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.num_channels, 4);
    EXPECT_EQ(mod.num_instruments, 31);
    EXPECT_EQ(mod.num_samples, 31);
    EXPECT_EQ(mod.num_patterns, 3);
    // One track for each channel of each pattern: 3 * 4.
    EXPECT_EQ(mod.num_tracks, 12);
    EXPECT_EQ(mod.initial_speed, 8);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[0], 2);
    EXPECT_EQ(l.m->c4_rate, 8363);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
    EXPECT_EQ(l.m->quirks, QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_EVERY_TICK |
                               QF_VOLSLIDE_DOWN_FIRST | QF_S3M_RETRIG | QF_ORDER_MARKERS);
}

// The one-byte cells 251..253 leave their cell empty and the next byte
// starts the next cell.
TEST(StmLoader, OneByteEmptyCells) {
    module x;
    // Cells run across the four channels before moving down a row, so the fifth cell is row 1,
    // channel 0. If an empty cell took more than its one byte, the notes after it would land in
    // the wrong place.
    x.patterns[0] = {
        {0xFB}, note_cell(0x20, 1, 32, 0, 0), {0xFC}, {0xFD}, note_cell(0x21, 2, 10, 0, 0)};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 0);
    EXPECT_EQ(l.event(0, 0, 0).volume, 0);
    // The high nibble is the octave and the low one the semitone: 0x20 gives 2 * 12 + 0 + 37 = 61.
    EXPECT_EQ(l.event(0, 0, 1).note, 61);
    EXPECT_EQ(l.event(0, 0, 1).instrument, 1);
    // Volumes are stored one higher, which leaves 0 free to mean that the cell sets no volume.
    EXPECT_EQ(l.event(0, 0, 1).volume, 33);
    EXPECT_EQ(l.event(0, 0, 2).note, 0);
    EXPECT_EQ(l.event(0, 0, 3).note, 0);
    EXPECT_EQ(l.event(0, 1, 0).note, 62);
    EXPECT_EQ(l.event(0, 1, 0).instrument, 2);
}

TEST(StmLoader, NotesVolumesAndCommands) {
    // Inputs on the left, expected event on the right. Note 0x4A gives 4 * 12 + 10 + 37 = 95, and
    // 0xFF gives no note. Command 1 keeps only the high nibble of its parameter, 0x60 becoming
    // speed 6. A command without a translation loses its parameter too, as the rows for 0, 12 and
    // 15 show.
    struct row {
        int note, volume, command, param;
        uint8_t note_out, volume_out, fx, fx_param;
    } rows[] = {
        {0x00, 0, 0, 0x33, 37, 1, 0, 0},
        {0x4A, 64, 0, 0, 95, 65, 0, 0},
        {0x0C, 65, 0, 0, 0, 0, 0, 0},  // semitone 12: no note; volume 65: none
        {0x7B, 127, 0, 0, 0, 0, 0, 0}, // past the highest key
        {0xFF, 10, 1, 0x60, 0, 11, EFFECT_SET_SPEED_OR_TEMPO, 6},
        {0xFF, 0, 2, 3, 0, 1, EFFECT_ORDER_JUMP, 3},
        {0xFF, 0, 3, 0x10, 0, 1, EFFECT_PATTERN_BREAK, 0x10},
        {0xFF, 0, 4, 0x0F, 0, 1, EFFECT_VOLUME_SLIDE, 0x0F},
        {0xFF, 0, 5, 9, 0, 1, EFFECT_PITCH_SLIDE_DOWN, 9},
        {0xFF, 0, 6, 9, 0, 1, EFFECT_PITCH_SLIDE_UP, 9},
        {0xFF, 0, 7, 0x20, 0, 1, EFFECT_TONE_PORTAMENTO, 0x20},
        {0xFF, 0, 8, 0x44, 0, 1, EFFECT_VIBRATO, 0x44},
        {0xFF, 0, 9, 0x31, 0, 1, EFFECT_TREMOR, 0x31},
        {0xFF, 0, 10, 0x47, 0, 1, EFFECT_ARPEGGIO, 0x47},
        {0xFF, 0, 11, 0x37, 0, 1, EFFECT_ARPEGGIO, 0x37},
        {0xFF, 0, 12, 0x37, 0, 1, 0, 0},
        {0xFF, 0, 15, 0x37, 0, 1, 0, 0},
    };
    for (const row &r : rows) {
        module x;
        // Two one-byte cells come first, so the cell under test lands on channel 2.
        x.patterns[0] = {{0xFB}, {0xFB}, note_cell(r.note, 5, r.volume, r.command, r.param)};
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        const note_event &e = l.event(0, 0, 2);
        SCOPED_TRACE(testing::Message() << std::hex << r.note << " " << r.command);
        EXPECT_EQ(e.note, r.note_out);
        // The instrument survives even when the note or the volume is dropped.
        EXPECT_EQ(e.instrument, 5);
        EXPECT_EQ(e.volume, r.volume_out);
        EXPECT_EQ(e.fx_type, r.fx);
        EXPECT_EQ(e.fx_param, r.fx_param);
    }
}

TEST(StmLoader, SignedSamplesAndShortOnesSkippedInPlace) {
    module x;
    stm_fixture::instrument a = ramp_instrument(40);
    a.name = "twelve chars";
    a.loop_start = 8;
    a.loop_end = 32;
    a.volume = 48;
    // About twice the 8363 base rate, so one octave up: the transpose of 12 checked below. The
    // rate of 0 in the third instrument must give 0 instead.
    a.rate = 16896;
    stm_fixture::instrument tiny;
    // A single byte is too short to keep as a sample, but the loader must still step over it.
    // Otherwise the third sample would begin with 0x55 instead of the 0 expected below.
    tiny.data = {0x55};
    stm_fixture::instrument b = ramp_instrument(10);
    b.data[1] = 0x80;
    b.rate = 0;
    x.instruments = {a, tiny, b};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    const sample &s0 = mod.samples[0];
    EXPECT_EQ(s0.length, 40);
    EXPECT_EQ(s0.flags, SAMPLE_LOOP);
    EXPECT_EQ(s0.loop_start, 8);
    EXPECT_EQ(s0.loop_end, 32);
    EXPECT_EQ(static_cast<const int8_t *>(s0.data)[39], static_cast<int8_t>(39 * 3));
    EXPECT_STREQ(mod.instruments[0].name, "twelve chars");
    EXPECT_EQ(mod.instruments[0].num_subs, 1);
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 48);
    EXPECT_EQ(mod.instruments[0].subs[0].transpose, 12);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    EXPECT_EQ(mod.samples[1].data, nullptr);
    const sample &s2 = mod.samples[2];
    ASSERT_NE(s2.data, nullptr);
    EXPECT_EQ(s2.flags, 0); // loop end 0xFFFF: no loop
    EXPECT_EQ(s2.loop_end, 0);
    EXPECT_EQ(static_cast<const int8_t *>(s2.data)[0], 0);
    // The byte 0x80 is taken as signed data with no offset added, hence -128.
    EXPECT_EQ(static_cast<const int8_t *>(s2.data)[1], -128);
    EXPECT_EQ(mod.instruments[2].subs[0].sample, 2);
    EXPECT_EQ(mod.instruments[2].subs[0].pan, 128);
    EXPECT_EQ(mod.instruments[2].subs[0].transpose, 0);
    EXPECT_EQ(mod.instruments[3].num_subs, 0);
}

TEST(StmLoader, PlaysToItsEnd) {
    module x;
    x.patterns.resize(2);
    x.patterns[0] = {
        note_cell(0x30, 1, 64, 0, 0), {0xFB}, {0xFB}, {0xFB}, note_cell(0xFF, 0, 65, 4, 0x02)};
    x.patterns[1] = {note_cell(0x32, 1, 40, 8, 0x44), note_cell(0x30, 1, 64, 7, 0x20)};
    x.orders = {0, 1, 0};
    stm_fixture::instrument in = ramp_instrument(400);
    in.loop_start = 100;
    in.loop_end = 400;
    x.instruments = {in};
    played_module p = play_through(stm_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_STREQ(p.type, "Scream Tracker 2.21 STM");
    EXPECT_TRUE(p.ended);
    // Rendered and scanned lengths may differ by up to one tick, plus a millisecond for rounding.
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    // Three patterns of 64 rows at speed 6 and tempo 125: 20 ms a tick.
    EXPECT_NEAR(p.scanned_ms, 3 * 64 * 6 * 20.0, 20);
}

TEST(StmLoader, DamagedFilesFailCleanly) {
    module x;
    x.patterns.resize(2);
    x.patterns[1] = {note_cell(0x30, 1, 64, 1, 0x40)};
    x.instruments = {ramp_instrument(90), ramp_instrument(20)};
    std::vector<uint8_t> file = stm_fixture::write(x);
    for (size_t cut = 0; cut < file.size(); cut += 7) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(stm_loader, part, 0);
        // 110 is the size of the two samples, 90 + 20 bytes. A shorter cut must fail; one inside
        // those last bytes may give any result, as long as the load returns.
        if (cut < file.size() - 110) {
            EXPECT_LT(l.result, 0) << cut;
        }
    }
}

} // namespace
