// SPDX-License-Identifier: MIT
// MED and OctaMED loaders: MMD0..MMD3 headers, tempo modes, the expansion
// data, block decoding with the command translation, the four instrument
// kinds with their extras, key folds, and refused or damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/med_extras.h"
#include "fixtures/med_writer.h"
#include "loaders/med_common.h"
#include "loaders/registry.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"
#include "qel.h"

// Builds module files in memory from fixture descriptions, loads them and compares the resulting
// model with hand-worked values. Most tests fill in a fixture, serialise it with write_mmd or
// write_old and pass the bytes to `loaded`, which probes and loads them in its constructor and
// frees the module in its destructor. The two translation tests call the command functions
// directly, and the registry test uses the public library calls up to playback. Tests share no
// module, so they can run in any order. A test has to assert `result` before it reads patterns,
// samples or extras, because a refused load gives no ground to expect them.
extern const loader_entry mmd01_loader;
extern const loader_entry mmd23_loader;
extern const loader_entry med2_loader;
extern const loader_entry med3_loader;
extern const loader_entry med4_loader;

namespace {

namespace mf = med_fixture;

// Owns one loaded module for the length of a scope. The load runs even when the probe refused the
// file, so `tested` and `result` can be checked independently of each other.
struct loaded {
    std::unique_ptr<loaded_module> m = std::make_unique<loaded_module>();
    int result;
    char title[64] = {};
    int tested;
    explicit loaded(const std::vector<uint8_t> &file, const loader_entry *with = nullptr) {
        // The record is zeroed first, then given its pan setting, then initialised. Moving the
        // memset any later would wipe what the other two steps set up.
        std::memset(static_cast<void *>(m.get()), 0, sizeof *m);
        m->default_pan = 100;
        module_init(*m);
        data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
        // Without an explicit loader the fourth byte of the file decides: '2' and above goes to
        // the MMD2/MMD3 loader, anything lower to the MMD0/MMD1 one. The size check keeps files of
        // three bytes or fewer from being indexed past their end. The older MED formats have to
        // name their loader.
        const loader_entry &l = with                                ? *with
                                : file.size() > 3 && file[3] >= '2' ? mmd23_loader
                                                                    : mmd01_loader;
        // Probe and load share one handle, and both are given start offset 0.
        tested = l.test(h, title, 0);
        result = l.load(*m, h, 0);
        handle_close(h);
    }
    ~loaded() { module_free(*m); }
    module_record &mod() { return m->mod; }
    // Follows the model's indirection: the pattern names a track for each channel, and the track
    // holds the rows. No index is checked, so call it only after a successful load and within the
    // pattern's size.
    const note_event &event(int pattern, int row, int channel) {
        return mod().tracks[mod().patterns[pattern]->track_index[channel]]->events[row];
    }
    // The cast is unchecked, so it is valid only after a MED loader has attached its extras.
    const med_module_extras &extras() { return *static_cast<med_module_extras *>(m->extras); }
};

// Byte i holds i * 3, so a test can tell from a value where in the data it came from: byte 2 is 6
// and byte 5 is 15. From i = 43 the product no longer fits in int8_t and wraps, 129 becoming -127.
mf::instrument sampled(int length = 64) {
    mf::instrument in;
    in.data.assign(static_cast<size_t>(length), 0);
    for (int i = 0; i < length; i++) in.data[static_cast<size_t>(i)] = static_cast<int8_t>(i * 3);
    return in;
}

// Waveform w is 32 + 32 * w bytes long, so three of them measure 32, 64 and 96 and cannot be
// mistaken for one another. The two tables hold different bytes, so swapping them would show.
mf::instrument synth(int waveforms) {
    mf::instrument in;
    in.type = -1;
    for (int w = 0; w < waveforms; w++)
        in.waveforms.push_back(std::vector<int8_t>(32 + 32 * w, 10));
    in.volume_table = {0x20, 0xF2, 0x04, 0xFF};
    in.waveform_table = {0x00, 0x01, 0x02, 0xFF};
    return in;
}

TEST(MedMmd, Mmd0HeaderSongAndExpansion) {
    mf::module m;
    m.song_name = "a song";
    m.annotation = "notes\nhere";
    m.tempo = 33;
    m.speed = 4;
    // The clear flag word is what makes both every-tick quirks at the end of this test true;
    // TempoModes sets 0x20 and expects the volume slide quirk to be off.
    m.flags = 0; // no Soundtracker-style slides
    m.orders = {0, 0};
    m.instruments = {sampled()};
    m.instruments[0].name = "the lead";
    m.track_volumes = {64, 32, 10, 64};
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.tested, 0);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.title, "a song");
    EXPECT_STREQ(l.mod().name, "a song");
    EXPECT_STREQ(l.mod().type, "MED 2.10 MMD0");
    EXPECT_STREQ(l.m->comment, "notes\nhere");
    EXPECT_STREQ(l.mod().instruments[0].name, "the lead");
    EXPECT_EQ(l.mod().initial_bpm, 33);
    EXPECT_EQ(l.mod().initial_speed, 4);
    EXPECT_EQ(l.mod().length, 2);
    EXPECT_EQ(l.mod().num_channels, 4);
    EXPECT_EQ(l.mod().channels[1].volume, 32);
    EXPECT_EQ(l.mod().channels[2].volume, 10);
    EXPECT_EQ(l.m->c4_rate, 8287);
    EXPECT_DOUBLE_EQ(l.m->time_factor, 2.64);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_MED);
    EXPECT_TRUE(l.m->quirks & QF_VOLSLIDE_EVERY_TICK);
    EXPECT_TRUE(l.m->quirks & QF_PITCHSLIDE_EVERY_TICK);
}

