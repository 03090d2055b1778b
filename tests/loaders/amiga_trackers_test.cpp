// SPDX-License-Identifier: MIT
// The Amiga trackers around the Protracker layout (15-instrument
// Soundtracker, Startrekker with its companion file, His Master's Noise,
// Chiptracker, Soundtracker 2.6 / Ice Tracker, DIGI Booster, SoundFX) and the
// PC formats Asylum and Funktracker: recognition, the loaded model (counts,
// orders, shared tracks, type, effect translation, samples and loops), the
// formats' limits, damaged files and playing to the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/med_extras.h"
#include "fixtures/am_companion_writer.h"
#include "fixtures/amiga_trackers_writer.h"
#include "fixtures/loader_checks.h"
#include "fixtures/loader_harness.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Checks nine loaders, each against small modules made by a builder function of its own in this
// namespace. The usual path is builder, write, then loaded_with, which runs a single loader, after
// which the tests compare events, samples and instruments with values worked out by hand. The
// PlaysAndSurvivesDamage tests go through expect_sound_file instead, which lets the whole registry
// choose the loader. A final test walks a folder of real files and checks which format claims each
// one. The builders share ramp and sampled for sample data, so a byte's value shows where in the
// sample it was read from.
extern const loader_entry soundtracker_loader;
extern const loader_entry startrekker_loader;
extern const loader_entry hmn_loader;
extern const loader_entry chiptracker_loader;
extern const loader_entry ice_tracker_loader;
extern const loader_entry digi_loader;
extern const loader_entry soundfx_loader;
extern const loader_entry asylum_loader;
extern const loader_entry funktracker_loader;

namespace {

using namespace amiga_fixture;

bytes ramp(size_t n) {
    bytes out(n);
    // The value is the position times 3, cut to a byte: position 1 holds 3, position 40 holds 120
    // and position 86 holds 258 - 256 = 2. The first 256 bytes are all different.
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(i * 3);
    return out;
}

// The length is in 16-bit words, as the header stores it, so the data is twice as long:
// sampled(16) has 32 bytes.
pt_instrument sampled(int words) {
    pt_instrument ins;
    ins.name = "sampled";
    ins.length = words;
    ins.data = ramp(static_cast<size_t>(words) * 2);
    return ins;
}

// Loads through the whole registry, checks the type, plays to the end and
// compares the scanned and the rendered length (within one tick); then the
// truncation and damage sweep.
void expect_sound_file(const bytes &file, const char *type) {
    played_module p = play_through(file);
    // A failed ASSERT leaves only this function, so the damage sweep is skipped but the calling
    // test goes on with its next file.
    ASSERT_EQ(p.load, 0) << type;
    EXPECT_STREQ(p.type, type);
    EXPECT_TRUE(p.ended) << type;
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1) << type;
    expect_survives_damage(file);
}

// ---------------------------------------------------------------- Soundtracker

soundtracker st_module(const std::vector<placed> &cells, int restart = 120) {
    soundtracker m;
    m.ins[0] = sampled(100);
    // The restart byte doubles as a tempo for the oldest tracker: the default 120 is expected back
    // as the BPM below.
    m.restart = restart;
    // One pattern of four channels; cells gives row, channel and then period, instrument, effect
    // and parameter.
    m.patterns = {pt_rows(4, cells)};
    return m;
}

// These modules carry no tag, so the loader has to tell the trackers apart by which effects occur.
// The same effect number means different things among them: effect 1 is an arpeggio in one and a
// slide up in the others.
TEST(SoundtrackerLoader, TrackerGuessFromTheEffectsUsed) {
    const std::vector<placed> ultimate = {
        {0, 0, {428, 1, 1, 0x37}}, {1, 0, {0, 0, 2, 0x03}}, {2, 0, {0, 0, 2, 0x20}}};
    struct row {
        // One cell added to the shared three. The empty one leaves the first guess alone, and each
        // of the others holds an effect that moves the guess to another tracker.
        placed extra;
        const char *type;
    } rows[] = {
        {{3, 1, {0, 0, 0, 0}}, "Ultimate Soundtracker"},
        {{3, 1, {0, 0, 0xC, 0x20}}, "Soundtracker IX"},
        {{3, 1, {0, 0, 0xD, 0}}, "D.O.C Soundtracker 2.0"},
        {{3, 1, {0, 0, 4, 0x44}}, "unknown tracker"},
    };
    for (const row &r : rows) {
        std::vector<placed> cells = ultimate;
        cells.push_back(r.extra);
        loaded_with l(soundtracker_loader, write(st_module(cells)), 0);
        ASSERT_EQ(l.result, 0) << r.type;
        EXPECT_STREQ(l.mod().type, r.type);
        bool ust = std::strcmp(r.type, "Ultimate Soundtracker") == 0;
        const note_event &arp = l.event(0, 0, 0), &up = l.event(0, 1, 0), &down = l.event(0, 2, 0);
        EXPECT_EQ(arp.note, note_of_amiga_period(428));
        EXPECT_EQ(arp.instrument, 1);
        EXPECT_EQ(arp.fx_type, ust ? EFFECT_ARPEGGIO : EFFECT_PITCH_SLIDE_UP) << r.type;
        EXPECT_EQ(up.fx_type, ust ? EFFECT_PITCH_SLIDE_UP : EFFECT_PITCH_SLIDE_DOWN) << r.type;
        // Effect 2 with 0x20 keeps its parameter in the later trackers; in the oldest one the high
        // digit is the amount of a downward slide, giving 2, while 0x03 in the row before slides
        // up.
        EXPECT_EQ(down.fx_param, ust ? 0x02 : 0x20) << r.type;
        // Only the oldest tracker takes its tempo from the restart byte; the others use 125.
        EXPECT_EQ(l.mod().initial_bpm, ust ? 120 : 125) << r.type;
        // The stored 120 is no position in a song of this size, so the restart is 0 for every
        // tracker here.
        EXPECT_EQ(l.mod().restart, 0);
        EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
    }
}

