// SPDX-License-Identifier: MIT
// Imago Orpheus loader: recognition and header limits, used channels and
// settings, packed entries with two effect columns and the command
// translation, pattern lengths and row counts, multi-sample instruments with
// key tables and volume envelopes, the sample-number limit, play to the end
// and damaged files.
#include <gtest/gtest.h>

#include "fixtures/imf_writer.h"
#include "fixtures/loader_harness.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Composes Imago Orpheus modules as raw pattern bytes and instrument descriptions, loads them and
// compares the module record field by field. `rows_after` and `ramp_sample` make the byte data,
// `loaded` writes and loads it, and `test_file` runs only the recognition. Most expectations hinge
// on the packed entry format, where one wrongly sized read shifts everything behind it, so entries
// under test are placed between others. The last tests play a module through and load shortened
// files.
extern const loader_entry imf_loader;

namespace {

using imf_fixture::module;
using imf_fixture::pattern;

// The module is serialised in the constructor, so the object reflects `x` as it was at that
// moment. Read `result` before `mod()` or `event()`.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(imf_loader, imf_fixture::write(x), start) {}
};

int test_file(const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = imf_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// 64 rows: `first` as the first row's entries, the rest empty.
pattern rows_after(std::vector<uint8_t> first, int rows = 64) {
    // One zero byte ends one row. The first zero closes the row that `first` fills and the others
    // are the empty rows, so the pattern holds exactly `rows` row ends.
    first.insert(first.end(), rows, 0);
    return pattern{rows, first};
}

imf_fixture::sample ramp_sample(size_t n, int step) {
    imf_fixture::sample s;
    // Values wrap at 256: with a step of 3, byte 85 is 255 and byte 86 is 2.
    for (size_t i = 0; i < n; i++) s.data.push_back(static_cast<uint8_t>(i * step));
    return s;
}

TEST(ImfLoader, TestAndHeaderLimits) {
    module x;
    x.title = "An Imago Orpheus song title 32c";
    // The buffer is left unset on purpose of the check below, which passes only if the loader ends
    // the text with a zero itself.
    char title[64];
    ASSERT_EQ(test_file(imf_fixture::write(x), title), 0);
    EXPECT_STREQ(title, "An Imago Orpheus song title 32c");
    loaded l(x, 9);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "Imago Orpheus 1.0 IMF");
    EXPECT_STREQ(l.mod().name, "An Imago Orpheus song title 32c");
    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"257 orders", [](module &m) { m.declared_length = 257; }},
        {"257 patterns", [](module &m) { m.declared_patterns = 257; }},
        {"256 instruments", [](module &m) { m.declared_instruments = 256; }},
    };
    // Each limit has to be enforced twice, by the recognition and by the load.
    for (const row &r : rows) {
        module bad;
        r.change(bad);
        EXPECT_LT(test_file(imf_fixture::write(bad), nullptr), 0) << r.what;
        EXPECT_LT(loaded(bad).result, 0) << r.what;
    }
    std::vector<uint8_t> file = imf_fixture::write(x);
    file[63] = '1';
    EXPECT_LT(test_file(file, nullptr), 0);
    module silent;
    // With all 32 channels unused there is nothing to play, and the load fails.
    silent.used.assign(32, 0);
    EXPECT_LT(loaded(silent).result, 0);
}

TEST(ImfLoader, UsedChannelsOrdersAndSettings) {
    // The count runs up to the last channel marked with a nonzero value, gaps included: {0, 0, 3}
    // gives 3, and ten values with only the first and last set give 10.
    struct row {
        std::vector<uint8_t> used;
        int channels;
    } rows[] = {{{1, 1, 1, 1, 1, 1}, 6}, {{0, 0, 3}, 3}, {{1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 10}};
    for (const row &r : rows) {
        module x;
        x.used = r.used;
        x.pans = {0, 255, 64, 192, 10, 20, 30, 40, 50, 60};
        x.patterns = {pattern{}, pattern{}};
        // Two real patterns are mixed with two marker values, and the markers still count as
        // positions, so the length is 4.
        x.orders = {1, 255, 0, 254};
        x.speed = 4;
        x.tempo = 140;
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_EQ(mod.num_channels, r.channels);
        EXPECT_EQ(mod.num_tracks, 2 * r.channels);
        for (int c = 0; c < r.channels; c++) EXPECT_EQ(mod.channels[c].pan, x.pans[c]) << c;
        EXPECT_EQ(mod.length, 4);
        // Stored 255 is turned into 254, and 254 stays as it is.
        const uint8_t orders[4] = {1, 254, 0, 254};
        for (int i = 0; i < 4; i++) EXPECT_EQ(mod.orders[i], orders[i]) << i;
        EXPECT_EQ(mod.initial_speed, 4);
        EXPECT_EQ(mod.initial_bpm, 140);
        EXPECT_EQ(l.m->c4_rate, 8363);
        EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
        // The whole set is compared, so an extra flag fails the test just as a missing one does.
        EXPECT_EQ(l.m->quirks, QF_LINEAR_PERIODS | QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS |
                                   QF_VOLSLIDE_DOWN_FIRST | QF_FILTER | QF_S3M_RETRIG |
                                   QF_ORDER_MARKERS);
    }
    module amiga;
    // Clearing the header flags must switch linear periods off; the default module above has them
    // on.
    amiga.flags = 0;
    loaded l(amiga);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.m->quirks & QF_LINEAR_PERIODS, 0u);
}