TEST(MedMmd, TempoModes) {
    // The same tempo byte means different things by mode. With 0x40 set it is looked up, so 3
    // gives 40 bpm, and a value past the table such as 14 gives 26. In BPM mode the low bits of
    // flags2 hold lines per beat less one, so 7 stands for 8, and the time factor changes while
    // the bpm stays as written.
    struct tempo_case {
        int flags, flags2, tempo;
        int bpm;
        double time_factor;
    } cases[] = {
        {0x20, 0, 125, 125, 2.64},
        {0x20 | 0x40, 0, 3, 40, 2.64},   // 8-channel mode
        {0x20 | 0x40, 0, 14, 26, 2.64},  // past the table
        {0x20, 0x20 | 7, 120, 120, 5.0}, // BPM mode, 8 lines per beat
    };
    for (const tempo_case &c : cases) {
        mf::module m;
        m.flags = c.flags;
        m.flags2 = c.flags2;
        m.tempo = c.tempo;
        loaded l(mf::write_mmd(m));
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.mod().initial_bpm, c.bpm) << c.tempo;
        EXPECT_DOUBLE_EQ(l.m->time_factor, c.time_factor) << c.tempo;
        EXPECT_FALSE(l.m->quirks & QF_VOLSLIDE_EVERY_TICK);
    }
}

TEST(MedMmd, Mmd0EventsAndHold) {
    mf::module m;
    m.instruments = {sampled(), sampled()};
    mf::block &b = m.blocks[0];
    uint8_t e[3];
    // MMD0 notes land an octave up in the model: 1 is read as 13.
    mf::mmd0_event(e, 1, 2, 0x0C, 0x20); // note C-1, instrument 2, set volume
    b.set(0, 0, e[0], e[1], e[2]);
    // An instrument number with no note must not start a note. The loader marks it in the second
    // effect slot, which leaves the first free for the row's own command; the row above, which has
    // a note, gets no such mark.
    mf::mmd0_event(e, 0, 2, 0, 0); // instrument without note
    b.set(1, 0, e[0], e[1], e[2]);
    // 49 is 0x31, so it needs bits 4 and 5, which do not fit in the low four bits of the number.
    // Command 0x0F with 0xFF is turned into a note value, and the effect slot is expected to be
    // empty afterwards.
    mf::mmd0_event(e, 0, 49, 0x0F, 0xFF); // instrument 49 (bits 4 and 5), note cut
    b.set(2, 1, e[0], e[1], e[2]);
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 13);
    EXPECT_EQ(l.event(0, 0, 0).instrument, 2);
    EXPECT_EQ(l.event(0, 0, 0).fx_type, 0x0C);
    EXPECT_EQ(l.event(0, 0, 0).fx2_type, 0);
    EXPECT_EQ(l.event(0, 1, 0).note, 0);
    EXPECT_EQ(l.event(0, 1, 0).fx2_type, EFFECT_MED_HOLD);
    EXPECT_EQ(l.event(0, 2, 1).instrument, 49);
    EXPECT_EQ(l.event(0, 2, 1).note, NOTE_CUT);
    EXPECT_EQ(l.event(0, 2, 1).fx_type, 0);
}