TEST(SoundtrackerLoader, LoopStartIsSkippedAndTheTitleChecked) {
    soundtracker m = st_module({{0, 0, {428, 1, 0, 0}}});
    // The loop start is in bytes and the loop length in words. Of the 200 bytes, the 40 before the
    // loop are left out, so the length is 160 and the loop runs from 0 to 30 * 2 = 60.
    m.ins[0].loop_start = 40;
    m.ins[0].loop_length = 30;
    m.title = "Sound\ttrack";
    EXPECT_NE(test_bytes(soundtracker_loader, write(m), 0, nullptr), 0) << "a tab in the title";
    m.title = "Soundtrack";
    ASSERT_EQ(test_bytes(soundtracker_loader, write(m), 0, "Soundtrack"), 0);
    loaded_with l(soundtracker_loader, write(m), 0);
    ASSERT_EQ(l.result, 0);
    const sample &s = l.mod().samples[0];
    EXPECT_EQ(s.length, 160);
    EXPECT_EQ(s.loop_start, 0);
    EXPECT_EQ(s.loop_end, 60);
    EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    ASSERT_NE(s.data, nullptr);
    // The first byte kept is the one at the loop start, not the first one of the stored sample.
    EXPECT_EQ(static_cast<const uint8_t *>(s.data)[0], m.ins[0].data[40]);
}

TEST(SoundtrackerLoader, PlausibilityChecksRefuseNearMisses) {
    struct row {
        const char *what;
        // A plain function pointer, which works because none of the lambdas below captures
        // anything.
        void (*change)(soundtracker &);
    } rows[] = {
        {"volume 65", [](soundtracker &m) { m.ins[1].volume = 65; }},
        {"finetune 16", [](soundtracker &m) { m.ins[1].finetune = 16; }},
        {"control byte in a name", [](soundtracker &m) { m.ins[2].name = "a\x03"; }},
        {"loop start past the length", [](soundtracker &m) { m.ins[0].loop_start = 202; }},
        {"fewer than 8 sample bytes", [](soundtracker &m) { m.ins[0] = sampled(3); }},
        {"song length 0", [](soundtracker &m) { m.song_length = 0; }},
        {"order 0x80", [](soundtracker &m) { m.orders[5] = 0x80; }},
        {"a period off the table",
         [](soundtracker &m) {
             m.patterns = {pt_rows(4, {{0, 0, {427, 1, 0, 0}}})};
         }},
        {"instrument 16",
         [](soundtracker &m) {
             m.patterns = {pt_rows(4, {{0, 0, {0, 16, 0, 0}}})};
         }},
        {"the samples used are not there", [](soundtracker &m) { m.ins[0].data.resize(10); }},
    };
    for (const row &r : rows) {
        // Each row starts again from an accepted module, so a refusal can only come from the one
        // change. Several values sit just past a limit: volume 65, a loop start of 202 in 200
        // bytes, 6 sample bytes where 8 are needed, and period 427 beside the valid 428.
        soundtracker m = st_module({{0, 0, {428, 1, 0, 0}}});
        r.change(m);
        EXPECT_NE(test_bytes(soundtracker_loader, write(m), 0, nullptr), 0) << r.what;
    }
    soundtracker m = st_module({{0, 0, {428, 1, 0, 0}}, {1, 0, {162, 0, 0, 0}}});
    m.ins[1] = sampled(4); // unused and cut off: still a module
    bytes file = write(m);
    // Removes the last 4 of the 8 bytes of instrument 2. No cell plays it, so the file is still
    // accepted, unlike the row above where the missing data belongs to an instrument in use.
    file.resize(file.size() - 4);
    EXPECT_EQ(test_bytes(soundtracker_loader, file, 0, "st15 test"), 0);
}

TEST(SoundtrackerLoader, PlaysAndSurvivesDamage) {
    // Effect 0xC is what makes this Soundtracker IX, and the restart byte is 0, so loading also
    // has to cope without a tempo there.
    expect_sound_file(write(st_module({{0, 0, {428, 1, 0xC, 0x30}}}, 0)), "Soundtracker IX");
}

// ----------------------------------------------------------------- Startrekker

pt31 flt_module(const std::string &tag) {
    pt31 m;
    m.tag = tag;
    m.ins[0] = sampled(16);
    m.ins[0].loop_length = 8;
    // Any last character but '4' gives eight channels, so the tags FLT5 and EXOM used below are
    // also written with two blocks for each pattern.
    const int channels = tag[3] == '4' ? 4 : 8;
    bytes pattern = pt_rows(4, {{0, 0, {428, 1, 9, 0x10}}, {1, 1, {214, 1, 0xC, 0x20}}});
    m.patterns = {pattern};
    // An eight-channel pattern is two complete four-channel blocks of 1024 bytes, one after the
    // other and not row by row; the second block holds channels 4 to 7.
    if (channels == 8) m.patterns[0].insert(m.patterns[0].end(), pattern.begin(), pattern.end());
    return m;
}