TEST(ImfLoader, NotesAndBothEffectColumns) {
    // In the first byte the low five bits are the channel, 0x20 announces note and instrument,
    // 0x80 a pair for the first effect and 0x40 a pair for the second. So 0xC1 is followed by two
    // pairs, and 0x41 fills only `fx2`.
    struct row {
        std::vector<uint8_t> entry; // on channel 1 of row 0
        // Note 0x4A is octave 4, semitone 10: 4 x 12 + 10 + 13 = 71. Slides 20 and 21 change scale
        // at 0x30: 0x35 keeps its high half as 0xF3, while 0x20 is divided by four into 0xE8 and
        // 0x2F into 0xEB. Command 33 swaps its sub-command and keeps the low half, so 0xB4 becomes
        // 0xE4; sub-commands without a counterpart clear type and parameter.
        uint8_t note, instrument, fx, fx_param, fx2, fx2_param;
    } rows[] = {
        {{0x21, 0x4A, 3}, 71, 3, 0, 0, 0, 0},
        {{0x21, 0x00, 3}, 13, 3, 0, 0, 0, 0},
        {{0x21, 0xA0, 3}, NOTE_KEY_OFF, 3, 0, 0, 0, 0},
        {{0x21, 0xFF, 3}, NOTE_KEY_OFF, 3, 0, 0, 0, 0},
        {{0x21, 0x4C, 3}, 0, 3, 0, 0, 0, 0}, // semitone 12
        {{0x21, 0x9B, 3}, 0, 3, 0, 0, 0, 0}, // past the highest key
        {{0xC1, 1, 5, 2, 0x90}, 0, 0, EFFECT_SET_SPEED, 5, EFFECT_SET_TEMPO, 0x90},
        {{0x81, 20, 0x35}, 0, 0, EFFECT_PITCH_SLIDE_UP, 0xF3, 0, 0},
        {{0x81, 20, 0x20}, 0, 0, EFFECT_PITCH_SLIDE_UP, 0xE8, 0, 0},
        {{0x41, 21, 0x30}, 0, 0, 0, 0, EFFECT_PITCH_SLIDE_DOWN, 0xF3},
        {{0x41, 21, 0x2F}, 0, 0, 0, 0, EFFECT_PITCH_SLIDE_DOWN, 0xEB},
        {{0x81, 33, 0xB4}, 0, 0, EFFECT_EXTENDED, 0xE4, 0, 0},
        {{0x81, 33, 0xC0}, 0, 0, 0, 0, 0, 0},
        {{0x81, 33, 0xC5}, 0, 0, EFFECT_EXTENDED, 0xC5, 0, 0},
        {{0x81, 33, 0x05}, 0, 0, EFFECT_EXTENDED, 0x05, 0, 0},
        {{0x81, 33, 0x37}, 0, 0, EFFECT_EXTENDED, 0x37, 0, 0},
        {{0x81, 33, 0x52}, 0, 0, EFFECT_EXTENDED, 0x42, 0, 0},
        {{0x81, 33, 0x83}, 0, 0, EFFECT_EXTENDED, 0x73, 0, 0},
        {{0x81, 33, 0xA7}, 0, 0, EFFECT_EXTENDED, 0x67, 0, 0},
        {{0x81, 33, 0xD2}, 0, 0, EFFECT_EXTENDED, 0xD2, 0, 0},
        {{0x81, 33, 0x12}, 0, 0, 0, 0, 0, 0},
        {{0x81, 33, 0xE1}, 0, 0, 0, 0, 0, 0},
        {{0x81, 22, 0x40}, 0, 0, EFFECT_SET_FILTER_CUTOFF, 0x40, 0, 0},
        {{0x81, 23, 0x40}, 0, 0, EFFECT_SET_FILTER_RESONANCE, 0x40, 0, 0},
        {{0x81, 26, 0x03}, 0, 0, EFFECT_KEY_OFF, 0x03, 0, 0},
        {{0x81, 34, 0x11}, 0, 0, 0xA9, 0x11, 0, 0},
        {{0x81, 35, 0x11}, 0, 0, 0xAA, 0x11, 0, 0},
        {{0x81, 25, 0x11}, 0, 0, 0, 0, 0, 0},
        {{0x81, 0, 0x11}, 0, 0, 0, 0, 0, 0},
        {{0x81, 36, 0x11}, 0, 0, 0, 0, 0, 0},
        {{0x81, 40, 0x11}, 0, 0, 0, 0, 0, 0},
        {{0xE1, 0x40, 2, 13, 0x0F, 9, 0x47},
         61,
         2,
         EFFECT_VOLUME_SLIDE,
         0x0F,
         EFFECT_ARPEGGIO_WITH_MEMORY,
         0x47},
    };
    for (const row &r : rows) {
        module x;
        // The dropped entry still has six bytes after its first one, and all of them must be
        // consumed or the entry under test is misread.
        std::vector<uint8_t> first = {0xE7, 0x30, 9, 12, 10, 1, 6}; // channel 7: dropped
        first.insert(first.end(), r.entry.begin(), r.entry.end());
        // A known note on channel 2 follows. It arrives as 3 x 12 + 13 = 49 only if the entry
        // before it took the right number of bytes.
        first.insert(first.end(), {0x22, 0x30, 4});
        x.patterns = {rows_after(first)};
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        // Names the failing row by its first three bytes, which each entry in the table has.
        SCOPED_TRACE(testing::Message() << std::hex << int(r.entry[0]) << " " << int(r.entry[1])
                                        << " " << int(r.entry[2]));
        const note_event &e = l.event(0, 0, 1);
        EXPECT_EQ(e.note, r.note);
        EXPECT_EQ(e.instrument, r.instrument);
        EXPECT_EQ(e.volume, 0);
        EXPECT_EQ(e.fx_type, r.fx);
        EXPECT_EQ(e.fx_param, r.fx_param);
        EXPECT_EQ(e.fx2_type, r.fx2);
        EXPECT_EQ(e.fx2_param, r.fx2_param);
        EXPECT_EQ(l.event(0, 0, 2).note, 49);
        EXPECT_EQ(l.event(0, 0, 2).instrument, 4);
        EXPECT_EQ(l.event(0, 1, 1).note, 0);
    }
}

