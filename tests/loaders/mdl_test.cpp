// SPDX-License-Identifier: MIT
// Digitrakker loader: recognition and title, the header, the track code and
// its effect columns, multi-sample instruments with envelopes (1.x) and the
// plain instruments of 0.x files, renumbering, packed samples of both
// widths, the chunk-order and hostile cases, damaged files and playback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/loader_harness.h"
#include "fixtures/mdl_writer.h"
#include "loaders/registry.h"
#include "core/effect_codes.h"
#include "qel.h"

// Tests describe a module as plain data, turn it into file bytes with write(), load those bytes
// and compare the record with values worked out by hand. Track content is put together from the
// command helpers code(), put(), skip(), repeat() and copy(), then read back through trk() by
// track number or through event() by pattern, row and channel. The chunks list of a description
// decides which chunks are written and in what order, which is how the order rules are tried.
// full_module() supplies the song for the damage and playback tests. Checks on a module come after
// its load result was 0.
extern const loader_entry mdl_loader;

namespace {

using mdl_fixture::bytes;
using mdl_fixture::code;
using mdl_fixture::copy;
using mdl_fixture::event;
using mdl_fixture::module;
using mdl_fixture::put;
using mdl_fixture::repeat;
using mdl_fixture::skip;
using mdl_fixture::sub;
using mdl_fixture::write;
using fx_sample = mdl_fixture::sample;
using fx_pattern = mdl_fixture::pattern;
using fx_instrument = mdl_fixture::instrument;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0) : loaded_with(mdl_loader, write(x), start) {}
    explicit loaded(const bytes &file) : loaded_with(mdl_loader, file, 0) {}
    // Reads a track directly, without going through a pattern. Tracks from the file count from 1,
    // because track 0 is the empty one that the loader adds.
    const track &trk(int t) const { return *mod().tracks[t]; }
};

// Gives the verdict of recognition alone, 0 for accepted and negative for refused, and closes the
// handle before returning. A null title asks for the verdict only.
int test_file(const bytes &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int result = mdl_loader.test(h, title, 0);
    handle_close(h);
    return result;
}

// Values wrap modulo 256, so a long ramp is a sawtooth: with step 7, entry 37 is 259 - 256 = 3.
bytes ramp(size_t n, int step) {
    bytes v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * step);
    return v;
}

// The number is the one instruments refer to, and it need not match the sample's position in the
// file.
fx_sample plain(int number, size_t n) {
    fx_sample s;
    s.number = number;
    s.pcm = ramp(n, 3);
    return s;
}

TEST(Digitrakker, TestAcceptsTheTagAndReadsTheTitle) {
    module x;
    x.title = "Song\x03 title";
    bytes file = write(x);
    char title[64] = {};
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "Song. title");
    EXPECT_EQ(test_file(file, nullptr), 0);
    // A file whose first chunk is not "IN" has no title.
    x.chunks = {"XX", "IN", "PA", "TR", "II", "IS", "SA"};
    // The filler shows that the call writes the empty title itself.
    std::memset(title, 'z', sizeof title);
    EXPECT_EQ(test_file(write(x), title), 0);
    EXPECT_STREQ(title, "");
    // The tag is complete, but a file that ends right after it is still refused.
    EXPECT_LT(test_file(bytes{'D', 'M', 'D', 'L'}, nullptr), 0);
    // Works on the bytes accepted above, so the changed letter of the tag is the one cause of the
    // refusal.
    file[3] = 'M';
    EXPECT_LT(test_file(file, title), 0);
}

TEST(Digitrakker, HeaderAndSettings) {
    module x;
    x.version = 0x11;
    x.speed = 5;
    x.bpm = 140;
    x.restart = 1;
    x.orders = {0, 0, 0};
    // The low seven bits of a channel byte are its pan and are doubled on loading: 0x10 becomes
    // 0x20 and 0x7F becomes 0xFE.
    x.channels.assign(32, 0x10);
    x.channels[31] = 0x7F; // every byte has bit 7 clear: 32 channels
    // Every channel uses track 0, so this pattern needs nothing from the track chunk.
    x.patterns = {fx_pattern{64, std::vector<int>(32, 0)}};
    loaded l(x, 21);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Digitrakker MDL 1.1");
    EXPECT_STREQ(mod.name, "digitrakker song");
    EXPECT_EQ(mod.num_channels, 32);
    EXPECT_EQ(mod.channels[0].pan, 0x20);
    EXPECT_EQ(mod.channels[31].pan, 0xFE);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.restart, 1);
    EXPECT_EQ(mod.initial_speed, 5);
    EXPECT_EQ(mod.initial_bpm, 140);
    EXPECT_EQ(l.m->volume_base, 255);
    EXPECT_EQ(l.m->c4_rate, 8363);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_FT2);
    EXPECT_EQ(l.m->quirks, QF_FINE_SLIDE_PARAMS | QF_KEYOFF_RULES_ALT | QF_DELAY_RETRIGGERS);
    // The two nibbles of the version are printed as decimal numbers, so 0x0A reads 0.10 and 0x11
    // reads 1.1.
    x.version = 0x0A;
    x.instruments.clear();
    loaded old(x);
    ASSERT_EQ(old.result, 0);
    EXPECT_STREQ(old.mod().type, "Digitrakker MDL 0.10");
}