TEST(StartrekkerLoader, FourAndEightChannels) {
    loaded_with four(startrekker_loader, write(flt_module("FLT4")), 0);
    ASSERT_EQ(four.result, 0);
    EXPECT_STREQ(four.mod().type, "Startrekker FLT4");
    EXPECT_EQ(four.mod().num_channels, 4);
    EXPECT_EQ(four.mod().instruments[0].fadeout, 4095);
    EXPECT_EQ(four.mod().instruments[1].num_subs, 0) << "an empty slot without companion file";
    EXPECT_EQ(four.event(0, 0, 0).fx_type, 0) << "effect 9 is dropped";
    EXPECT_EQ(four.event(0, 0, 0).fx_param, 0);
    EXPECT_EQ(four.event(0, 1, 1).fx_type, EFFECT_SET_VOLUME);

    pt31 m = flt_module("FLT8");
    // Orders count four-channel blocks, so 6 / 2 = 3 is the order expected after loading.
    m.orders[0] = 6; // pattern 3 in 4-channel halves
    bytes second = pt_rows(4, {{2, 0, {320, 1, 0xC, 0x11}}});
    bytes first = pt_rows(4, {});
    first.insert(first.end(), second.begin(), second.end());
    // Patterns 1 and 2 are filled with zeros so that the one being tested really lies at index 3
    // in the file.
    m.patterns.resize(4, bytes(2048));
    m.patterns[3] = first;
    loaded_with eight(startrekker_loader, write(m), 0);
    ASSERT_EQ(eight.result, 0);
    EXPECT_EQ(eight.mod().num_channels, 8);
    EXPECT_EQ(eight.mod().orders[0], 3);
    EXPECT_EQ(eight.mod().num_patterns, 4);
    EXPECT_EQ(eight.event(3, 2, 4).note, note_of_amiga_period(320)) << "from the second block";
    EXPECT_EQ(eight.event(3, 2, 4).fx_param, 0x11);
    // The same row in channel 0 stays empty, which shows that the second block was not laid over
    // the first.
    EXPECT_EQ(eight.event(3, 2, 0).note, 0);
    // The tag decides: FLT5 is refused although the rest of the file has the same form as FLT8,
    // and EXOM is accepted.
    EXPECT_NE(test_bytes(startrekker_loader, write(flt_module("FLT5")), 0, nullptr), 0);
    EXPECT_EQ(test_bytes(startrekker_loader, write(flt_module("EXOM")), 0, "pt31 test"), 0);
}

TEST(StartrekkerLoader, CompanionFileNamesTheVersionAndHoldsAmInstruments) {
    namespace fs = std::filesystem;
    // The process number keeps test programs that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("qel-stk-" + std::to_string(getpid()));
    fs::create_directories(dir);
    bytes module = write(flt_module("FLT4"));
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before anything loads it.
    std::ofstream(dir / "song.mod", std::ios::binary)
        .write(reinterpret_cast<const char *>(module.data()), static_cast<long>(module.size()));
    am_fixture::file nt;
    // Record 1 is the only one with a waveform, and slot 0 is marked as sampled. The load must
    // therefore fill the empty instrument 1 and leave instrument 0 with its sample.
    nt.records.resize(2);
    nt.records[1].waveform = 2;
    nt.sampled = {0};
    bytes companion = am_fixture::write(nt);
    // The companion's name is the full module name with ".nt" added, not put in place of ".mod".
    std::ofstream(dir / "song.mod.nt", std::ios::binary)
        .write(reinterpret_cast<const char *>(companion.data()),
               static_cast<long>(companion.size()));

    qel_context_owner c;
    ASSERT_EQ(qel_load_module(c.ctx, (dir / "song.mod").c_str()), 0);
    qel_module_info_record mi{};
    qel_get_module_info(c.ctx, &mi);
    // The version 1.3 comes from the companion file; the module's own tag gives only FLT4.
    EXPECT_STREQ(mi.mod->type, "Startrekker 1.3 FLT4");
    EXPECT_EQ(mi.mod->instruments[1].num_subs, 1);
    EXPECT_EQ(mi.mod->samples[1].length, 32);
    EXPECT_EQ(mi.mod->instruments[0].num_subs, 1) << "the sampled instrument stays";

    // The same bytes without a path leave nothing to look beside, so the version and the
    // instrument from the companion must both be absent.
    qel_context_owner memory;
    ASSERT_EQ(
        qel_load_module_from_memory(memory.ctx, module.data(), static_cast<long>(module.size())),
        0);
    qel_get_module_info(memory.ctx, &mi);
    EXPECT_STREQ(mi.mod->type, "Startrekker FLT4");
    EXPECT_EQ(mi.mod->instruments[1].num_subs, 0);
    fs::remove_all(dir);
}

TEST(StartrekkerLoader, PlaysAndSurvivesDamage) {
    expect_sound_file(write(flt_module("FLT4")), "Startrekker FLT4");
    expect_sound_file(write(flt_module("FLT8")), "Startrekker FLT8");
}

// ----------------------------------------------------------- His Master's Noise

pt_instrument mupp(uint8_t p, uint8_t s, uint8_t e) {
    pt_instrument ins;
    // The three settings are raw bytes inside the name: the pattern that holds the block, the step
    // to loop to and the last step. They are added as single characters because one may be 0,
    // which would end a C string.
    ins.name = std::string("Mupp") + char(p) + char(s) + char(e) + "synth";
    ins.volume = 48;
    return ins;
}

// Block of pattern 1: waveform w filled with w, then the waveform numbers
// (step i plays waveform i % 28) and volumes (64 - i).
bytes mupp_block() {
    // 28 * 32 = 896 bytes of waveforms and two tables of 64 make 1024, exactly the size of one
    // four-channel pattern, so the block can be stored as one.
    bytes b;
    for (int w = 0; w < 28; w++) b.insert(b.end(), 32, static_cast<uint8_t>(w));
    for (int i = 0; i < 64; i++) b.push_back(static_cast<uint8_t>(i % 28));
    for (int i = 0; i < 64; i++) b.push_back(static_cast<uint8_t>(64 - i));
    return b;
}

pt31 hmn_module() {
    pt31 m;
    m.tag = "FEST";
    m.ins[0] = mupp(1, 0, 0x1F);
    m.ins[1] = sampled(16);
    m.ins[1].finetune = 2;
    m.ins[2] = mupp(1, 0x80, 0xFF);
    m.song_length = 1;
    // The block's pattern is never played, but the loader finds how many patterns are stored from
    // the order table, and without this entry the samples would be read from the wrong place.
    m.orders[1] = 1; // past the song: still a stored pattern
    m.patterns = {pt_rows(4, {{0, 0, {428, 1, 0, 0}},
                              {0, 1, {428, 3, 7, 3}},
                              {1, 1, {0, 0, 9, 0x10}},
                              {2, 1, {0, 0, 0xE, 0x11}},
                              {3, 2, {428, 2, 0, 0}}}),
                  mupp_block()};
    return m;
}