TEST(MedMmd, CommandTranslation) {
    // Each row gives a command and parameter, the eight-channel flag, and the effect expected.
    // Signed parameters are worth tracing: finetune 0xFF is -1, giving 128 - 16 = 0x70; pan 0x04
    // gives 128 + 4 * 8 = 160, while 0x10 would reach 256 and is held at 255. Command 0x16 caps
    // 0x20 at the 15 its nibble can hold, hence 0x6F. For 0x1F, a high nibble of 3 gives 0xD3 and
    // a low nibble of 4 gives 0x94. A command with no counterpart clears both type and parameter.
    struct command_case {
        int k, p;
        bool eight;
        int type, param;
    } cases[] = {
        {0x01, 0x05, false, 0x01, 0x05},
        {0x04, 0x37, false, EFFECT_DEEP_VIBRATO, 0x37},
        {0x09, 0x03, false, EFFECT_SET_SPEED_OR_TEMPO, 3},
        {0x09, 0x21, false, 0, 0},
        {0x0D, 0x40, false, EFFECT_VOLUME_SLIDE, 0x40},
        {0x0F, 0x00, false, EFFECT_PATTERN_BREAK, 0},
        {0x0F, 0x78, false, EFFECT_SET_TEMPO, 0x78},
        {0x0F, 0x05, true, EFFECT_SET_TEMPO, 35},
        {0x0F, 0xF1, false, EFFECT_EXTENDED, 0x93},
        {0x0F, 0xF2, false, EFFECT_EXTENDED, 0xD3},
        {0x0F, 0xF3, false, EFFECT_EXTENDED, 0x92},
        {0x0F, 0xF8, false, 0, 0},
        {0x11, 0x02, false, EFFECT_FINE_PITCH_SLIDE_UP, 2},
        {0x14, 0x44, false, EFFECT_VIBRATO, 0x44},
        {0x15, 0xFF, false, EFFECT_SET_FINETUNE, 0x70},
        {0x16, 0x20, false, EFFECT_EXTENDED, 0x6F},
        {0x18, 0x03, false, EFFECT_EXTENDED, 0xC3},
        {0x19, 0x10, false, EFFECT_SAMPLE_OFFSET, 0x10},
        {0x1D, 0x10, false, EFFECT_PATTERN_BREAK, 0x10},
        {0x1E, 0x02, false, EFFECT_PATTERN_DELAY, 2},
        {0x1F, 0x30, false, EFFECT_EXTENDED, 0xD3},
        {0x1F, 0x04, false, EFFECT_EXTENDED, 0x94},
        {0x2E, 0x10, false, EFFECT_SET_PAN, 255},
        {0x2E, 0xF0, false, EFFECT_SET_PAN, 0},
        {0x2E, 0x04, false, EFFECT_SET_PAN, 160},
        {0x08, 0x12, false, 0, 0},
        {0x30, 0x12, false, 0, 0},
    };
    for (const command_case &c : cases) {
        // A fresh zeroed event for each case, since the translation works in place and would
        // otherwise start from the last result.
        note_event ev{};
        ev.fx_type = static_cast<uint8_t>(c.k);
        ev.fx_param = static_cast<uint8_t>(c.p);
        med_translate_command(ev, c.eight);
        EXPECT_EQ(ev.fx_type, c.type) << std::hex << c.k << " " << c.p;
        EXPECT_EQ(ev.fx_param, c.param) << std::hex << c.k << " " << c.p;
    }
}

TEST(MedMmd, OldCommandTranslation) {
    // The older formats differ from the table above. Volume is written in decimal digits, so 0x25
    // means 25. Tempo scales by 125 / 33, so 0x21 (33) gives 125 and 0xF0 (240) would give 909.
    // Parameter 0xFF leaves no effect and puts 1 in the event's volume field instead.
    struct command_case {
        int k, p, type, param, volume;
    } cases[] = {
        {0x0C, 0x25, 0x0C, 25, 0},
        {0x0F, 0x05, 0x0F, 5, 0},
        {0x0F, 0x21, EFFECT_SET_TEMPO, 125, 0},
        {0x0F, 0xF0, EFFECT_SET_TEMPO, 255, 0}, // 909 capped
        {0x0F, 0xF2, EFFECT_EXTENDED, 0xC3, 0},
        {0x0F, 0xFF, 0, 0, 1},
        {0x07, 0x11, 0, 0, 0},
    };
    for (const command_case &c : cases) {
        note_event ev{};
        ev.fx_type = static_cast<uint8_t>(c.k);
        ev.fx_param = static_cast<uint8_t>(c.p);
        med_old_translate_command(ev);
        EXPECT_EQ(ev.fx_type, c.type) << std::hex << c.k << " " << c.p;
        EXPECT_EQ(ev.fx_param, c.param) << std::hex << c.k << " " << c.p;
        EXPECT_EQ(ev.volume, c.volume);
    }
}

TEST(MedMmd, Mmd1NotesTransposeAndWideBlocks) {
    mf::module m;
    m.version = 1;
    // The song transpose is added to the note along with the usual octave: 30 - 20 + 12 = 22.
    m.play_transpose = -20;
    m.blocks[0].tracks = 6;
    m.blocks[0].lines = 3;
    m.blocks[0].set(0, 5, 30, 1, 0x0C, 0x10);
    // The instrument survives although the note is dropped, so the row is treated as an instrument
    // without a note and gets the hold mark.
    m.blocks[0].set(1, 5, 5, 1, 0, 0); // 5 - 20 + 12 < 1: no note
    m.instruments = {sampled()};
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "OctaMED 4.00 MMD1");
    EXPECT_EQ(l.mod().num_channels, 6);
    EXPECT_EQ(l.mod().patterns[0]->rows, 3);
    EXPECT_EQ(l.event(0, 0, 5).note, 22);
    EXPECT_EQ(l.event(0, 1, 5).note, 0);
    EXPECT_EQ(l.event(0, 1, 5).fx2_type, EFFECT_MED_HOLD);
}