// The four commands, the rows a track keeps, notes and both effect columns.
TEST(Digitrakker, TrackCode) {
    module x;
    // The first track runs as follows: the repeat fills rows 0 and 1, the event is row 2, the skip
    // covers 3 to 5, the second repeat 6 and 7, the copy is row 8, and the last three events are
    // rows 9 to 11.
    x.tracks = {
        code({repeat(2), put({0, -1, 9}), skip(3), repeat(2), copy(2), put({255, 2}), put({109}),
              put({110})}),
        code({skip(64), skip(6), put({10})}),           // row 70: 128 rows
        code({skip(64), skip(64), skip(1), put({10})}), // row 129: 256 rows
        code({skip(64)}),                               // exactly 64 rows
        {},                                             // no bytes: 64 empty rows
    };
    x.patterns = {fx_pattern{64, {1, 2, 3, 4}}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    // Five tracks come from the file and one is the empty track 0.
    ASSERT_EQ(l.mod().num_tracks, 6);
    const track &t = l.trk(1);
    EXPECT_EQ(t.rows, 64);
    EXPECT_EQ(t.events[0].note, 0); // a repeat on row 0 repeats an empty event
    EXPECT_EQ(t.events[1].note, 0);
    // Stored notes start at 0 and move up by 12, so 0 becomes 12 and the note 109 below becomes
    // 121, the highest that is kept.
    EXPECT_EQ(t.events[2].note, 12);
    EXPECT_EQ(t.events[2].volume, 9);
    for (int row : {3, 4, 5}) EXPECT_EQ(t.events[row].note, 0) << row;
    for (int row : {6, 7}) EXPECT_EQ(t.events[row].note, 0) << row; // repeats empty row 5
    EXPECT_EQ(t.events[8].note, 12);                                // copy of row 2
    EXPECT_EQ(t.events[8].volume, 9);
    // The stored note 255 is a key-off and is not subject to the shift by 12; the instrument
    // beside it is kept.
    EXPECT_EQ(t.events[9].note, NOTE_KEY_OFF);
    EXPECT_EQ(t.events[9].instrument, 2);
    EXPECT_EQ(t.events[10].note, 121);
    EXPECT_EQ(t.events[11].note, 0); // 110 + 12 is past the keyboard
    // The empty track has the full 256 rows, so it can serve a pattern of any length.
    EXPECT_EQ(l.trk(0).rows, 256);
    // A track keeps 64, 128 or 256 rows, whichever first covers its last used row: 70 needs 128,
    // and 129 needs 256.
    EXPECT_EQ(l.trk(2).rows, 128);
    EXPECT_EQ(l.trk(2).events[70].note, 22);
    EXPECT_EQ(l.trk(3).rows, 256);
    EXPECT_EQ(l.trk(3).events[129].note, 22);
    EXPECT_EQ(l.trk(4).rows, 64);
    EXPECT_EQ(l.trk(5).rows, 64);
}

TEST(Digitrakker, EffectColumns) {
    struct row {
        // Codes 1 to 6 mean different things in the two columns, while the codes from 7 on that
        // are tried in both give the same result.
        int column, code, param;
        // For code 14 the high nibble of the parameter chooses: 0x15 is a pan slide of 0x50, 0x2A
        // one of 0x0A, 0x45 passes through as an extended effect, and 0x03, 0x31 and 0x82 give
        // nothing.
        int type, out;
    } rows[] = {
        {1, 0, 0x33, 0, 0},
        {1, 1, 0x12, EFFECT_PITCH_SLIDE_UP, 0x12},
        {1, 2, 0x12, EFFECT_PITCH_SLIDE_DOWN, 0x12},
        {1, 3, 0x12, EFFECT_TONE_PORTAMENTO, 0x12},
        {1, 4, 0x12, EFFECT_VIBRATO, 0x12},
        {1, 5, 0x37, EFFECT_ARPEGGIO, 0x37},
        {1, 6, 0x12, 0, 0},
        {2, 0, 0x33, 0, 0},
        {2, 1, 0x04, EFFECT_VOLUME_SLIDE_UP, 0x04},
        {2, 2, 0x04, EFFECT_VOLUME_SLIDE_DOWN, 0x04},
        {2, 3, 0x21, EFFECT_MULTI_RETRIGGER, 0x21},
        {2, 4, 0x21, EFFECT_TREMOLO, 0x21},
        {2, 5, 0x21, EFFECT_TREMOR, 0x21},
        {2, 6, 0x21, 0, 0},
        {1, 7, 0x80, EFFECT_SET_TEMPO, 0x80},
        {2, 7, 0x80, EFFECT_SET_TEMPO, 0x80},
        {1, 8, 0x10, 0, 0},
        {2, 9, 0x10, 0, 0},
        {1, 10, 0x10, 0, 0},
        {1, 11, 0x02, EFFECT_ORDER_JUMP, 0x02},
        {2, 12, 0x30, EFFECT_SET_VOLUME, 0x30},
        {1, 13, 0x05, EFFECT_PATTERN_BREAK, 0x05},
        {1, 14, 0x15, EFFECT_PAN_SLIDE, 0x50},
        {2, 14, 0x2A, EFFECT_PAN_SLIDE, 0x0A},
        {1, 14, 0x03, 0, 0},
        {1, 14, 0x31, 0, 0},
        {2, 14, 0x82, 0, 0},
        {1, 14, 0x45, EFFECT_EXTENDED, 0x45},
        {2, 14, 0x7F, EFFECT_EXTENDED, 0x7F},
        {1, 14, 0x93, EFFECT_EXTENDED, 0x93},
        {1, 15, 0x06, EFFECT_SET_SPEED, 0x06},
        {2, 15, 0x06, EFFECT_SET_SPEED, 0x06},
    };
    module x;
    // All entries go into one track, one event per row, so table entry i is read back from row i.
    bytes track;
    for (const row &r : rows) {
        // A fresh event for each entry leaves the other column unset, which the last check of the
        // loop relies on.
        event e;
        (r.column == 1 ? e.fx1 : e.fx2) = r.code;
        (r.column == 1 ? e.param1 : e.param2) = r.param;
        bytes b = put(e);
        track.insert(track.end(), b.begin(), b.end());
    }
    x.tracks = {track};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    for (size_t i = 0; i < std::size(rows); i++) {
        const note_event &e = l.trk(1).events[i];
        const row &r = rows[i];
        int type = r.column == 1 ? e.fx_type : e.fx2_type;
        int param = r.column == 1 ? e.fx_param : e.fx2_param;
        EXPECT_EQ(type, r.type) << "column " << r.column << " code " << r.code;
        EXPECT_EQ(param, r.out) << "column " << r.column << " code " << r.code;
        // The column that was not filled must stay empty, which catches an effect stored in the
        // wrong one.
        EXPECT_EQ(r.column == 1 ? e.fx2_type : e.fx_type, 0);
    }
}

// Version 1.1: instruments over key ranges, stored numbers renumbered,
// envelopes, and samples plain and packed in both widths.
TEST(Digitrakker, MultiSampleInstrumentsOfVersionOne) {
    module x;
    bytes pcm8 = ramp(300, 7);
    bytes pcm16(2 * 200);
    // A fixed seed gives the same bytes on every run. Noise makes the packed code cover large and
    // small steps alike.
    std::mt19937 rng(9);
    for (uint8_t &b : pcm16) b = static_cast<uint8_t>(rng());
    fx_sample a = plain(7, 100);
    // Twice the base rate of 8363 is one octave, so the sub-instrument using this sample gets a
    // transpose of 12.
    a.rate = 2 * 8363;
    a.loop_start = 10;
    a.loop_length = 50;
    a.bidi = true;
    fx_sample b;
    b.number = 3;
    // 12 x log2(10000 / 8363) is about 3.095 semitones: transpose 3, and the rest, 0.095 x 128, is
    // a finetune of 12.
    b.rate = 10000;
    b.pcm = pcm8;
    b.packing = 1;
    fx_sample c;
    c.number = 9;
    // A rate of 0 has no logarithm, and the loader is expected to answer with a transpose of 0.
    c.rate = 0;
    c.pcm = pcm16;
    c.sixteen_bit = true;
    c.packing = 2;
    c.loop_start = 20;
    c.loop_length = 100; // bytes: frames 10 to 60
    fx_sample d = plain(4, 40);
    d.sixteen_bit = true;
    // The stored numbers 7, 3, 9 and 4 become the indices 0, 1, 2 and 3, so a number used as an
    // index by mistake shows up at once.
    x.samples = {a, b, c, d};

    fx_instrument one;
    one.number = 5;
    one.name = "lead\x01\xE9";
    sub s0;
    s0.sample = 3;
    s0.last_note = 23; // keys 0..35
    s0.volume = 48;
    // Bit 7 turns the envelope on, bit 6 makes the stored volume count, and the low bits are the
    // number of the envelope.
    s0.volume_env = 0x80 | 0x40 | 2;
    s0.pan = 200; // x2 clamps to 255
    s0.pan_env = 0x80 | 0x40 | 1;
    s0.pitch_env = 0x80 | 4;
    // The fadeout and the envelopes of the whole instrument are taken from this first
    // sub-instrument.
    s0.fadeout = 0x1234;
    s0.vibrato_rate = 3;
    s0.vibrato_depth = 5;
    s0.vibrato_sweep = 7;
    s0.vibrato_wave = 2;
    sub s1;
    s1.sample = 7;
    s1.last_note = 47;     // keys 36..59
    s1.volume_env = 0x00;  // bit 6 clear: volume 255
    s1.pan_env = 0x80 | 3; // bit 6 clear: pan 128; number ignored (not the first)
    sub s2;
    s2.sample = 77; // no such sample: the number stays
    // 120 + 12 lies past the last key, so the range has to stop at key 120 and not write beyond
    // the key map.
    s2.last_note = 120;
    one.subs = {s0, s1, s2};
    fx_instrument two;
    two.number = 2;
    two.subs = {sub{}};
    two.subs[0].sample = 9;
    x.instruments = {one, two};
    // Each x is a distance from the point before: the first lands on 0, the next on 0 + 4 = 4, the
    // third on 4 + 3 = 7, and an x of 0 ends the list. The low nibble of the next byte is sustain
    // point 1, and 0x52 holds loop start 2 and loop end 5.
    x.envelopes[0] = {{2, {{1, 10}, {4, 60}, {3, 20}, {0, 0}}, 0x10 | 0x20 | 1, 0x52},
                      {2, {{9, 9}}, 0, 0}}; // a second record of number 2 is not used
    x.envelopes[1] = {{9, {{1, 1}}, 0, 0}}; // pan envelope 1 has no record
    // The stored instruments are 5 and 2, so the four events try a first, a second, an unknown and
    // an absent number.
    x.tracks = {code({put({49, 5, -1}), put({49, 2, -1}), put({49, 8, -1}), put({49, 0, 3})})};
    // Tracks come before the instruments they name, instruments before their samples, and one
    // envelope chunk at the very end. The references can therefore be resolved only after every
    // chunk has been read.
    x.chunks = {"IN", "VE", "PA", "TR", "II", "IS", "SA", "PE"};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    ASSERT_EQ(mod.num_instruments, 2);
    ASSERT_EQ(mod.num_samples, 4);

    // Tracks name instruments by stored number.
    EXPECT_EQ(l.trk(1).events[0].instrument, 1);
    EXPECT_EQ(l.trk(1).events[1].instrument, 2);
    EXPECT_EQ(l.trk(1).events[2].instrument, 8); // no instrument 8: kept
    EXPECT_EQ(l.trk(1).events[3].instrument, 0);

    const instrument &ins = mod.instruments[0];
    EXPECT_STREQ(ins.name, "lead");
    EXPECT_EQ(ins.num_subs, 3);
    EXPECT_EQ(ins.fadeout, 0x1234);
    EXPECT_EQ(ins.key_map[0].sub, 0);
    EXPECT_EQ(ins.key_map[35].sub, 0);
    EXPECT_EQ(ins.key_map[36].sub, 1);
    EXPECT_EQ(ins.key_map[59].sub, 1);
    EXPECT_EQ(ins.key_map[60].sub, 2);
    // The third range starts after stored note 47, at key 47 + 12 + 1 = 60, and reaches the last
    // key.
    EXPECT_EQ(ins.key_map[120].sub, 2);
    const sub_instrument &u0 = ins.subs[0], &u1 = ins.subs[1], &u2 = ins.subs[2];
    EXPECT_EQ(u0.sample, 1);
    EXPECT_EQ(u0.transpose, 3);
    EXPECT_EQ(u0.finetune, 12);
    EXPECT_EQ(u0.volume, 48);
    EXPECT_EQ(u0.pan, 255);
    EXPECT_EQ(u0.vibrato_rate, 3);
    // The stored depth is doubled, 5 to 10, while rate, sweep and waveform are taken as they are.
    EXPECT_EQ(u0.vibrato_depth, 10);
    EXPECT_EQ(u0.vibrato_sweep, 7);
    EXPECT_EQ(u0.vibrato_wave, 2);
    EXPECT_EQ(u1.sample, 0);
    EXPECT_EQ(u1.transpose, 12);
    EXPECT_EQ(u1.finetune, 0);
    EXPECT_EQ(u1.volume, 255);
    EXPECT_EQ(u1.pan, 128);
    // Number 77 is no valid index among four samples, so whoever uses this field has to check its
    // range.
    EXPECT_EQ(u2.sample, 77);
    EXPECT_EQ(mod.instruments[1].subs[0].sample, 2);
    EXPECT_EQ(mod.instruments[1].subs[0].transpose, 0);
    for (int k : {0, 60, 120}) EXPECT_EQ(mod.instruments[1].key_map[k].sub, 0);

    const envelope &ve = ins.volume_envelope;
    EXPECT_EQ(ve.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    ASSERT_EQ(ve.num_points, 3);
    EXPECT_EQ(ve.points[0].x, 0);
    EXPECT_EQ(ve.points[0].y, 10);
    EXPECT_EQ(ve.points[1].x, 4);
    EXPECT_EQ(ve.points[1].y, 60);
    EXPECT_EQ(ve.points[2].x, 7);
    EXPECT_EQ(ve.sustain_start, 1);
    EXPECT_EQ(ve.loop_start, 2);
    // The loop end is kept as stored although the envelope has just three points.
    EXPECT_EQ(ve.loop_end, 5);
    // No record of number 1: on, 15 points at (0, 0).
    EXPECT_EQ(ins.pan_envelope.flags, ENV_ON);
    EXPECT_EQ(ins.pan_envelope.num_points, 15);
    EXPECT_EQ(ins.pan_envelope.points[14].x, 0);
    EXPECT_EQ(ins.pitch_envelope.flags & ENV_ON, ENV_ON);
    // The envelope byte of this instrument does not have bit 7 set, so its envelope stays off.
    EXPECT_EQ(mod.instruments[1].volume_envelope.flags, 0);

    const sample &sa = mod.samples[0];
    EXPECT_EQ(sa.length, 100);
    EXPECT_EQ(sa.loop_start, 10);
    EXPECT_EQ(sa.loop_end, 60);
    EXPECT_TRUE(sa.flags & SAMPLE_BIDI_LOOP);
    EXPECT_STREQ(sa.name, "sample");
    const sample &sb = mod.samples[1];
    ASSERT_EQ(sb.length, 300);
    EXPECT_EQ(std::memcmp(sb.data, pcm8.data(), pcm8.size()), 0);
    const sample &sc = mod.samples[2];
    ASSERT_EQ(sc.length, 200);
    EXPECT_TRUE(sc.flags & SAMPLE_16BIT);
    // Loop positions are stored in bytes and halved for 16-bit data: 20 / 2 = 10, and (20 + 100) /
    // 2 = 60.
    EXPECT_EQ(sc.loop_start, 10);
    EXPECT_EQ(sc.loop_end, 60);
    for (int i = 0; i < 60; i++) { // up to the loop end (the loader may rewrite past it)
        int16_t want = static_cast<int16_t>(pcm16[2 * i] | pcm16[2 * i + 1] << 8);
        ASSERT_EQ(static_cast<const int16_t *>(sc.data)[i], want) << i;
    }
    EXPECT_EQ(mod.samples[3].length, 20); // 40 bytes of 16-bit data
}

// Version 0.x: no "II" handler; "IS" makes an instrument of each sample,
// played over the whole keyboard; patterns have 64 rows and 32 tracks.
TEST(Digitrakker, PlainInstrumentsOfVersionZero) {
    module x;
    x.version = 0x0A;
    x.instruments = {fx_instrument{}}; // an "II" chunk, which this version skips
    fx_sample a = plain(6, 64);
    a.name = "piano\x7F";
    // 16726 is twice 8363, so the instrument made from this sample is transposed by 12.
    a.rate = 16726;
    a.volume = 40;
    fx_sample b = plain(2, 30);
    b.packing = 1;
    x.samples = {a, b};
    // The row count of 0 plays no part in this version, and the channels without a track here fall
    // back to the empty track 0.
    x.patterns = {fx_pattern{0, {1, 1}}};
    // Tracks name samples by their stored numbers, 6 and 2, which become instruments 1 and 2 in
    // file order.
    x.tracks = {code({put({49, 6, -1}), put({49, 2, -1})})};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    ASSERT_EQ(mod.num_instruments, 2);
    ASSERT_EQ(mod.num_samples, 2);
    EXPECT_EQ(mod.patterns[0]->rows, 64);
    EXPECT_EQ(mod.patterns[0]->track_index[0], 1);
    EXPECT_EQ(mod.patterns[0]->track_index[2], 0);
    EXPECT_EQ(l.trk(1).events[0].instrument, 1);
    EXPECT_EQ(l.trk(1).events[1].instrument, 2);
    const instrument &ins = mod.instruments[0];
    EXPECT_STREQ(ins.name, "piano");
    ASSERT_EQ(ins.num_subs, 1);
    EXPECT_EQ(ins.subs[0].sample, 0);
    EXPECT_EQ(ins.subs[0].pan, 128);
    EXPECT_EQ(ins.subs[0].volume, 40);
    EXPECT_EQ(ins.subs[0].transpose, 12);
    for (int k : {0, 60, 120}) EXPECT_EQ(ins.key_map[k].sub, 0);
    // Instruments made from samples have no envelopes.
    EXPECT_EQ(ins.volume_envelope.flags, 0);
    EXPECT_EQ(mod.instruments[1].subs[0].sample, 1);
    ASSERT_EQ(mod.samples[1].length, 30);
    EXPECT_EQ(std::memcmp(mod.samples[1].data, b.pcm.data(), 30), 0);
}

// Each case changes a plain file; it loads with the value shown or fails.
TEST(Digitrakker, EdgeAndHostileCases) {
    // Each entry holds a change to the default module, whether the load should work, and an
    // optional look at the result, left null where there is nothing to read.
    struct row {
        const char *what;
        std::function<void(module &)> change;
        bool loads;
        std::function<void(const loaded &)> check;
    } rows[] = {
        {"256 orders", [](module &x) { x.orders.assign(256, 0); }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().length, 256); }},
        {"257 orders", [](module &x) { x.order_count = 257; }, false, nullptr},
        {"restart 255", [](module &x) { x.restart = 255; }, true, nullptr},
        {"restart 256", [](module &x) { x.restart = 256; }, false, nullptr},
        {"first channel unused", [](module &x) { x.channels[0] = 0x80; }, false, nullptr},
        {"channel 3 unused: 2 channels", [](module &x) { x.channels[2] = 0xC0; }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().num_channels, 2); }},
        {"no IN",
         [](module &x) {
             x.chunks = {"PA", "TR", "II", "IS", "SA"};
         },
         false, nullptr},
        {"IN not first", [](module &x) { x.chunks = {"PA", "IN", "TR", "II", "IS", "SA"}; }, false,
         nullptr},
        {"IN twice", [](module &x) { x.chunks = {"IN", "IN", "PA", "TR", "II", "IS"}; }, false,
         nullptr},
        {"a skipped chunk first",
         [](module &x) {
             // An unknown chunk may stand before "IN", although recognition then finds no title. A
             // known chunk such as "PA" in that place makes the load fail.
             x.chunks = {"XX", "IN", "PA", "TR"};
         },
         true, nullptr},
        {"PA twice",
         [](module &x) {
             x.chunks = {"IN", "PA", "PA", "TR"};
         },
         false, nullptr},
        {"SA before IS", [](module &x) { x.chunks = {"IN", "PA", "TR", "II", "SA", "IS"}; }, false,
         nullptr},
        {"SA before II", [](module &x) { x.chunks = {"IN", "PA", "TR", "IS", "SA", "II"}; }, false,
         nullptr},
        {"TR before PA: names still checked",
         [](module &x) {
             x.chunks = {"IN", "TR", "PA"};
             // Track 2 does not exist, and with "TR" read first the check cannot be tied to the
             // track chunk alone.
             x.patterns[0].tracks = {1, 2, 0, 0};
         },
         false, nullptr},
        {"TR before PA",
         [](module &x) {
             // The default track holds a note of 49, read as 49 + 12 = 61.
             x.chunks = {"IN", "TR", "PA"};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 0).note, 61); }},
        {"a track beyond the tracks",
         [](module &x) {
             x.patterns[0].tracks = {1, 0, 0, 2};
         },
         false, nullptr},
        {"a track beyond the tracks on an unused channel",
         [](module &x) {
             // The fifth entry belongs to a channel that the module does not use, so its number is
             // not checked.
             x.patterns[0].tracks = {1, 0, 0, 0, 9};
         },
         true, nullptr},
        {"no TR: only the empty track",
         [](module &x) {
             x.chunks = {"IN", "PA"};
             x.patterns[0].tracks = {0, 0, 0, 0};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().num_tracks, 1); }},
        {"pattern of 256 rows", [](module &x) { x.patterns[0].rows = 256; }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().patterns[0]->rows, 256); }},
        {"repeat past row 255",
         [](module &x) {
             // The skips use up 3 x 64 + 60 = 252 rows, so five repeats would fill rows 252 to
             // 256, one past the end; the four of the next case stop exactly at 255.
             x.tracks = {code({skip(64), skip(64), skip(64), skip(60), repeat(5)})};
         },
         false, nullptr},
        {"repeat up to row 255",
         [](module &x) {
             x.tracks = {code({skip(64), skip(64), skip(64), skip(60), repeat(4)})};
         },
         true, nullptr},
        {"copy onto itself",
         [](module &x) {
             // The copy sits on row 3 and names row 3, which has nothing to give yet.
             x.tracks = {code({skip(3), copy(3)})};
         },
         false, nullptr},
        {"a command at row 256",
         [](module &x) {
             // The four skips fill all 256 rows, which is allowed in itself; the event after them
             // has no row left.
             x.tracks = {code({skip(64), skip(64), skip(64), skip(64), put({10})})};
         },
         false, nullptr},
        {"an event cut by the track end", [](module &x) { x.tracks = {bytes{0x07}}; }, false,
         nullptr},
        {"packing type 3",
         [](module &x) {
             x.samples = {plain(1, 10)};
             // A packing type must be known and must fit the sample width; the next two cases
             // break the second half of that rule.
             x.samples[0].packing = 3;
         },
         false, nullptr},
        {"8-bit sample with 16-bit packing",
         [](module &x) {
             x.samples = {plain(1, 10)};
             x.samples[0].packing = 2;
         },
         false, nullptr},
        {"16-bit sample with 8-bit packing",
         [](module &x) {
             x.samples = {plain(1, 10)};
             x.samples[0].sixteen_bit = true;
             x.samples[0].packing = 1;
         },
         false, nullptr},
        {"a packed sample of no frames: empty",
         [](module &x) {
             x.samples = {plain(1, 0)};
             // With no frames to decode, the sample stays without data and the load goes on.
             x.samples[0].packing = 1;
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().samples[0].data, nullptr); }},
        {"packed size 0",
         [](module &x) {
             x.samples = {plain(1, 10)};
             x.samples[0].packing = 1;
             x.samples[0].packed_size = 0;
         },
         false, nullptr},
        {"packed size above 0x80000",
         [](module &x) {
             x.samples = {plain(1, 10)};
             x.samples[0].packing = 1;
             // One byte above the limit, so the size is refused by its value and not for want of
             // data.
             x.samples[0].packed_size = 0x80001;
         },
         false, nullptr},
        {"packed data short",
         [](module &x) {
             x.samples = {plain(1, 100)};
             x.samples[0].packing = 1;
             // Packed code that ends early fails the load, while a plain sample that is too long
             // for its data is merely shortened.
             x.samples[0].cut_packed_code = true;
         },
         false, nullptr},
        {"0x0FFFFFFF frames over 8 packed bytes",
         [](module &x) {
             fx_sample s;
             s.code = bytes(8, 0x5A);
             // The header claims far more frames than eight bytes can hold, so the length, and any
             // memory for it, has to follow from the packed data.
             s.length = 0x0FFFFFFF;
             s.packing = 1;
             x.samples = {s};
         },
         true, [](const loaded &l) { EXPECT_LE(l.mod().samples[0].length, 12); }},
        {"plain sample longer than the data",
         [](module &x) {
             x.samples = {plain(1, 10)};
             x.samples[0].length = 5000;
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().samples[0].length, 10); }},
    };
    // Each case gets its own default module, so no change leaks into the next.
    for (const row &r : rows) {
        module x;
        r.change(x);
        loaded l(x);
        EXPECT_EQ(l.result == 0, r.loads) << r.what;
        // The module is looked at only after a load that worked, and an empty check function is
        // never called.
        if (r.loads && l.result == 0 && r.check) r.check(l);
    }
}