TEST(HmnLoader, MuppInstrumentsAndEffects) {
    loaded_with l(hmn_loader, write(hmn_module()), 0);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "His Master's Noise (FEST)");
    // The 31 ordinary slots come first, then 28 waveforms for each of the two Mupp instruments: 31
    // to 58 for the first and 59 to 86 for the second.
    EXPECT_EQ(mod.num_samples, 31 + 2 * 28);
    EXPECT_EQ(extras_tag(l.m->extras), HMN_EXTRAS_TAG);
    const instrument &first = mod.instruments[0], &second = mod.instruments[2];
    EXPECT_STREQ(first.name, "Mupp 01 00 1f");
    EXPECT_STREQ(second.name, "Mupp 01 80 ff");
    ASSERT_EQ(first.num_subs, 28);
    EXPECT_EQ(first.subs[0].sample, 31);
    EXPECT_EQ(first.subs[27].sample, 58);
    EXPECT_EQ(second.subs[0].sample, 59);
    // Waveform 5 is filled with the value 5, so its first byte identifies it.
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[31 + 5].data)[0], 5);
    EXPECT_EQ(mod.samples[40].length, 32);
    EXPECT_TRUE(mod.samples[40].flags & SAMPLE_LOOP);
    const auto *x = static_cast<const hmn_instrument_extra *>(first.extra);
    // The extra is an untyped pointer, so its tag is checked before any other field is read
    // through the cast.
    ASSERT_EQ(extras_tag(x), HMN_EXTRAS_TAG);
    EXPECT_EQ(x->loop_step, 0);
    EXPECT_EQ(x->last_step, 31);
    // Step 30 plays waveform 30 % 28 = 2, and the volume of step 3 is 64 - 3 = 61.
    EXPECT_EQ(x->waveforms[30], 2);
    EXPECT_EQ(x->volumes[3], 61);
    const auto *clamped = static_cast<const hmn_instrument_extra *>(second.extra);
    // The name asks for steps 128 and 255; both are held at 63, the last index of the tables.
    EXPECT_EQ(clamped->loop_step, 63) << "step tables have 64 entries";
    EXPECT_EQ(clamped->last_step, 63);
    EXPECT_EQ(mod.instruments[1].subs[0].finetune, -16);
    EXPECT_EQ(l.event(0, 0, 1).fx_type, EFFECT_HMN_ARPEGGIO_TABLE);
    EXPECT_EQ(l.event(0, 0, 1).fx_param, 3);
    EXPECT_EQ(l.event(0, 1, 1).fx_type, 0) << "effect 9 cleared";
    EXPECT_EQ(l.event(0, 2, 1).fx_type, 0) << "effect E cleared";
    EXPECT_EQ(l.event(0, 2, 1).fx_param, 0);
}

TEST(HmnLoader, BlockPastTheEndReadsAsZeros) {
    pt31 m = hmn_module();
    // Only patterns 0 and 1 exist, yet the load must succeed and still give the instrument its own
    // waveform samples from 31 on.
    m.ins[0] = mupp(9, 0, 3); // pattern 9 is not stored
    loaded_with l(hmn_loader, write(m), 0);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().instruments[0].subs[0].sample, 31);
}

TEST(HmnLoader, StepsPlayUnderTheSanitizers) {
    // The clamped instrument (s = 0x80, e = 0xFF) and the valid one, 500 ticks.
    for (int instrument : {1, 3}) {
        pt31 m = hmn_module();
        m.patterns[0] = pt_rows(4, {{0, 0, {428, instrument, 7, 0x2F}}});
        bytes file = write(m);
        qel_context_owner c;
        ASSERT_EQ(qel_load_module_from_memory(c.ctx, file.data(), static_cast<long>(file.size())),
                  0);
        ASSERT_EQ(qel_start_player(c.ctx, 22050, 0), 0);
        qel_frame_info_record fi{};
        // The last values start at -1, so the first tick counts as a change and each counter is
        // one higher than the number of real changes.
        int volumes_seen = 0, last_volume = -1, samples_seen = 0, last_sample = -1;
        for (int t = 0; t < 500; t++) {
            qel_play_frame(c.ctx);
            qel_get_frame_info(c.ctx, &fi);
            // Only the first 30 ticks are counted, which lie within the 32 steps of instrument 1;
            // the rest run on to go through its loop.
            if (t >= 30) continue;
            if (fi.channels[0].volume != last_volume) volumes_seen++;
            if (fi.channels[0].sample != last_sample) samples_seen++;
            last_volume = fi.channels[0].volume;
            last_sample = fi.channels[0].sample;
        }
        qel_end_player(c.ctx);
        // The clamped instrument loops from step 63 to step 63, so its volume and waveform settle
        // and there is no change to expect; for it, getting through the ticks is the test.
        if (instrument == 1) {
            // Step i plays waveform i (samples 31 on) at volume 64 - i.
            EXPECT_GT(volumes_seen, 5) << "the volume follows the steps";
            EXPECT_GT(samples_seen, 5) << "the waveform follows the steps";
        }
    }
}

TEST(HmnLoader, PlaysAndSurvivesDamage) {
    expect_sound_file(write(hmn_module()), "His Master's Noise (FEST)");
}

// ---------------------------------------------------------- Chiptracker / Ice