TEST(MedMmd, SampledInstrumentFoldsKeys) {
    mf::module m;
    m.instruments = {sampled(100)};
    // Loop points are stored in words and doubled on loading: start 10 becomes byte 20, and length
    // 20 adds 40 bytes, so the loop ends at 60.
    m.instruments[0].loop_start = 10;
    m.instruments[0].loop_length = 20;
    m.instruments[0].volume = 40;
    m.instruments[0].transpose = -3;
    m.instruments[0].finetune = -2;
    m.instruments[0].hold = 3;
    m.instruments[0].decay = 10;
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    const instrument &in = l.mod().instruments[0];
    ASSERT_EQ(in.num_subs, 1);
    EXPECT_EQ(in.subs[0].volume, 40);
    EXPECT_EQ(in.subs[0].pan, 128);
    // A plain sample starts from a base of 36, here 36 - 3. Finetune is scaled by 16, so -2
    // becomes -32.
    EXPECT_EQ(in.subs[0].transpose, 33);
    EXPECT_EQ(in.subs[0].finetune, -32);
    // Decay is scaled by 16 and taken from 4095, so a larger decay gives a smaller fadeout value.
    EXPECT_EQ(in.fadeout, 4095 - 160);
    const sample &s = l.mod().samples[0];
    EXPECT_EQ(s.length, 100);
    EXPECT_EQ(s.loop_start, 20);
    EXPECT_EQ(s.loop_end, 60);
    EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    EXPECT_EQ(static_cast<const int8_t *>(s.data)[5], 15);
    // Keys are folded into the three octaves from 12 to 47 by whole octaves: key 0 goes up to 12,
    // and key 107 comes down 60 to 47. The cases sit on both sides of the edges at 12 and 48,
    // where an off-by-one would show.
    struct fold {
        int key, transpose;
    } folds[] = {{0, 12}, {11, 12}, {12, 0}, {47, 0}, {48, -12}, {60, -24}, {84, -48}, {107, -60}};
    for (const fold &f : folds) EXPECT_EQ(in.key_map[f.key].transpose, f.transpose) << f.key;
    auto *e = static_cast<const med_instrument_extra *>(in.extra);
    // The tag is asserted before `hold` is read, as the extra is reached through an untyped
    // pointer.
    ASSERT_EQ(extras_tag(e), MED_EXTRAS_TAG);
    EXPECT_EQ(e->hold, 3);
    // A plain sample has no volume table, so its slot stays null and has to be tested before use.
    EXPECT_EQ(l.extras().volume_tables[0], nullptr);
}

TEST(MedMmd, MultiOctaveInstrumentSplitsTheData) {
    mf::module m;
    // 62 is 2 + 4 + 8 + 16 + 32, so five octaves, each twice as long as the one before, use up the
    // data exactly.
    m.instruments = {sampled(62)};
    m.instruments[0].type = 1; // five octaves
    // A loop length of 1 means no loop, which is why the flag is expected to be clear on all five
    // samples.
    m.instruments[0].loop_length = 1;
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.mod().num_samples, 5);
    const instrument &in = l.mod().instruments[0];
    ASSERT_EQ(in.num_subs, 5);
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(l.mod().samples[k].length, 2 << k);
        EXPECT_EQ(in.subs[k].sample, k);
        EXPECT_EQ(in.subs[k].transpose, 24);
        EXPECT_FALSE(l.mod().samples[k].flags & SAMPLE_LOOP);
    }
    // Octave 1 starts after the two bytes of octave 0.
    EXPECT_EQ(static_cast<const int8_t *>(l.mod().samples[1].data)[0], 6);
    // Low keys take the longest sample and high keys the shortest, so the sub index falls from 4
    // to 0 as the key rises, with the transpose making up the octaves between them.
    EXPECT_EQ(in.key_map[0].sub, 4);
    EXPECT_EQ(in.key_map[0].transpose, 24);
    EXPECT_EQ(in.key_map[40].sub, 3);
    EXPECT_EQ(in.key_map[100].sub, 0);
    EXPECT_EQ(in.key_map[100].transpose, -36);
}

TEST(MedMmd, SynthInstrumentLoopsEachWaveform) {
    mf::module m;
    m.version = 1;
    // The plain sample in front takes sample slot 0, so the synth's waveforms must start at slot
    // 1. This catches a loader that mixes up instrument and sample numbers.
    m.instruments = {sampled(), synth(3)};
    m.instruments[1].transpose = 2;
    m.instruments[1].finetune = 3;
    m.instruments[1].volume_speed = 2;
    m.instruments[1].waveform_speed = 5;
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.mod().num_samples, 4);
    const instrument &in = l.mod().instruments[1];
    ASSERT_EQ(in.num_subs, 3);
    for (int w = 0; w < 3; w++) {
        const sample &s = l.mod().samples[in.subs[w].sample];
        EXPECT_EQ(in.subs[w].sample, 1 + w);
        EXPECT_EQ(in.subs[w].volume, 64);
        // Synth waveforms use a base of 12 rather than 36, here 12 + 2, and the finetune of 3 is
        // kept as written instead of being multiplied by 16.
        EXPECT_EQ(in.subs[w].transpose, 14);
        EXPECT_EQ(in.subs[w].finetune, 3);
        EXPECT_EQ(s.length, 32 + 32 * w);
        EXPECT_EQ(s.loop_start, 0);
        // A waveform is a single cycle to be repeated, so its loop has to cover the whole of it.
        EXPECT_EQ(s.loop_end, s.length);
        EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    }
    auto *e = static_cast<const med_instrument_extra *>(in.extra);
    EXPECT_EQ(e->volume_speed, 2);
    EXPECT_EQ(e->waveform_speed, 5);
    ASSERT_NE(l.extras().volume_tables[1], nullptr);
    EXPECT_EQ(l.extras().volume_tables[1][1], 0xF2);
    EXPECT_EQ(l.extras().waveform_tables[1][2], 0x02);
    // The table was written with four bytes; an index far beyond them must read as zero, not as
    // leftover data.
    EXPECT_EQ(l.extras().waveform_tables[1][100], 0);
}