// The stored length bounds each pattern: bytes past it belong to the next.
TEST(ImfLoader, PatternLengthsAndRowCounts) {
    module x;
    // Row 0 has a note, row 1 is empty and row 2 has a note without a row end. The data may stop
    // there, and the other rows stay empty.
    pattern short_one{32, {0x20, 0x30, 1, 0, 0, 0x20, 0x31, 1}}; // three rows stored
    // That makes 3 + 256 bytes. The second to last zero is the end of row 254, which is why an
    // entry written over it belongs to that row.
    pattern tall = rows_after({0x20, 0x32, 1}, 256);
    tall.bytes[tall.bytes.size() - 2] = 0x20; // an entry on row 254, then its end
    tall.bytes.back() = 0x33;
    tall.bytes.push_back(1);
    tall.bytes.push_back(0);
    x.patterns = {short_one, tall};
    x.orders = {0, 1};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.patterns[0]->rows, 32);
    EXPECT_EQ(mod.patterns[1]->rows, 256);
    EXPECT_EQ(l.event(0, 0, 0).note, 49);
    EXPECT_EQ(l.event(0, 2, 0).note, 50);
    // If the loader read on past the end of the short pattern, this note of the next one would be
    // swallowed: 3 x 12 + 2 + 13 = 51.
    EXPECT_EQ(l.event(1, 0, 0).note, 51);
    EXPECT_EQ(l.event(1, 254, 0).note, 52);

    // Stopping between entries is allowed, as above, but stopping inside one is not: 0x20 promises
    // a note and an instrument, and the third case has only the note.
    struct bad_row {
        const char *what;
        pattern p;
    } bad[] = {
        {"257 rows", rows_after({}, 257)},
        {"an entry past the last row", pattern{2, {0, 0, 0x20, 0x30, 1}}},
        {"an entry cut by the length", pattern{64, {0, 0x20, 0x30}}},
    };
    for (const bad_row &b : bad) {
        module m;
        m.patterns = {b.p};
        EXPECT_LT(loaded(m).result, 0) << b.what;
    }
}