chiptracker kris_module() {
    chiptracker m;
    m.ins[0] = sampled(16);
    m.ins[0].loop_start = 8; // bytes
    m.ins[0].loop_length = 4;
    // Each order names one track for each channel. Track 3 appears twice in the first, so both
    // channels must share it without a copy being added to the eight tracks.
    m.order_tracks = {{3, 3, 7, 0}, {1, 2, 4, 5}};
    m.song_length = 2;
    // A track has 64 rows of four bytes: 256.
    m.tracks.assign(8, bytes(256));
    // The note byte is halved and raised by 13: 0x30 is 48, then 24, then 37.
    m.tracks[3][0] = 0x30; // note 24 + 13
    m.tracks[3][1] = 1;
    m.tracks[3][2] = 0x0C;
    m.tracks[3][3] = 0x20;
    // Half of 0xA8 is 84, and 84 + 13 = 97 would be a playable note, so this value is an explicit
    // "no note" and not one refused for its range.
    m.tracks[3][4] = 0xA8; // no note
    m.tracks[3][8] = 0xFE; // 127 + 13: past the keyboard
    return m;
}

TEST(ChiptrackerLoader, SharedTracksAndNotes) {
    loaded_with l(chiptracker_loader, write(kris_module()), 0);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Chiptracker");
    EXPECT_EQ(mod.num_tracks, 8);
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.orders[1], 1);
    const int expected[4] = {3, 3, 7, 0};
    for (int ch = 0; ch < 4; ch++) EXPECT_EQ(mod.patterns[0]->track_index[ch], expected[ch]);
    EXPECT_EQ(l.event(0, 0, 1).note, 37) << "track 3 in the second channel too";
    EXPECT_EQ(l.event(0, 0, 0).fx_type, 0x0C);
    EXPECT_EQ(l.event(0, 0, 0).fx_param, 0x20);
    EXPECT_EQ(l.event(0, 1, 0).note, 0) << "0xA8";
    EXPECT_EQ(l.event(0, 2, 0).note, 0) << "note 140";
    EXPECT_EQ(mod.samples[0].loop_start, 8);
    // The loop length is in words although the start is in bytes: 8 + 4 * 2 = 16.
    EXPECT_EQ(mod.samples[0].loop_end, 16);
    chiptracker bad = kris_module();
    // One more than the 128 entries an order table can have.
    bad.song_length = 129;
    EXPECT_NE(loaded_with(chiptracker_loader, write(bad), 0).result, 0);
    EXPECT_EQ(test_bytes(chiptracker_loader, write(kris_module()), 0, "kris test"), 0);
}

// The same builder serves both trackers, as only the tag differs. The one track with cells is
// number 11, the last of 12, so a track count taken from too few entries would lose it.
ice_tracker ice_module(const std::string &tag) {
    ice_tracker m;
    m.tag = tag;
    m.ins[0] = sampled(2); // 4 bytes: too short to load, but stored
    m.ins[1] = sampled(16);
    m.ins[1].loop_start = 4; // words
    m.ins[1].loop_length = 4;
    m.tracks.assign(12, bytes(256));
    // With one channel, pt_rows gives 64 rows of four bytes, which is the size of a single track.
    bytes cells = pt_rows(1, {{0, 0, {428, 2, 0xF, 0x36}}, {1, 0, {0, 0, 0xF, 0x30}}});
    m.tracks[11].assign(cells.begin(), cells.end());
    m.order_tracks = {{11, 0, 0, 0}};
    return m;
}

TEST(IceTrackerLoader, TagsTracksAndAlternatingSpeed) {
    loaded_with l(ice_tracker_loader, write(ice_module("IT10")), 0);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Ice Tracker");
    EXPECT_EQ(mod.num_tracks, 12);
    // Effect 0xF with two digits that are not zero, as in 0x36, alternates between two speeds;
    // 0x30 in the next row has a zero digit and stays an ordinary speed command.
    EXPECT_EQ(l.event(0, 0, 0).fx_type, EFFECT_ALTERNATING_SPEED);
    EXPECT_EQ(l.event(0, 0, 0).fx_param, 0x36);
    EXPECT_EQ(l.event(0, 1, 0).fx_type, EFFECT_SET_SPEED_OR_TEMPO);
    EXPECT_EQ(mod.samples[0].data, nullptr);
    // The loop start is in words here: 4 words are 8 bytes.
    EXPECT_EQ(mod.samples[1].loop_start, 8);
    ASSERT_NE(mod.samples[1].data, nullptr);
    EXPECT_EQ(static_cast<const uint8_t *>(mod.samples[1].data)[1], 3) << "read after the 4 bytes";
    EXPECT_EQ(mod.instruments[1].name[0], 0) << "names are not kept";

    loaded_with st26(ice_tracker_loader, write(ice_module("MTN")), 0);
    ASSERT_EQ(st26.result, 0);
    EXPECT_STREQ(st26.mod().type, "Soundtracker 2.6");
    ice_tracker bad = ice_module("IT10");
    // Tracks run from 0 to 11, so 12 is the first one that does not exist.
    bad.order_tracks[0][2] = 12;
    EXPECT_NE(loaded_with(ice_tracker_loader, write(bad), 0).result, 0) << "track 12 of 12";
    // A tag that only begins like a known one is refused.
    EXPECT_NE(test_bytes(ice_tracker_loader, write(ice_module("MTNX")), 0, nullptr), 0);
}

TEST(SharedTrackLoaders, PlayAndSurviveDamage) {
    expect_sound_file(write(kris_module()), "Chiptracker");
    expect_sound_file(write(ice_module("IT10")), "Ice Tracker");
}

// ---------------------------------------------------------------- DIGI Booster