TEST(MedMmd, HybridInstrumentPlaysItsSample) {
    mf::module m;
    m.instruments = {sampled()};
    // Type -2 carries both a sample and synth tables. The single sub-instrument takes its volume,
    // base transpose of 36 and word-based loop (8 words, ending at byte 16) from the sample, yet
    // the waveform table must still be there.
    m.instruments[0].type = -2;
    m.instruments[0].volume = 50;
    m.instruments[0].loop_length = 8;
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    const instrument &in = l.mod().instruments[0];
    ASSERT_EQ(in.num_subs, 1);
    EXPECT_EQ(in.subs[0].volume, 50);
    EXPECT_EQ(in.subs[0].transpose, 36);
    EXPECT_EQ(l.mod().samples[0].length, 64);
    EXPECT_EQ(l.mod().samples[0].loop_end, 16);
    EXPECT_NE(l.extras().waveform_tables[0], nullptr);
}

TEST(MedMmd, Mmd2SequencePansAndLongName) {
    mf::module m;
    m.version = 2;
    m.orders = {0, 1, 0};
    m.blocks.push_back(mf::block{});
    // Pans run from -16 to 16 around the centre and map to 128 + 8 * pan: 4 gives 160, and 16
    // would give 256 and is held at 255.
    m.track_pans = {-16, -128, 4, 16};
    m.track_volumes = {64, 20, 64, 64};
    m.song_name = std::string(100, 'x');
    m.instruments = {sampled()};
    m.instruments[0].default_pitch = 5;
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "OctaMED v5 MMD2");
    // 100 characters are cut to 63, which leaves room for the terminator in a 64-byte buffer such
    // as `title`.
    EXPECT_EQ(std::strlen(l.mod().name), 63u);
    EXPECT_EQ(std::strlen(l.title), 63u);
    ASSERT_EQ(l.mod().length, 3);
    EXPECT_EQ(l.mod().orders[1], 1);
    EXPECT_EQ(l.mod().channels[0].pan, 0);
    EXPECT_EQ(l.mod().channels[1].pan, 0); // far below: clamped, not refused
    EXPECT_EQ(l.mod().channels[2].pan, 160);
    EXPECT_EQ(l.mod().channels[3].pan, 255);
    EXPECT_EQ(l.mod().channels[1].volume, 20);
    // Default pitch 5 shifts the transpose by 5 - 25, so the base of 36 comes down to 16.
    EXPECT_EQ(l.mod().instruments[0].subs[0].transpose, 16);
    m.version = 3;
    loaded l3(mf::write_mmd(m));
    ASSERT_EQ(l3.result, 0);
    EXPECT_STREQ(l3.mod().type, "OctaMED Soundstudio MMD3");
}

TEST(MedMmd, TheTestRefusesASongRecordOutsideTheFile) {
    mf::module m;
    m.instruments = {sampled()};
    std::vector<uint8_t> file = mf::write_mmd(m);
    // The first offset lies inside the file but leaves only 100 bytes, too few for the song
    // record. The second turns negative if it is held in a signed 32-bit integer, so it gets past
    // a bounds check that only looks at the upper end.
    for (uint32_t song : {uint32_t(file.size()) - 100, uint32_t(0x80000000u)}) {
        std::vector<uint8_t> bad = file;
        // The song offset is a big-endian 32-bit value at bytes 8 to 11.
        for (int k = 0; k < 4; k++) bad[8 + k] = static_cast<uint8_t>(song >> (24 - 8 * k));
        loaded l(bad);
        EXPECT_LT(l.tested, 0) << song;
        EXPECT_LT(l.result, 0) << song;
    }
}

TEST(MedMmd, RefusedFiles) {
    // Each change touches one aspect of a fresh fixture, so a failure names the check that let the
    // file through. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct refusal {
        const char *what;
        void (*change)(mf::module &);
    } cases[] = {
        {"block count", [](mf::module &m) { m.block_count = 256; }},
        {"song length", [](mf::module &m) { m.orders.assign(257, 0); }},
        {"waveform count", [](mf::module &m) { m.instruments[0].stored_waveforms = 65; }},
        {"sample limit", [](mf::module &m) { m.instruments[0].stored_waveforms = 300; }},
        {"volume table", [](mf::module &m) { m.instruments[0].volume_table_length = 129; }},
        {"waveform table", [](mf::module &m) { m.instruments[0].waveform_table_length = 200; }},
        {"lines", [](mf::module &m) { m.version = 1, m.blocks[0].lines = 257; }},
        {"tracks",
         [](mf::module &m) { m.version = 1, m.blocks[0].tracks = 65, m.blocks[0].lines = 1; }},
        {"type",
         [](mf::module &m) { m.instruments[0].type = 7, m.instruments[0].data.assign(8, 0); }},
    };
    for (const refusal &c : cases) {
        mf::module m;
        // The base instrument is a synth because several of the changes act on its waveform count
        // and its two tables.
        m.instruments = {synth(2)};
        c.change(m);
        loaded l(mf::write_mmd(m));
        EXPECT_LT(l.result, 0) << c.what;
    }
}