// Puts both packings, a loop, shared tracks, an envelope and key ranges into one song, so that a
// cut or a changed byte can strike each of these readers.
module full_module() {
    module x;
    x.orders = {0, 1};
    // Both patterns are shorter than the 64 rows a track has at least, so playback must stop at
    // the pattern's row count.
    x.patterns = {fx_pattern{32, {1, 2, 0, 0}}, fx_pattern{16, {2, 1, 3, 0}}};
    x.tracks = {code({put({49, 5, 200, 1, 1, 2, 4}), skip(3), repeat(2), copy(0)}),
                code({put({61, 2, -1, 14, 15, 0x15, 3}), put({255})}),
                code({skip(4), put({37, 5, -1, 3, 0, 8, -1})})};
    fx_sample a = plain(1, 400);
    a.loop_start = 100;
    a.loop_length = 300;
    fx_sample b;
    b.number = 2;
    // 600 bytes of 16-bit data make 300 frames.
    b.pcm = ramp(600, 5);
    b.sixteen_bit = true;
    b.packing = 2;
    fx_sample c;
    c.number = 3;
    c.pcm = ramp(200, 9);
    c.packing = 1;
    x.samples = {a, b, c};
    fx_instrument one;
    one.number = 5;
    one.subs = {sub{}, sub{}};
    one.subs[0].sample = 1;
    one.subs[0].last_note = 40;
    // 0xC1 sets bits 7 and 6 and names envelope 1, the record given at the end.
    one.subs[0].volume_env = 0xC1;
    one.subs[1].sample = 3;
    fx_instrument two;
    two.number = 2;
    two.subs[0].sample = 2;
    x.instruments = {one, two};
    x.envelopes[0] = {{1, {{1, 64}, {10, 30}, {10, 0}}, 0, 0}};
    return x;
}