digi digi_module(bool packed) {
    digi m;
    m.packed = packed;
    m.samples[0].name = "digi sample";
    m.samples[0].length = 64;
    m.samples[0].loop_start = 16;
    m.samples[0].loop_length = 32;
    m.samples[0].finetune = 0xFE;
    m.samples[0].data = ramp(64);
    digi_pattern p;
    p.masks.fill(0);
    // The top bit stands for the first channel: 0xA0 has bits 7 and 5 set, so the row stores just
    // two cells, which belong to channels 0 and 2. The other rows have a mask of 0 and store
    // nothing.
    p.masks[0] = 0xA0; // channels 1 and 3
    p.cells = {{428, 1, 0xE, 0x40}, {214, 1, 0xE, 0x31}};
    if (!packed) {
        // Unpacked patterns store each cell of the 64 rows and four channels, so the index is row
        // * 4 + channel: 2 is row 0, channel 2, and 4 is row 1, channel 0.
        p.cells.assign(64 * 4, pt_cell{});
        p.cells[0] = {428, 1, 0xE, 0x40};
        p.cells[2] = {214, 1, 0xE, 0x31};
        p.cells[4] = {0, 0, 0xE, 0x52};
    }
    m.patterns = {p};
    return m;
}

TEST(DigiLoader, RowMasksAndExtendedCommands) {
    for (bool packed : {true, false}) {
        loaded_with l(digi_loader, write(digi_module(packed)), 0);
        ASSERT_EQ(l.result, 0) << packed;
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "DIGI Booster V1.6");
        EXPECT_STREQ(mod.name, "digi test");
        EXPECT_EQ(l.event(0, 0, 0).note, note_of_amiga_period(428));
        // The channel between the two stored cells must stay empty; if the mask were ignored, the
        // second cell would land here.
        EXPECT_EQ(l.event(0, 0, 1).note, 0);
        EXPECT_EQ(l.event(0, 0, 2).note, note_of_amiga_period(214));
        // Extended command 4 becomes a volume of 0, command 3 is removed with its parameter, and
        // the others pass through as they are.
        EXPECT_EQ(l.event(0, 0, 0).fx_type, EFFECT_SET_VOLUME) << "E4x";
        EXPECT_EQ(l.event(0, 0, 0).fx_param, 0);
        EXPECT_EQ(l.event(0, 0, 2).fx_type, 0) << "E3x dropped";
        EXPECT_EQ(l.event(0, 0, 2).fx_param, 0);
        if (!packed) {
            EXPECT_EQ(l.event(0, 1, 0).fx_type, EFFECT_EXTENDED) << "E5x stays";
        }
        // The loop start and length are both in bytes: 16 + 32 = 48.
        EXPECT_EQ(mod.samples[0].loop_end, 48);
        // 0xFE read as a signed byte is -2.
        EXPECT_EQ(mod.instruments[0].subs[0].finetune, -2);
        EXPECT_STREQ(mod.instruments[0].name, "digi sample");
    }
    EXPECT_EQ(test_bytes(digi_loader, write(digi_module(true)), 0, "digi test"), 0);
}

TEST(DigiLoader, ChannelLimitsFailCleanly) {
    // A row mask has one bit for each channel, so eight is the most it can describe and 9 is the
    // first count past it.
    for (int channels : {0, 9, 255}) {
        digi m = digi_module(true);
        m.channels = channels;
        EXPECT_NE(loaded_with(digi_loader, write(m), 0).result, 0) << channels;
    }
}

TEST(DigiLoader, PlaysAndSurvivesDamage) {
    expect_sound_file(write(digi_module(true)), "DIGI Booster V1.6");
}

// -------------------------------------------------------------------- SoundFX

soundfx sfx_module(int samples) {
    soundfx m;
    m.samples = samples;
    m.ins.resize(2);
    m.ins[0].name = "sfx";
    m.ins[0].data = ramp(64);
    m.ins[0].loop_start = 16;
    m.ins[0].loop_length = 8;
    m.ins[0].finetune = 0x0F;
    // These two bytes are still part of the file, so the loader has to step over them even though
    // they make no sample.
    m.ins[1].data = ramp(2); // too short to load, but stored
    m.patterns = {pt_rows(4, {{0, 0, {428, 1, 2, 0x30}},
                              {1, 0, {0, 0, 2, 0x05}},
                              {2, 0, {0, 0, 5, 0x04}},
                              {3, 0, {0, 0, 7, 0x02}},
                              {4, 0, {0, 0, 0xC, 0x20}}})};
    return m;
}

TEST(SoundfxLoader, VersionsTempoAndCommands) {
    for (int samples : {15, 31}) {
        loaded_with l(soundfx_loader, write(sfx_module(samples)), 0);
        ASSERT_EQ(l.result, 0) << samples;
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, samples == 15 ? "SoundFX 1.3" : "SoundFX 2.0");
        EXPECT_EQ(mod.num_instruments, samples);
        // The quotient is exactly 122, since 122 * 14565 = 1776930; the tempo field is a timer
        // value, so a larger one plays slower.
        EXPECT_EQ(mod.initial_bpm, 1776930 / 14565);
        // Effect 2 chooses its direction by digit: 0x30 slides down by 3 and 0x05 slides up by 5.
        EXPECT_EQ(l.event(0, 0, 0).fx_type, EFFECT_PITCH_SLIDE_DOWN);
        EXPECT_EQ(l.event(0, 0, 0).fx_param, 3);
        EXPECT_EQ(l.event(0, 1, 0).fx_type, EFFECT_PITCH_SLIDE_UP);
        EXPECT_EQ(l.event(0, 1, 0).fx_param, 5);
        EXPECT_EQ(l.event(0, 2, 0).fx_type, EFFECT_VOLUME_FROM_DEFAULT_UP);
        EXPECT_EQ(l.event(0, 3, 0).fx_type, EFFECT_PITCH_FALL);
        EXPECT_EQ(l.event(0, 4, 0).fx_type, 0) << "no volume command";
        // The start is in bytes and the length in words: 16 + 8 * 2 = 32.
        EXPECT_EQ(mod.samples[0].loop_end, 32);
        // The low digit 0xF is read as -1 and scaled by 16.
        EXPECT_EQ(mod.instruments[0].subs[0].finetune, -16);
        EXPECT_TRUE(l.m->quirks & QF_PITCHSLIDE_EVERY_TICK);
    }
    soundfx slow = sfx_module(15);
    // 1776930 / 177 would be a tempo above 10000, so the header is refused instead of being used.
    slow.tempo = 177;
    EXPECT_NE(loaded_with(soundfx_loader, write(slow), 0).result, 0) << "tempo 177";
    soundfx untagged = sfx_module(31);
    untagged.song_tag = false;
    EXPECT_NE(test_bytes(soundfx_loader, write(untagged), 0, nullptr), 0);
}