TEST(MedMmd, TruncatedAndDamagedFilesLoadOrFailCleanly) {
    mf::module m;
    m.version = 1;
    m.instruments = {sampled(200), synth(3)};
    m.instruments[1].type = -1;
    m.annotation = "text";
    std::vector<uint8_t> file = mf::write_mmd(m);
    // Either outcome is accepted here, so the result is read and dropped. What the loops exercise
    // is that loading ends and that the destructor can free whatever state the loader left. The
    // shortest cuts, starting at zero bytes, also pass through the loader choice in `loaded`.
    for (size_t n = 0; n < file.size(); n += 7) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
        loaded l(cut);
        (void)l.result;
    }
    for (size_t at = 0; at < file.size(); at += 3) {
        std::vector<uint8_t> damaged = file;
        // Flipping byte 3 turns '1' into 0x94, which `loaded` routes to the MMD2/MMD3 loader, so
        // that loader also gets to see a file that is not its own.
        damaged[at] ^= 0xA5;
        loaded l(damaged);
        (void)l.result;
    }
}

// ---- MED 1.12, 2.00, 2.10 ----

mf::old_module old_song(int version) {
    mf::old_module m;
    m.version = version;
    m.orders = {0, 0};
    // 64 rows of four channels, stored row by row, so the cell for a row and channel is at 4 * row
    // + channel.
    m.blocks[0].resize(64 * 4);
    m.instruments.resize(2);
    m.instruments[0] = {"first", 40, 0, 0, std::vector<int8_t>(100, 7)};
    m.instruments[1] = {"second", 64, 10, 20, std::vector<int8_t>(60, -3)};
    return m;
}

const loader_entry *old_loader(int version) {
    return version == 2 ? &med2_loader : version == 3 ? &med3_loader : &med4_loader;
}

TEST(MedOld, TestsAcceptTheirMagicOnly) {
    for (int v = 2; v <= 4; v++) {
        std::vector<uint8_t> file = mf::write_old(old_song(v));
        // Every file is tried against every loader, each time on a new handle, so that one probe's
        // reading cannot affect the next.
        for (int w = 2; w <= 4; w++) {
            data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
            // The title starts as "x" so that an empty string afterwards proves the probe wrote
            // it.
            char title[64] = "x";
            EXPECT_EQ(old_loader(w)->test(h, title, 0), v == w ? 0 : -1) << v << " " << w;
            if (v == w) {
                EXPECT_STREQ(title, "");
            }
            handle_close(h);
        }
    }
}

TEST(MedOld, Med112BlocksAndInstruments) {
    mf::old_module m = old_song(2);
    // MED 1.12 tempos become speeds as 192 / tempo: 32 gives the initial speed 6, and 48 in the
    // pattern gives 4. A song tempo of 0 has no such quotient and must be refused, as the end of
    // the test checks.
    m.tempo = 32;
    m.flags = 6;
    m.blocks[0][0] = {428, 1, 0x0D, 0x12}; // period 428, instrument 1, volume slide
    // Cell 5 is row 1, channel 1.
    m.blocks[0][5] = {0, 2, 0x0F, 48};     // tempo 48
    loaded l(mf::write_old(m), &med2_loader);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "MED 1.12 MED2");
    EXPECT_EQ(l.mod().initial_speed, 6);
    EXPECT_EQ(l.mod().length, 2);
    EXPECT_TRUE(l.m->quirks & QF_VOLSLIDE_EVERY_TICK);
    EXPECT_EQ(l.mod().num_instruments, 31);
    EXPECT_STREQ(l.mod().instruments[0].name, "first");
    // Only the instrument's name is expected here; it has no sub-instrument and so cannot sound.
    EXPECT_EQ(l.mod().instruments[0].num_subs, 0);
    const note_event &e = l.event(0, 0, 0);
    EXPECT_EQ(e.note, note_of_amiga_period(428));
    EXPECT_EQ(e.instrument, 1);
    EXPECT_EQ(e.fx_type, EFFECT_VOLUME_SLIDE);
    EXPECT_EQ(l.event(0, 1, 1).fx_type, EFFECT_SET_SPEED);
    EXPECT_EQ(l.event(0, 1, 1).fx_param, 4);
    m.tempo = 0;
    loaded refused(mf::write_old(m), &med2_loader);
    EXPECT_LT(refused.result, 0);
}

