// SPDX-License-Identifier: MIT
// Real Tracker loader: recognition and title, the header object with its
// version-dependent fields, patterns found through object sizes, events,
// instruments with key maps and envelopes, delta-coded 8- and 16-bit
// samples, the mended hostile forms and damaged files.
#include <gtest/gtest.h>

#include "fixtures/loader_checks.h"
#include "fixtures/rtm_writer.h"
#include "core/effect_codes.h"

// Checks the Real Tracker loader against a small fixture module whose two instruments are one with
// two samples and one without any. Each test changes a fresh copy of it, writes it to bytes and
// loads it through the harness. Two tables cover the borders: the first lists unusual files that
// must load, each with its own check of the model, the second lists files that must be refused.
// Several rows of the two tables form pairs on either side of one limit, so a change to a limit
// usually touches both.
extern const loader_entry rtm_loader;

namespace {

using rtm_fixture::module;

// Writes and loads the module in the constructor; the checks of the edge-case table receive the
// finished object.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(rtm_loader, rtm_fixture::write(x), start) {}
};

// `count` instruments of 16 samples without data, after the fixture's own.
void add_sample_instruments(module &x, int count) {
    // Each round adds 16 sample slots, the most one instrument keeps, so the sample total of the
    // model can be steered in steps of 16.
    for (int i = 0; i < count; i++) {
        rtm_fixture::instrument ins;
        ins.samples.resize(16);
        x.instruments.push_back(ins);
    }
}

TEST(RtmLoader, TestReadsTheTitle) {
    module x = rtm_fixture::small();
    x.name = "A Real Tracker song of 32 chars!";
    std::vector<uint8_t> file = rtm_fixture::write(x);
    EXPECT_EQ(test_bytes(rtm_loader, file, 0, "A Real Tracker song of 32 chars!"), 0);
    EXPECT_EQ(test_bytes(rtm_loader, file, 21, "A Real Tracker song of 32 chars!"), 0);
    // Two separate faults in the signature area, each of which must be enough for a refusal. Byte
    // 4 is put back to 0x20 before byte 3 is changed, so that the second failure is not owed to
    // the first.
    file[4] = 0x21;
    EXPECT_LT(test_bytes(rtm_loader, file, 0, nullptr), 0);
    file[4] = 0x20;
    file[3] = 'N';
    EXPECT_LT(test_bytes(rtm_loader, file, 0, nullptr), 0);
}

TEST(RtmLoader, LoadsBothVersions) {
    // The header's fields depend on the version, yet both versions must end in the same model
    // apart from the type string.
    for (int version : {0x111, 0x112}) {
        SCOPED_TRACE(version);
        module x = rtm_fixture::small();
        x.version = version;
        x.extra = {9, 9, 9}; // more extra data after the orders moves the patterns
        x.pans[2] = 40;
        // Loads at start 13 with a longer extra block, so a fixed pattern position would fail in
        // two ways.
        loaded l(x, 13);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type,
                     version == 0x111 ? "Real Tracker RTM 1.11" : "Real Tracker RTM 1.12");
        EXPECT_STREQ(mod.name, "rtm fixture");
        EXPECT_EQ(l.m->c4_rate, 8363);
        EXPECT_EQ(l.m->read_event_style, READ_EVENT_FT2);
        EXPECT_EQ(l.m->quirks, QF_LINEAR_PERIODS | QF_FINE_SLIDE_PARAMS | QF_DELAY_RETRIGGERS);
        EXPECT_EQ(mod.num_channels, 4);
        EXPECT_EQ(mod.channels[2].pan, 40);
        ASSERT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[1], 1);
        ASSERT_EQ(mod.num_patterns, 2);
        // Two patterns of four channels give 8 tracks.
        EXPECT_EQ(mod.num_tracks, 8);
        EXPECT_EQ(mod.patterns[1]->rows, 8);
        const note_event &a = l.event(0, 0, 1);
        EXPECT_EQ(a.note, 72);
        EXPECT_EQ(a.instrument, 2);
        EXPECT_EQ(a.fx_type, EFFECT_VOLUME_SLIDE);
        EXPECT_EQ(a.fx_param, 0x20);
        // An event can carry two effects, and the second one must land in its own pair of fields
        // instead of replacing the first.
        EXPECT_EQ(a.fx2_type, EFFECT_SET_VOLUME);
        EXPECT_EQ(a.fx2_param, 0x30);
        // Note bytes go up by 13: 47 + 13 = 60.
        EXPECT_EQ(l.event(0, 0, 0).note, 60); // note byte 47
        EXPECT_EQ(l.event(0, 4, 3).note, NOTE_KEY_OFF);
        EXPECT_EQ(l.event(0, 8, 2).fx_type, EFFECT_SET_SPEED_OR_TEMPO);
        EXPECT_EQ(l.event(1, 7, 0).fx_type, EFFECT_PATTERN_BREAK);
        ASSERT_EQ(mod.num_instruments, 2);
        EXPECT_STREQ(mod.instruments[1].name, "nothing");
        // An instrument without samples keeps its place and name but has no sub-instruments, and
        // it adds nothing to the sample count checked next.
        EXPECT_EQ(mod.instruments[1].num_subs, 0);
        EXPECT_EQ(mod.num_samples, 2);
    }
}