TEST(SoundfxLoader, PlaysAndSurvivesDamage) {
    expect_sound_file(write(sfx_module(31)), "SoundFX 2.0");
}

// --------------------------------------------------------------------- Asylum

asylum asylum_module() {
    asylum m;
    m.ins.resize(3);
    m.ins[0].name = "asylum";
    m.ins[0].data = ramp(64);
    m.ins[0].loop_start = 0;
    // A loop of two bytes from 0 stands for no loop, which is why the flag is expected to be clear
    // for this sample.
    m.ins[0].loop_length = 2;
    m.ins[0].transpose = -3;
    m.ins[1].data = ramp(1); // a single byte: stored, not loaded
    m.ins[2].data = ramp(32);
    m.ins[2].loop_start = 8;
    m.ins[2].loop_length = 16;
    // 64 rows of eight channels with four bytes a cell make 2048. The index is (row * 8 + channel)
    // * 4, so cell 9 is row 1, channel 1 and cell 10 is row 1, channel 2.
    bytes p(2048);
    p[0] = 36, p[1] = 1, p[2] = 0x0C, p[3] = 0x30;
    p[4 * 9] = 120;       // note 133: past the keyboard
    p[4 * 10 + 2] = 0x21; // no such effect
    m.patterns = {p};
    return m;
}

TEST(AsylumLoader, InstrumentsCellsAndLimits) {
    loaded_with l(asylum_loader, write(asylum_module()), 0);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Asylum Music Format v1.0");
    EXPECT_EQ(mod.num_channels, 8);
    EXPECT_EQ(mod.initial_speed, 6);
    EXPECT_FALSE(mod.samples[0].flags & SAMPLE_LOOP) << "loop 0 to 2";
    EXPECT_TRUE(mod.samples[2].flags & SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[2].loop_end, 24);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    ASSERT_NE(mod.samples[2].data, nullptr);
    // The byte stored before this sample is 0, and the sample itself begins 0, 3. Had the loader
    // not stepped over that byte, position 1 would hold 0.
    EXPECT_EQ(static_cast<const uint8_t *>(mod.samples[2].data)[1], 3) << "after the single byte";
    EXPECT_EQ(mod.instruments[0].subs[0].transpose, -3);
    // 36 + 13 = 49; in the same way the 120 in row 1 becomes 133 and is dropped.
    EXPECT_EQ(l.event(0, 0, 0).note, 49);
    EXPECT_EQ(l.event(0, 0, 0).fx_type, EFFECT_SET_VOLUME);
    EXPECT_EQ(l.event(0, 1, 1).note, 0);
    EXPECT_EQ(l.event(0, 1, 2).fx_type, 0);
    asylum many = asylum_module();
    // Only the stored count changes; the file still has three instruments, and one more than 64
    // must be refused.
    many.instrument_count = 65;
    EXPECT_NE(loaded_with(asylum_loader, write(many), 0).result, 0) << "65 instruments";
    bytes near = write(asylum_module());
    // A single changed header byte is enough for the file not to be recognised.
    near[30] = 1;
    EXPECT_NE(test_bytes(asylum_loader, near, 0, nullptr), 0);
}

TEST(AsylumLoader, PlaysAndSurvivesDamage) {
    expect_sound_file(write(asylum_module()), "Asylum Music Format v1.0");
}

// ---------------------------------------------------------------- Funktracker

funktracker funk_module(const std::string &id, int channels) {
    funktracker m;
    m.id = id;
    m.channels = channels;
    m.ins.resize(2);
    m.ins[0].name = "funk";
    m.ins[0].data = ramp(64);
    m.ins[0].loop_start = 16;
    // Volumes go up to 255 in this format; 200 appears as 201 in the event, where 0 means none.
    m.ins[0].volume = 200;
    m.ins[1].data = ramp(2);
    // The break row is kept in a table beside the patterns and not in a cell, so the loader has to
    // add the break to row 3 itself.
    m.breaks[0] = 3;
    bytes p;
    for (int row = 0; row < 64; row++)
        for (int ch = 0; ch < channels; ch++) {
            // The note is in the upper six bits: 40 >> 2 = 10, and 10 + 37 = 47. The low digit of
            // 0xE3 sets the pan: 3 * 16 + 8 = 0x38. Other rows use 0xFF for no note and 0x0F for
            // no command.
            if (row == 0 && ch == 0)
                put_funk_cell(p, 4 * 10, 0x0E, 0xE3); // note 47, instrument 0, pan
            else if (row == 1 && ch == 0)
                put_funk_cell(p, 0xFF, 0x06, 0x05); // volume slide up by 10
            else
                put_funk_cell(p, 0xFF, 0x0F, 0);
        }
    m.patterns = {p};
    return m;
}