TEST(Digitrakker, TruncatedAndDamagedFilesLoadOrFailCleanly) {
    bytes file = write(full_module());
    // The untouched file has to load, or the loops below would prove little.
    ASSERT_EQ(loaded(file).result, 0);
    // Cut and damaged files may load or fail; what counts is that the loader returns each time.
    for (size_t n = 0; n < file.size(); n += 3) {
        loaded l(bytes(file.begin(), file.begin() + long(n)));
        (void)l.result;
    }
    for (size_t at = 0; at < file.size(); at += 2) {
        bytes damaged = file;
        // The pattern has bits set in both nibbles, so every visited byte changes in its high and
        // its low half.
        damaged[at] ^= 0xA5;
        loaded l(damaged);
        (void)l.result;
    }
}

TEST(Digitrakker, FixturePlaysToItsEndThroughTheLibrary) {
    for (int version : {0x0A, 0x11}) {
        module x = full_module();
        // In the older version the instruments are samples 1, 2 and 3, so instrument 2 of the
        // tracks is found while 5 names none; the song has to play to its end all the same.
        x.version = version;
        bytes file = write(x);
        qel_test_info info{};
        ASSERT_EQ(qel_test_module_from_memory(file.data(), long(file.size()), &info), 0);
        EXPECT_STREQ(info.type, "Digitrakker");
        EXPECT_STREQ(info.name, "digitrakker song");
        qel_context ctx = qel_create_context();
        ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0) << version;
        ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
        // Starts at zero, so that a run without frames fails the checks on the count and the loop.
        qel_frame_info_record fi{};
        int frames = 0;
        // Ends at the first reported loop, at an error from the player, or after 5000 frames for a
        // song that never loops.
        while (frames < 5000 && qel_play_frame(ctx) == 0) {
            qel_get_frame_info(ctx, &fi);
            frames++;
            if (fi.loop_count > 0) break;
        }
        // More than ten frames rules out a song that loops at once without having played its rows.
        EXPECT_GT(frames, 10);
        EXPECT_GT(fi.loop_count, 0);
        qel_end_player(ctx);
        qel_free_context(ctx);
    }
}

} // namespace