TEST(RtmLoader, ReadsInstrumentsAndDeltaSamples) {
    module x = rtm_fixture::small();
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    const instrument &ins = mod.instruments[0];
    EXPECT_STREQ(ins.name, "keys");
    EXPECT_EQ(ins.fadeout, 0x100);
    // The key map picks the sub-instrument by key: key 3 plays the second sample, key 120 the
    // first.
    EXPECT_EQ(ins.key_map[3].sub, 1);
    EXPECT_EQ(ins.key_map[120].sub, 0);
    const envelope &v = ins.volume_envelope;
    EXPECT_EQ(v.num_points, 3);
    EXPECT_EQ(v.points[1].x, 10);
    EXPECT_EQ(v.points[1].y, 32);
    EXPECT_EQ(v.sustain_start, 1);
    EXPECT_EQ(v.loop_end, 2);
    EXPECT_EQ(v.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    EXPECT_EQ(ins.pan_envelope.points[1].y, 64);
    EXPECT_EQ(ins.pan_envelope.points[0].y, 32);
    ASSERT_EQ(ins.num_subs, 2);
    const sub_instrument &a = ins.subs[0];
    EXPECT_EQ(a.transpose, -12); // rate 8363, base note 60
    EXPECT_EQ(a.volume, 32);
    EXPECT_EQ(a.pan, 88);
    EXPECT_EQ(a.vibrato_depth, 12);
    EXPECT_EQ(a.vibrato_rate, 4);
    EXPECT_EQ(a.sample, 0);
    EXPECT_EQ(ins.subs[1].transpose, 12);
    // Samples are numbered through the whole module, and each sub-instrument points to its own.
    EXPECT_EQ(ins.subs[1].sample, 1);
    const sample &s = mod.samples[0];
    EXPECT_STREQ(s.name, "eight");
    EXPECT_EQ(s.length, 200);
    EXPECT_EQ(s.flags, SAMPLE_LOOP);
    const int8_t *d8 = static_cast<const int8_t *>(s.data);
    // The fixture holds plain values and the file holds deltas, so equality shows that the deltas
    // were summed. The assertion ends the test at the first difference instead of reporting each
    // later value too.
    for (int k = 0; k < 150; k++) ASSERT_EQ(d8[k], x.instruments[0].samples[0].values[k]) << k;
    const sample &t = mod.samples[1];
    EXPECT_EQ(t.length, 150);
    EXPECT_EQ(t.loop_start, 20);
    EXPECT_TRUE(t.flags & SAMPLE_16BIT);
    EXPECT_TRUE(t.flags & SAMPLE_BIDI_LOOP);
    const int16_t *d16 = static_cast<const int16_t *>(t.data);
    // Here the running sum has to be carried in 16-bit steps.
    for (int k = 0; k < 100; k++) ASSERT_EQ(d16[k], x.instruments[0].samples[1].values[k]) << k;
}

// The edge cases and mended forms that load, one row each.
TEST(RtmLoader, EdgeCasesLoad) {
    struct row {
        const char *what;
        void (*change)(module &);
        // Receives the loaded module after the load has been asserted, so a check can read the
        // model directly.
        void (*check)(const loaded &);
    } rows[] = {
        {"the last instrument storing 20 samples keeps 16",
         [](module &x) {
             // With the second instrument gone, the first is the last object in the file and its
             // four surplus samples can be left unread. The same surplus in front of another
             // instrument is refused in the next table.
             x.instruments.pop_back();
             x.instruments[0].samples.resize(20);
         },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().instruments[0].num_subs, 16);
             EXPECT_EQ(l.mod().num_samples, 16);
         }},
        {"note bytes 116..118 are no note; 254 is the key-off",
         [](module &x) {
             // The events give row, channel and note byte. The last one is the upper border: 108 +
             // 13 = 121.
             x.patterns[0].events = {
                 {0, 0, 116}, {0, 1, 117}, {0, 2, 118}, {0, 3, 254}, {1, 0, 108}};
         },
         [](const loaded &l) {
             for (int ch = 0; ch < 3; ch++) EXPECT_EQ(l.event(0, 0, ch).note, 0) << ch;
             EXPECT_EQ(l.event(0, 0, 3).note, NOTE_KEY_OFF);
             EXPECT_EQ(l.event(0, 1, 0).note, 121);
         }},
        {"envelope values beyond 16 bits clamp",
         [](module &x) {
             // The file stores 32-bit values and the model 16-bit ones. Plain truncation would
             // turn 0x7FFFFFFF into -1; the limits -32768 and 32767 are expected instead.
             x.instruments[0].volume.points[1] = {-100000, 0x7FFFFFFF};
         },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().instruments[0].volume_envelope.points[1].x, -32768);
             EXPECT_EQ(l.mod().instruments[0].volume_envelope.points[1].y, 32767);
         }},
        {"volume and pan clamp to the model's ranges",
         [](module &x) {
             // Both volumes are at their byte maximum, and the result must still be 64. The pan of
             // 100 is likewise beyond the range and ends at 255.
             x.instruments[0].samples[0].base_volume = 255;
             x.instruments[0].samples[0].default_volume = 255;
             x.instruments[0].samples[0].pan = 100;
         },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().instruments[0].subs[0].volume, 64);
             EXPECT_EQ(l.mod().instruments[0].subs[0].pan, 255);
         }},
        {"pattern data without row ends: the rows end with the data",
         [](module &x) {
             // Flag 0x02 announces a note, and 47 follows. The data then ends without the zero
             // byte that closes a row: the event is kept and the later rows stay empty.
             x.patterns[1].raw = {0x02, 47};
         },
         [](const loaded &l) {
             EXPECT_EQ(l.event(1, 0, 0).note, 60);
             EXPECT_EQ(l.event(1, 1, 0).note, 0);
             EXPECT_EQ(l.mod().num_samples, 2); // the instruments after it are intact
         }},
        {"1024 samples fill the model",
         [](module &x) {
             // The first instrument has 2 samples, the second gets 14 and the 63 added ones have
             // 16 each: 2 + 14 + 1008 = 1024, exactly full.
             add_sample_instruments(x, 63);
             x.instruments[1].samples.resize(14);
             // The second instrument of the fixture is marked empty, so the mark has to go for its
             // 14 samples to count.
             x.instruments[1].empty = false;
         },
         [](const loaded &l) { EXPECT_EQ(l.mod().num_samples, 1024); }},
        {"an event without a channel byte goes to the next channel",
         [](module &x) { x.patterns[1].raw = {0x03, 2, 47, 0x02, 49, 0}; },
         [](const loaded &l) {
             EXPECT_EQ(l.event(1, 0, 2).note, 60);
             EXPECT_EQ(l.event(1, 0, 3).note, 62);
         }},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        module x = rtm_fixture::small();
        t.change(x);
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        t.check(l);
    }
}