TEST(MedOld, Med200And210PackedBlocks) {
    for (int v = 3; v <= 4; v++) {
        mf::old_module m = old_song(v);
        m.tempo = 33;
        // The transpose is expected on the sub-instrument and not on the notes: note 1 still reads
        // as 1 + 48 = 49.
        m.play_transpose = 2;
        m.flags = 0x20;
        // The cells are spread over both halves of the 64 rows, so the unpacking is checked before
        // and after row 32. Row 1 is left blank and must come out empty.
        m.blocks[0][0] = {1, 1, 0x0C, 0x25};     // row 0, channel 0
        m.blocks[0][4 * 33 + 3] = {12, 0, 0, 0}; // row 33, channel 3: note only
        m.blocks[0][4 * 40 + 2] = {0, 2, 0, 0};  // row 40: instrument without note
        m.blocks[0][4 * 63 + 1] = {0, 0, 0x0F, 0xF2};
        m.blocks[0][4 * 20 + 1] = {90, 1, 0, 0}; // 90 + 48 lies past 121
        loaded l(mf::write_old(m), old_loader(v));
        ASSERT_EQ(l.result, 0) << v;
        EXPECT_STREQ(l.mod().type, v == 3 ? "MED 2.00 MED3" : "MED 2.10 MED4");
        EXPECT_EQ(l.mod().initial_speed, v == 3 ? 6 : 5);
        EXPECT_EQ(l.mod().initial_bpm, 125);
        EXPECT_EQ(l.event(0, 0, 0).note, v == 3 ? 49 : 49);
        // Instrument 1 in the cell is expected as 2 here, whereas MED 1.12 keeps it at 1.
        EXPECT_EQ(l.event(0, 0, 0).instrument, 2);
        EXPECT_EQ(l.event(0, 0, 0).fx_type, 0x0C);
        EXPECT_EQ(l.event(0, 0, 0).fx_param, 25);
        EXPECT_EQ(l.event(0, 33, 3).note, 60);
        EXPECT_EQ(l.event(0, 40, 2).fx2_type, EFFECT_MED_HOLD);
        EXPECT_EQ(l.event(0, 63, 1).fx_type, EFFECT_EXTENDED);
        EXPECT_EQ(l.event(0, 63, 1).fx_param, v == 3 ? 0xC3 : 0xC3);
        EXPECT_EQ(l.event(0, 20, 1).note, 0);
        EXPECT_EQ(l.event(0, 1, 0).note, 0);
        ASSERT_GE(l.mod().num_instruments, 2);
        ASSERT_EQ(l.mod().num_samples, 2);
        EXPECT_STREQ(l.mod().instruments[1].name, "second");
        ASSERT_EQ(l.mod().instruments[1].num_subs, 1);
        EXPECT_EQ(l.mod().instruments[1].subs[0].transpose, 2);
        EXPECT_EQ(l.mod().samples[1].length, 60);
        EXPECT_EQ(static_cast<const int8_t *>(l.mod().samples[1].data)[0], -3);
        EXPECT_EQ(l.mod().samples[0].length, 100);
    }
}

TEST(MedOld, Med210VersionFromTheMedvChunk) {
    mf::old_module m = old_song(4);
    m.instruments[0].data.assign(3000, 1);
    std::vector<uint8_t> file = mf::write_old(m);
    // A chunk name, a big-endian length of 4, then a payload whose last two bytes are the version,
    // 3 and 20. It goes after everything else in the file, and its version replaces the 2.10 that
    // a MED4 file reports without it.
    const uint8_t medv[] = {'M', 'E', 'D', 'V', 4, 0, 0, 0, 0, 0, 3, 20};
    file.insert(file.end(), medv, medv + sizeof medv);
    loaded l(file, &med4_loader);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "MED 3.20 MED4");
}

TEST(MedOld, TruncatedAndDamagedFilesLoadOrFailCleanly) {
    for (int v = 2; v <= 4; v++) {
        mf::old_module m = old_song(v);
        m.blocks[0][7] = {20, 1, 1, 1};
        std::vector<uint8_t> file = mf::write_old(m);
        for (size_t n = 0; n < file.size(); n += 5) {
            std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
            loaded l(cut, old_loader(v));
            (void)l.result;
        }
        // Damage begins after the four magic bytes, so every damaged file still carries its own
        // signature.
        for (size_t at = 4; at < file.size(); at += 3) {
            std::vector<uint8_t> damaged = file;
            damaged[at] ^= 0xFF;
            loaded l(damaged, old_loader(v));
            (void)l.result;
        }
    }
}

// Every kind of fixture goes through the registry, loads and plays to its end.
TEST(MedFixtures, LoadAndPlayThroughTheLibrary) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (int v = 0; v <= 3; v++) {
        mf::module m;
        m.version = v;
        m.speed = 3;
        m.instruments = {sampled(300), synth(3), sampled(200)};
        m.instruments[2].type = -2;
        m.instruments[0].loop_length = 20;
        uint8_t e[3];
        mf::mmd0_event(e, 13, 1, 0, 0);
        for (int c = 0; c < 3; c++) {
            // MMD0 packs the instrument into the high nibble of the second byte, so the packed
            // note byte is reused and the instrument is put in by hand. Later versions take the
            // fields separately, with the note as 25. Channels 0 to 2 play the sampled, synth and
            // hybrid instruments in turn, four rows apart.
            if (v == 0)
                m.blocks[0].set(4 * c, c, e[0], static_cast<uint8_t>((c + 1) << 4), 0);
            else
                m.blocks[0].set(4 * c, c, 25, static_cast<uint8_t>(c + 1), 0, 0);
        }
        files.push_back({"MMD" + std::to_string(v), mf::write_mmd(m)});
    }
    for (int v = 2; v <= 4; v++) {
        mf::old_module m = old_song(v);
        // MED 1.12 cells hold Amiga periods, while the two later formats hold note numbers.
        m.blocks[0][0] = {v == 2 ? 428 : 13, 1, 0, 0};
        m.blocks[0][9] = {v == 2 ? 320 : 20, 2, 0, 0};
        files.push_back({"MED" + std::to_string(v), mf::write_old(m)});
    }
    // Indexed in step with `files`: four MMD versions, then three MED ones. Adding or reordering a
    // fixture means changing this list too.
    const char *formats[] = {"MED 2.10/OctaMED", "MED 2.10/OctaMED", "OctaMED",      "OctaMED",
                             "MED 1.12 MED2",    "MED 2.00 MED3",    "MED 2.10 MED4"};
    for (size_t i = 0; i < files.size(); i++) {
        const std::vector<uint8_t> &file = files[i].second;
        qel_context ctx = qel_create_context();
        ASSERT_NE(ctx, nullptr);
        qel_test_info info{};
        EXPECT_EQ(qel_test_module_from_memory(file.data(), static_cast<long>(file.size()), &info),
                  0);
        EXPECT_STREQ(info.type, formats[i]) << files[i].first;
        ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0)
            << files[i].first;
        ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
        qel_frame_info_record fi{};
        long frames = 0;
        // The cap on calls makes a song that never loops fail the loop_count check below instead
        // of hanging the test.
        for (int t = 0; t < 10000 && qel_play_frame(ctx) == 0; t++) {
            qel_get_frame_info(ctx, &fi);
            // buffer_size counts bytes, and one stereo 16-bit frame takes four.
            frames += fi.buffer_size / 4;
            if (fi.loop_count > 0) break;
        }
        EXPECT_GT(frames, 0) << files[i].first;
        EXPECT_GT(fi.loop_count, 0) << files[i].first;
        qel_end_player(ctx);
        qel_release_module(ctx);
        qel_free_context(ctx);
    }
}

} // namespace