TEST(ImfLoader, MultiSampleInstruments) {
    module x;
    imf_fixture::instrument a;
    a.name = "an instrument name longer than 24";
    a.keys.assign(108, 0);
    // Keys 0 to 47 use the first sample and 48 to 107 the second.
    for (int k = 48; k < 108; k++) a.keys[k] = 1;
    a.envelope = {{0, 64}, {10, 32}, {30, 0}};
    a.sustain = 1;
    a.loop_start = 0;
    a.loop_end = 2;
    // Bit 0x08 has no meaning for the loaded envelope and must not show up in its flags.
    a.envelope_flags = 0x07 | 0x08;
    imf_fixture::sample low = ramp_sample(40, 3);
    low.name = "low";
    low.flags = 1;
    low.loop_start = 10;
    low.loop_end = 40;
    low.volume = 50;
    low.pan = 30;
    low.rate = 16726;
    imf_fixture::sample high = ramp_sample(32, 1);
    // Looped and 16-bit: length and loop points are given in bytes and have to be halved when
    // loaded.
    high.flags = 4 | 1;
    high.loop_start = 8;
    high.loop_end = 32;
    high.rate = 0;
    a.samples = {low, high};
    imf_fixture::instrument b;
    b.samples = {ramp_sample(10, 7)};
    x.instruments = {a, b};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.num_instruments, 2);
    EXPECT_EQ(mod.num_samples, 3);
    const instrument &ia = mod.instruments[0];
    // Only 24 characters of the name are kept.
    EXPECT_STREQ(ia.name, "an instrument name longe");
    ASSERT_EQ(ia.num_subs, 2);
    // The key map sits 12 keys above the stored table, so stored key 48 is found at 60 and the
    // last one, 107, at 119.
    EXPECT_EQ(ia.key_map[12].sub, 0);
    EXPECT_EQ(ia.key_map[59].sub, 0);
    EXPECT_EQ(ia.key_map[60].sub, 1);
    EXPECT_EQ(ia.key_map[119].sub, 1);
    EXPECT_EQ(ia.subs[0].sample, 0);
    EXPECT_EQ(ia.subs[0].volume, 50);
    EXPECT_EQ(ia.subs[0].pan, 30);
    EXPECT_EQ(ia.subs[0].transpose, 12);
    EXPECT_EQ(ia.subs[1].sample, 1);
    // A rate of 0 gives no transpose, whereas 16726 above is twice 8363 and gives 12.
    EXPECT_EQ(ia.subs[1].transpose, 0);
    const envelope &env = ia.volume_envelope;
    EXPECT_EQ(env.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    EXPECT_EQ(env.num_points, 3);
    EXPECT_EQ(env.sustain_start, 1);
    EXPECT_EQ(env.loop_end, 2);
    EXPECT_EQ(env.points[1].x, 10);
    EXPECT_EQ(env.points[1].y, 32);
    const sample &s0 = mod.samples[0];
    EXPECT_STREQ(s0.name, "low");
    EXPECT_EQ(s0.length, 40);
    EXPECT_EQ(s0.flags, SAMPLE_LOOP);
    // The bytes are taken as signed without conversion: byte 5 of the ramp is 5 x 3 = 15.
    EXPECT_EQ(static_cast<const int8_t *>(s0.data)[5], 15);
    const sample &s1 = mod.samples[1];
    EXPECT_EQ(s1.length, 16);
    EXPECT_EQ(s1.loop_start, 4);
    EXPECT_EQ(s1.loop_end, 16);
    EXPECT_EQ(s1.flags, SAMPLE_LOOP | SAMPLE_16BIT);
    // Frame 1 is made of bytes 2 and 3 of the ramp, low byte first.
    EXPECT_EQ(static_cast<const int16_t *>(s1.data)[1], 0x0302);
    // The second instrument's sample takes the next number of the module.
    ASSERT_EQ(mod.instruments[1].num_subs, 1);
    EXPECT_EQ(mod.instruments[1].subs[0].sample, 2);
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[2].data)[1], 7);
}