TEST(RtmLoader, HostileFormsFail) {
    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"a 1025th sample", [](module &x) { add_sample_instruments(x, 64); }},
        {"0 channels", [](module &x) { x.channels = 0; }},
        {"33 channels", [](module &x) { x.channels = 33; }},
        {"256 orders", [](module &x) { x.orders.assign(256, 0); }},
        {"256 patterns", [](module &x) { x.pattern_count = 256; }},
        {"an order naming a missing pattern",
         [](module &x) {
             // The fixture has patterns 0 and 1, so order 2 points at nothing.
             x.orders = {0, 2};
         }},
        {"a pattern with more channels than the module",
         [](module &x) { x.patterns[0].channels = 5; }},
        {"a pattern of 257 rows", [](module &x) { x.patterns[1].rows = 257; }},
        {"a channel byte out of range",
         [](module &x) {
             // Channel 4 is the first one outside a pattern of four channels.
             x.patterns[1].raw = {0x03, 4, 47, 0};
         }},
        {"an event past the pattern's channels",
         [](module &x) { x.patterns[1].raw = {0x03, 3, 47, 0x02, 49, 0}; }},
        {"a volume envelope of 12 points", [](module &x) { x.instruments[0].volume.count = 12; }},
        {"a panning envelope of 12 points", [](module &x) { x.instruments[0].pan.count = 12; }},
        {"more samples than 16 before another instrument",
         [](module &x) { x.instruments[0].samples.resize(17); }},
        {"a missing instrument object", [](module &x) { x.instrument_count = 3; }},
    };
    for (const row &t : rows) {
        module x = rtm_fixture::small();
        // The fixture is built anew for each row, so each refusal belongs to the one change named
        // in the row.
        t.change(x);
        EXPECT_NE(loaded(x).result, 0) << t.what;
    }
}

TEST(RtmLoader, DamagedFilesAndPlayback) {
    // Playback and damage are run for both versions, because their headers differ and a cut can
    // fall into different fields.
    for (int version : {0x111, 0x112}) {
        module x = rtm_fixture::small();
        x.version = version;
        std::vector<uint8_t> file = rtm_fixture::write(x);
        expect_plays_to_end(file,
                            version == 0x111 ? "Real Tracker RTM 1.11" : "Real Tracker RTM 1.12");
        expect_survives_damage(file);
        expect_unknown_size_fails(file);
    }
}

} // namespace