TEST(FunktrackerLoader, VariantsChannelsAndCommands) {
    struct row {
        const char *id;
        // file_channels is what the builder writes and channels is what the loader should work
        // out; the two agree in each row here. The id alone gives the count in some rows, as in
        // Fk12. The top bit of info7 turns the tempo change round: 0x0A gives 104 and 0x8A gives
        // 96, either side of 100.
        int info7, file_channels, channels, bpm;
        const char *type;
    } rows[] = {
        {"Fk12", 0, 12, 12, 100, "Funktracker"},     {"Fkx1", 0, 8, 8, 100, "Funktracker"},
        {"F2 4", 0x8A, 8, 8, 96, "FunktrackerGOLD"}, {"F204", 0x0A, 4, 4, 104, "FunktrackerGOLD"},
        {"FX12", 0, 8, 8, 100, "Funktracker DOS32"}, {"Fv01", 0, 1, 1, 100, "Funktracker"},
    };
    for (const row &r : rows) {
        funktracker m = funk_module(r.id, r.file_channels);
        m.info7 = r.info7;
        loaded_with l(funktracker_loader, write(m), 0);
        ASSERT_EQ(l.result, 0) << r.id;
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, r.type) << r.id;
        EXPECT_EQ(mod.num_channels, r.channels) << r.id;
        EXPECT_EQ(mod.initial_bpm, r.bpm) << r.id;
        EXPECT_EQ(mod.initial_speed, 4);
        const note_event &e = l.event(0, 0, 0);
        EXPECT_EQ(e.note, 47);
        EXPECT_EQ(e.instrument, 1);
        EXPECT_EQ(e.volume, 201);
        EXPECT_EQ(e.fx_type, EFFECT_SET_PAN);
        EXPECT_EQ(e.fx_param, 0x38);
        EXPECT_EQ(l.event(0, 1, 0).fx_type, EFFECT_PERSISTENT_VOLUME_SLIDE_UP);
        // The stored 5 is doubled.
        EXPECT_EQ(l.event(0, 1, 0).fx_param, 10);
        // The break goes into the second channel when there is one, and otherwise into the only
        // channel. It uses the second effect slot, so a command already in that cell is kept.
        const note_event &brk = l.event(0, 3, r.channels > 1 ? 1 : 0);
        EXPECT_EQ(brk.fx2_type, EFFECT_PATTERN_BREAK) << r.id;
        EXPECT_EQ(mod.samples[0].loop_start, 16);
        // The builder sets a loop start but no end, and the start alone is enough to turn the loop
        // on.
        EXPECT_TRUE(mod.samples[0].flags & SAMPLE_LOOP);
        EXPECT_EQ(l.m->volume_base, 255);
    }
}

TEST(FunktrackerLoader, HostileHeadersFailCleanly) {
    struct row {
        const char *what;
        funktracker m;
    } rows[] = {
        {"Fk99", funk_module("Fk99", 99)},
        {"Fk00", funk_module("Fk00", 1)},
        {"order 200", funk_module("Fk04", 4)},
        {"break row 64", funk_module("Fk04", 4)},
    };
    // These two lines pick rows by their place in the table, so a row added before them means
    // changing the indexes.
    rows[2].m.orders = {0, 200};
    // Rows run from 0 to 63, so 64 lies just outside, and the fault must be found even though it
    // belongs to pattern 7, which this song does not have.
    rows[3].m.breaks[7] = 64;
    for (const row &r : rows)
        EXPECT_NE(loaded_with(funktracker_loader, write(r.m), 0).result, 0) << r.what;
    bytes sized = write(funk_module("Fk04", 4));
    // The extra byte harms nothing in the song; recognition depends on the size in the header
    // being equal to the real one.
    sized.push_back(0); // the stored size no longer matches
    EXPECT_NE(test_bytes(funktracker_loader, sized, 0, nullptr), 0);
    EXPECT_EQ(test_bytes(funktracker_loader, write(funk_module("Fk04", 4)), 0, ""), 0);
}

TEST(FunktrackerLoader, PlaysAndSurvivesDamage) {
    expect_sound_file(write(funk_module("Fk04", 4)), "Funktracker");
}

} // namespace

namespace {

// The whole corpus in registry order: the heuristic Soundtracker test (ahead
// of IT, S3M and every later format) takes the 15-instrument modules and
// nothing else, not the raw sample files beside The Player songs nor any
// packed module; the Startrekker files go to Startrekker; the other formats
// here take no file of another folder.
TEST(AmigaTrackersCorpus, EachFileGoesToItsFoldersLoader) {
    namespace fs = std::filesystem;
    fs::path files = fs::path(QEL_CORPUS_DIR) / "files";
    // The real files are optional: without the folder the test is skipped and does not fail.
    if (!fs::is_directory(files)) GTEST_SKIP() << files << " not found";
    // The format names as recognition reports them, which differ in places from the type of a
    // loaded module, such as "Soundtracker 2.6/Ice Tracker" here and "Ice Tracker" after loading.
    const std::string mine[] = {"Soundtracker",
                                "Startrekker",
                                "His Master's Noise",
                                "Chiptracker",
                                "Soundtracker 2.6/Ice Tracker",
                                "DIGI Booster",
                                "SoundFX v1.3/2.0",
                                "Asylum Music Format v1.0",
                                "Funktracker"};
    int soundtracker = 0, startrekker = 0;
    for (const auto &entry : fs::recursive_directory_iterator(files)) {
        if (!entry.is_regular_file()) continue;
        // Only the folder directly around the file counts, however deep it lies.
        std::string folder = entry.path().parent_path().filename().string();
        qel_test_info info{};
        bool taken = qel_test_module(entry.path().c_str(), &info) == 0;
        // A file that no loader takes fails in the two folders named below but passes in all
        // others, where the only demand is that none of these nine formats claims it.
        std::string format = taken ? info.type : "";
        if (folder == "soundtracker15") {
            EXPECT_EQ(format, "Soundtracker") << entry.path();
            soundtracker++;
        } else if (folder == "startrekker_flt4") {
            EXPECT_EQ(format, "Startrekker") << entry.path();
            startrekker++;
        } else {
            for (const std::string &name : mine) EXPECT_NE(format, name) << entry.path();
        }
    }
    // Exact counts, so missing folders or a walk that finds nothing cannot pass; adding a file to
    // either folder means changing its number.
    EXPECT_EQ(soundtracker, 3);
    EXPECT_EQ(startrekker, 2);
}

} // namespace