// An MMD2 song is its section list: the play sequences it names, one after
// another, with sequence commands and unknown sequences passed over; a song
// longer than the model's 256 orders keeps them all in a section flow.
TEST(MedMmd, Mmd2SectionsMakeTheOrderList) {
    mf::module m;
    m.version = 2;
    m.blocks.push_back(mf::block{});
    m.instruments = {sampled()};
    // 0x8001 is a sequence command and section 7 names no sequence, so both add nothing. Sections
    // 1, 0, 1 and 2 then yield 1 1 0, 0 1, 1 1 0 and 0, nine orders in all.
    m.play_sequences = {{0, 1}, {1, 0x8001, 1, 0}, {0}};
    m.sections = {1, 0, 7, 1, 2};
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    const std::vector<int> want = {1, 1, 0, 0, 1, 1, 1, 0, 0};
    ASSERT_EQ(l.mod().length, static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(l.mod().orders[i], want[i]) << i;

    // Three passes over 100 entries make 300 positions, 44 more than the order list can hold.
    m.play_sequences = {std::vector<uint16_t>(100, 1)};
    m.sections = {0, 0, 0};
    loaded cut(mf::write_mmd(m));
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.mod().length, 256);
    EXPECT_EQ(cut.mod().orders[255], 1);
    const med_section_flow *flow = cut.extras().flow;
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->count, 300);
    EXPECT_EQ(flow->orders[255], 255);
    EXPECT_EQ(flow->orders[299], 0); // past the order list: the first order with block 1
}

// A section flow's order list: the song's first positions as written, as
// many as leave room for the blocks only used later, then those blocks once;
// every position names an order playing its block. Positions naming a block
// the song lacks are dropped; a song that fits has no flow.
TEST(MedMmd, Mmd2SectionFlowLayout) {
    mf::module m;
    m.version = 2;
    m.blocks.assign(10, mf::block{});
    m.instruments = {sampled()};
    std::vector<uint16_t> tail;
    for (uint16_t b = 1; b < 10; b++) tail.push_back(b);
    tail.push_back(40); // no such block
    // The blocks give 250 + 9 + 250 = 509 positions once block 40 is dropped. Blocks 1 to 9 first
    // appear after the 250 zeros, so nine orders are kept for them and 256 - 9 = 247 are left for
    // the opening run.
    m.play_sequences = {std::vector<uint16_t>(250, 0), tail};
    m.sections = {0, 1, 0};
    loaded l(mf::write_mmd(m));
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.mod().length, 256);
    for (int o = 0; o < 247; o++) ASSERT_EQ(l.mod().orders[o], 0) << o;
    for (int o = 247; o < 256; o++) EXPECT_EQ(l.mod().orders[o], o - 246) << o;
    const med_section_flow *flow = l.extras().flow;
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(flow->count, 509);
    for (int p = 0; p < flow->count; p++) {
        // Positions 0 to 246 map to themselves. The next three play block 0 and fall back to order
        // 0, the first that has it. Positions 250 to 258 reach the reserved orders 247 to 255, and
        // the last 250 return to order 0.
        const int want = p < 247 ? p : p < 250 ? 0 : p < 259 ? p - 3 : 0;
        ASSERT_EQ(flow->orders[p], want) << p;
        ASSERT_EQ(l.mod().orders[flow->orders[p]], p >= 250 && p < 259 ? p - 249 : 0) << p;
    }

    // 250 positions fit in the order list, so the flow pointer has to stay null.
    m.sections = {0};
    loaded fits(mf::write_mmd(m));
    ASSERT_EQ(fits.result, 0);
    EXPECT_EQ(fits.mod().length, 250);
    EXPECT_EQ(fits.extras().flow, nullptr);
}