TEST(ImfLoader, InstrumentLimitsFailTheLoad) {
    struct row {
        const char *what;
        void (*change)(imf_fixture::instrument &);
        // The exact code matters here: a wrong signature gives -2, the broken limits give -1.
        int result;
    } rows[] = {
        {"no signature", [](imf_fixture::instrument &i) { i.signature = "II11"; }, -2},
        {"16 envelope points", [](imf_fixture::instrument &i) { i.envelope_count = 16; }, -1},
        {"256 samples", [](imf_fixture::instrument &i) { i.declared_samples = 256; }, -1},
        {"a sample above 1 MiB",
         [](imf_fixture::instrument &i) { i.samples[0].declared_length = 0x100001; }, -1},
        {"a loop end above 1 MiB",
         [](imf_fixture::instrument &i) { i.samples[0].loop_end = 0x100001; }, -1},
        {"a cut sample header", [](imf_fixture::instrument &i) { i.declared_samples = 2; }, -1},
    };
    for (const row &r : rows) {
        module x;
        imf_fixture::instrument in;
        // One sample is needed because some of the changes write to `samples[0]`. It also makes a
        // declared count of 2 run out of headers.
        in.samples = {ramp_sample(20, 1)};
        r.change(in);
        x.instruments = {in};
        EXPECT_EQ(loaded(x).result, r.result) << r.what;
    }
    // Sample numbers run on across instruments: 5 x 255 would pass the
    // module's 1024 samples.
    module many;
    imf_fixture::instrument full;
    // Samples without data still take a number, so they are enough to reach the limit.
    full.samples.resize(255);
    many.instruments.assign(5, full);
    EXPECT_LT(loaded(many).result, 0);
    many.instruments.resize(4);
    loaded four(many);
    ASSERT_EQ(four.result, 0);
    EXPECT_EQ(four.mod().num_samples, 1020);
    // The last number follows from the three instruments before it: 3 x 255 + 254 = 1019.
    EXPECT_EQ(four.mod().instruments[3].subs[254].sample, 1019);
}

TEST(ImfLoader, PlaysToItsEnd) {
    module x;
    // 0xA0 is a note with one effect on channel 0, and 0xE0 in the second pattern is a note with
    // both effects.
    x.patterns = {rows_after({0xA0, 0x40, 1, 13, 0x02, 0x21, 0x44, 1}),
                  rows_after({0xE0, 0x42, 1, 3, 0x10, 5, 0x44}, 32)};
    x.orders = {0, 1, 0};
    imf_fixture::instrument in;
    in.keys.assign(108, 0);
    in.envelope = {{0, 64}, {20, 40}, {60, 0}};
    in.envelope_flags = 1;
    imf_fixture::sample s = ramp_sample(500, 3);
    // The loop lets the sample sound beyond its 500 bytes.
    s.flags = 1;
    s.loop_start = 100;
    s.loop_end = 500;
    in.samples = {s};
    x.instruments = {in};
    played_module p = play_through(imf_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_STREQ(p.type, "Imago Orpheus 1.0 IMF");
    EXPECT_TRUE(p.ended);
    // Rendering and the time scan may stop up to one tick apart.
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    // 160 rows of 6 ticks at 20 ms each make 19200 ms; the margin is one tick.
    EXPECT_NEAR(p.scanned_ms, (64 + 32 + 64) * 6 * 20.0, 20);
}

TEST(ImfLoader, DamagedFilesFailCleanly) {
    module x;
    x.patterns = {rows_after({0xA0, 0x40, 1, 13, 0x02}), rows_after({0x20, 0x42, 1}, 16)};
    imf_fixture::instrument in;
    in.envelope = {{0, 64}, {20, 40}};
    in.samples = {ramp_sample(60, 3), ramp_sample(40, 5)};
    x.instruments = {in, in};
    std::vector<uint8_t> file = imf_fixture::write(x);
    for (size_t cut = 0; cut < file.size(); cut += 5) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(imf_loader, part, 0);
        // The subtracted sizes are the whole second instrument: its 384-byte header, then two
        // samples with 64-byte headers and 60 and 40 bytes of data. A cut before it has to fail
        // the load. For a later cut the result is left open, and the load only has to return.
        if (cut < file.size() - 40 - 64 - 60 - 64 - 384) {
            EXPECT_LT(l.result, 0) << cut;
        }
    }
}

} // namespace
