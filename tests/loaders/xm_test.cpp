// SPDX-License-Identifier: MIT
// XM loader: header variants and tracker names, pattern decoding, the cell
// and volume-column translation, instruments and samples, old versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fixtures/xm_writer.h"
#include "fixtures/loader_harness.h"
#include "loaders/registry.h"
#include "loading/loader_helpers.h"
#include "player/effect_codes.h"

// Generates XM files field by field and checks how the loader translates them. A test fills a
// fixture module, the writer produces the bytes, and the loaded wrapper loads them and gives
// access to the module, its quirks and single events. Because the writer stores counts and sizes
// separately from the data where a test asks for it, files can claim more than they contain. The
// tables hold one case to a row and load a fresh file for each, so no case depends on the one
// before.
extern const loader_entry xm_loader;

namespace {

using xm_fixture::cell;

struct loaded : loaded_with {
    explicit loaded(const std::vector<uint8_t> &module, int start = 0)
        : loaded_with(xm_loader, module, start) {}
};

// One channel and one row, so the cell under test is event (0, 0, 0). A test that raises the row
// count must also add a packed cell for each new row, as data that runs out inside a pattern fails
// the load.
xm_fixture::module one_cell_module(const cell &c) {
    xm_fixture::module x;
    x.channels = 1;
    x.patterns[0].rows = 1;
    x.patterns[0].packed = xm_fixture::pack_cells({c});
    return x;
}

xm_fixture::instrument one_sample_instrument(const xm_fixture::sample &s) {
    xm_fixture::instrument in;
    in.name = "lead";
    in.samples = {s};
    return in;
}

TEST(XmLoader, TestAcceptsTheSignatureAndReadsTheTitle) {
    xm_fixture::module x;
    // The control character in the title is expected back as a dot.
    x.name = "Title\x01";
    std::vector<uint8_t> file = xm_fixture::write(x);
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    char title[64] = {};
    EXPECT_EQ(xm_loader.test(h, title, 0), 0);
    EXPECT_STREQ(title, "Title.");
    EXPECT_EQ(xm_loader.test(h, nullptr, 0), 0);
    handle_close(h);
    file[16] = 'X'; // the blank after the colon is part of the signature
    h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    EXPECT_LT(xm_loader.test(h, title, 0), 0);
    handle_close(h);
}

TEST(XmLoader, TrackerNameGivesTheTypeAndTheFt2Rules) {
    // Name and header size decide together: FastTracker v2.00 gets the FT2 rules with a size of
    // 276, but with 275 it is an unknown tracker. Small differences in the name count as well:
    // OpenMPT followed by a blank gets the rules and OpenMPTx does not, and the extra blank in "v
    // 2.00" makes the file an old ModPlug one.
    struct row {
        const char *tracker;
        uint32_t header_size;
        const char *type;
        bool ft2;
    } rows[] = {
        {"FastTracker v2.00", 276, "FastTracker v2.00 XM 1.04", true},
        {"OpenMPT 1.31", 276, "OpenMPT 1.31 XM 1.04", true},
        {"OpenMPTx", 276, "OpenMPTx XM 1.04", false},
        {"MilkyTracker", 276, "MilkyTracker XM 1.04", false},
        {"FastTracker v 2.00", 276, "old ModPlug Tracker XM 1.04", false},
        {"", 276, "Digitrakker XM 1.04", false},
        {"FastTracker v2.00", 275, "unknown tracker XM 1.04", false},
        {"DigiBooster Pro 2.21", 276, "DigiBooster Pro 2.2 XM 1.04", false}, // 19 characters
    };
    for (const row &r : rows) {
        xm_fixture::module x;
        x.tracker = r.tracker;
        x.header_size = r.header_size;
        loaded l(xm_fixture::write(x));
        ASSERT_EQ(l.result, 0) << r.tracker;
        EXPECT_STREQ(l.mod().type, r.type);
        EXPECT_EQ((l.m->quirks & QF_FT2_RULES) != 0, r.ft2) << r.tracker;
        EXPECT_EQ(l.m->read_event_style, READ_EVENT_FT2);
        EXPECT_TRUE(l.m->quirks & QF_DELAY_RETRIGGERS);
        EXPECT_TRUE(l.m->quirks & QF_FINE_SLIDE_PARAMS);
    }
}

TEST(XmLoader, HeaderFieldsReachTheModule) {
    xm_fixture::module x;
    x.name = "song";
    x.version = 0x0104;
    x.channels = 6;
    x.speed = 3;
    x.tempo = 150;
    x.restart = 1;
    x.orders = {0, 0, 1};
    x.patterns.push_back(xm_fixture::pattern{});
    x.flags = 0;
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().name, "song");
    EXPECT_EQ(l.mod().num_channels, 6);
    EXPECT_EQ(l.mod().initial_speed, 3);
    EXPECT_EQ(l.mod().initial_bpm, 150);
    EXPECT_EQ(l.mod().length, 3);
    EXPECT_EQ(l.mod().restart, 1);
    EXPECT_EQ(l.mod().orders[2], 1);
    EXPECT_FALSE(l.m->quirks & QF_LINEAR_PERIODS);
    // Covers the whole channel table, not just the six channels in use: they all start in the
    // centre.
    for (int c = 0; c < MAX_CHANNELS; c++) EXPECT_EQ(l.mod().channels[c].pan, 128);
    x.flags = 1;
    loaded linear(xm_fixture::write(x));
    EXPECT_TRUE(linear.m->quirks & QF_LINEAR_PERIODS);
}

TEST(XmLoader, HeaderLimitsRefuseTheFile) {
    struct row {
        const char *what;
        // A lambda without captures converts to this plain function pointer. Each one changes a
        // single field of a module that loads otherwise, so a refusal can be put down to that
        // field.
        void (*change)(xm_fixture::module &);
    } rows[] = {
        {"257 orders", [](xm_fixture::module &x) { x.length = 257; }},
        {"257 patterns", [](xm_fixture::module &x) { x.declared_patterns = 257; }},
        {"256 instruments", [](xm_fixture::module &x) { x.declared_instruments = 256; }},
        {"restart 256", [](xm_fixture::module &x) { x.restart = 256; }},
        {"65 channels", [](xm_fixture::module &x) { x.channels = 65; }},
        {"speed 32", [](xm_fixture::module &x) { x.speed = 32; }},
        {"tempo 31", [](xm_fixture::module &x) { x.tempo = 31; }},
        {"tempo 256", [](xm_fixture::module &x) { x.tempo = 256; }},
        {"header size 19", [](xm_fixture::module &x) { x.header_size = 19; }},
        {"header size 277", [](xm_fixture::module &x) { x.header_size = 277; }},
    };
    for (const row &r : rows) {
        xm_fixture::module x;
        r.change(x);
        std::vector<uint8_t> file = xm_fixture::write(x);
        loaded l(file);
        EXPECT_LT(l.result, 0) << r.what;
        // Recognition has to apply the same limits, or a file could be accepted there and then
        // fail to load.
        EXPECT_LT(tested_with(xm_loader, file), 0) << r.what << ": the test refuses it too";
    }
}

TEST(XmLoader, Med2XmConversionsGetTheirTempoRepaired) {
    xm_fixture::module x;
    x.tracker = "MED2XM by T.Kallevo";
    // The limits test has a tempo of 31 and a speed of 32 refused, so 6 and 33 pass only because
    // of the tracker name. The tempo is replaced, giving 155, while the speed is kept as stored.
    x.tempo = 6;
    x.speed = 33; // allowed for these conversions only
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().initial_bpm, 155);
    EXPECT_EQ(l.mod().initial_speed, 33);
    EXPECT_FALSE(l.m->quirks & QF_FT2_RULES);
}

TEST(XmLoader, PatternsGetRowCountsAndAnExtraEmptyPattern) {
    xm_fixture::module x;
    x.channels = 2;
    // A stored row count of 0 means 256 rows, and a pattern without packed data is accepted as
    // empty.
    x.patterns = {xm_fixture::pattern{0, {}}, xm_fixture::pattern{5, {}}};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.mod().num_patterns, 3);
    // Two patterns of two channels use tracks 0 to 3. The added empty pattern points both channels
    // at the single track 4, so writing to one channel of it would change the other as well.
    EXPECT_EQ(l.mod().num_tracks, 5);
    EXPECT_EQ(l.mod().patterns[0]->rows, 256);
    EXPECT_EQ(l.mod().patterns[1]->rows, 5);
    const pattern *extra = l.mod().patterns[2];
    EXPECT_EQ(extra->rows, 64);
    EXPECT_EQ(extra->track_index[0], 4);
    EXPECT_EQ(extra->track_index[1], 4);
    EXPECT_EQ(l.mod().tracks[4]->rows, 64);

    x.patterns[1].rows = 257;
    loaded too_long(xm_fixture::write(x));
    EXPECT_LT(too_long.result, 0);
}

TEST(XmLoader, AllPatternNumbersStoredLeavesNoExtraPattern) {
    xm_fixture::module x;
    x.channels = 1;
    // With 256 patterns each number an order byte can hold has a stored pattern, so no extra one
    // is needed and the tracks stay at 256 * 1.
    x.patterns.assign(256, xm_fixture::pattern{1, {}});
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_patterns, 256);
    EXPECT_EQ(l.mod().num_tracks, 256);
    for (int p = 0; p < 256; p++) ASSERT_NE(l.mod().patterns[p], nullptr);
}

TEST(XmLoader, PackedCellsUseTheMaskOrTheFullForm) {
    xm_fixture::module x;
    x.channels = 2;
    // Two channels and two rows make four cells, stored row by row. A first byte with the top bit
    // set is a mask: 0x90 is followed by a parameter only, 0x80 by nothing and 0x81 by a note. A
    // first byte below 0x80 is itself the note of a full cell of five bytes.
    x.patterns[0].rows = 2;
    // full form: note 49, instrument 1, volume 0x40, effect 0xC 0x20; then a
    // mask with only the effect parameter; then an empty mask; then leftovers
    x.patterns[0].packed = {49, 1, 0x40, 0x0C, 0x20, 0x90, 0x07, 0x80, 0x81, 2, 0xAA, 0xBB};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    const note_event &a = l.event(0, 0, 0);
    EXPECT_EQ(a.note, 61);
    EXPECT_EQ(a.instrument, 1);
    // Volume bytes 0x10 to 0x50 become 1 to 65, which leaves 0 to mean no volume; 0x40 gives 49.
    EXPECT_EQ(a.volume, 0x40 - 15);
    EXPECT_EQ(a.fx_type, EFFECT_SET_VOLUME);
    EXPECT_EQ(a.fx_param, 0x20);
    EXPECT_EQ(l.event(0, 0, 1).fx_param, 7);
    EXPECT_EQ(l.event(0, 1, 0).note, 0);
    // This fourth cell completes the pattern, with 2 + 12 = 14, and the two bytes after it are
    // ignored.
    EXPECT_EQ(l.event(0, 1, 1).note, 14);

    x.patterns[0].packed = {0x81, 10, 0x81, 10, 0x81}; // the last cell's note is missing
    loaded cut(xm_fixture::write(x));
    EXPECT_LT(cut.result, 0);
}

TEST(XmLoader, CellTranslation) {
    constexpr int none = 0;
    // Notes rise by 12, so 1 to 96 become 13 to 108. Note 97 is key off, turned into a fade when
    // an instrument stands beside it, unless the cell also has a note delay. Volume bytes from
    // 0x60 up become a second effect: the high digit picks it, and the low digit is its amount,
    // moved to the half the effect reads, as 0x63 gives 0x03 and 0x73 gives 0x30. An effect type
    // that is dropped becomes 0 while its parameter stays.
    struct row {
        const char *what;
        cell in;
        note_event out; // note, instrument, volume, fx, param, fx2, param2
    } rows[] = {
        {"note 1", {1, 0, 0, 0, 0}, {13, 0, 0, 0, 0, 0, 0, 0}},
        {"note 96", {96, 0, 0, 0, 0}, {108, 0, 0, 0, 0, 0, 0, 0}},
        {"note 98 is no note", {98, 0, 0, 0, 0}, {none, 0, 0, 0, 0, 0, 0, 0}},
        {"note 255 is no note", {255, 0, 0, 0, 0}, {none, 0, 0, 0, 0, 0, 0, 0}},
        {"key off", {97, 0, 0, 0, 0}, {NOTE_KEY_OFF, 0, 0, 0, 0, 0, 0, 0}},
        {"key off with instrument fades", {97, 3, 0, 0, 0}, {NOTE_FADE, 3, 0, 0, 0, 0, 0, 0}},
        {"key off with note delay",
         {97, 3, 0, 0xE, 0xD2},
         {NOTE_KEY_OFF, 3, 0, 0xE, 0xD2, 0, 0, 0}},
        {"vibrato waveform 3", {0, 0, 0, 0xE, 0x43}, {0, 0, 0, EFFECT_EXTENDED, 0x42, 0, 0, 0}},
        {"tremolo waveform 3", {0, 0, 0, 0xE, 0x73}, {0, 0, 0, EFFECT_EXTENDED, 0x72, 0, 0, 0}},
        {"effect 18 dropped", {0, 0, 0, 18, 0x33}, {0, 0, 0, 0, 0x33, 0, 0, 0}},
        {"key off effect kept", {0, 0, 0, 20, 0x04}, {0, 0, 0, EFFECT_KEY_OFF, 4, 0, 0, 0}},
        {"tremor kept", {0, 0, 0, 29, 0x11}, {0, 0, 0, EFFECT_TREMOR, 0x11, 0, 0, 0}},
        {"extra fine slide kept", {0, 0, 0, 33, 0x12}, {0, 0, 0, 33, 0x12, 0, 0, 0}},
        {"effect 35 dropped", {0, 0, 0, 35, 0x12}, {0, 0, 0, 0, 0x12, 0, 0, 0}},
        {"volume 0x10", {0, 0, 0x10, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}},
        {"volume 0x50", {0, 0, 0x50, 0, 0}, {0, 0, 65, 0, 0, 0, 0, 0}},
        {"volume 0x05 ignored", {0, 0, 0x05, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"volume 0x55 ignored", {0, 0, 0x55, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"slide down", {0, 0, 0x63, 0, 0}, {0, 0, 0, 0, 0, EFFECT_SECOND_VOLUME_SLIDE, 0x03, 0}},
        {"slide up", {0, 0, 0x73, 0, 0}, {0, 0, 0, 0, 0, EFFECT_SECOND_VOLUME_SLIDE, 0x30, 0}},
        {"fine down", {0, 0, 0x82, 0, 0}, {0, 0, 0, 0, 0, EFFECT_EXTENDED, 0xB2, 0}},
        {"fine up", {0, 0, 0x92, 0, 0}, {0, 0, 0, 0, 0, EFFECT_EXTENDED, 0xA2, 0}},
        {"vibrato speed", {0, 0, 0xA4, 0, 0}, {0, 0, 0, 0, 0, EFFECT_VIBRATO, 0x40, 0}},
        {"vibrato depth", {0, 0, 0xB4, 0, 0}, {0, 0, 0, 0, 0, EFFECT_VIBRATO, 0x04, 0}},
        {"pan", {0, 0, 0xCF, 0, 0}, {0, 0, 0, 0, 0, EFFECT_SET_PAN, 0xF0, 0}},
        {"pan left", {0, 0, 0xD2, 0, 0}, {0, 0, 0, 0, 0, EFFECT_PAN_SLIDE_NO_MEMORY, 0x20, 0}},
        {"pan right", {0, 0, 0xE2, 0, 0}, {0, 0, 0, 0, 0, EFFECT_PAN_SLIDE_NO_MEMORY, 0x02, 0}},
        {"porta", {0, 0, 0xF3, 0, 0}, {0, 0, 0, 0, 0, EFFECT_TONE_PORTAMENTO, 0x30, 0}},
        {"porta beside 3xx",
         {0, 0, 0xF3, 3, 0x20},
         {0, 0, 0, 0, 0, EFFECT_TONE_PORTAMENTO, 0x60, 0}},
        {"porta 8 beside 3xx",
         {0, 0, 0xF8, 3, 0x20},
         {0, 0, 0, 0, 0, EFFECT_TONE_PORTAMENTO, 255, 0}},
        {"porta beside 5xy",
         {0, 0, 0xF2, 5, 0x04},
         {0, 0, 0, EFFECT_VOLUME_SLIDE, 0x04, EFFECT_TONE_PORTAMENTO, 0x40, 0}},
        {"porta drops the offset",
         {0, 0, 0xF2, 9, 0x10},
         {0, 0, 0, 0, 0, EFFECT_TONE_PORTAMENTO, 0x20, 0}},
        {"offset stays without porta",
         {0, 0, 0xC2, 9, 0x10},
         {0, 0, 0, EFFECT_SAMPLE_OFFSET, 0x10, EFFECT_SET_PAN, 0x20, 0}},
    };
    // Volume column portamento 0xF3 is 0x30 on its own. Beside a 3xx effect it is doubled, 3 * 16
    // * 2 = 0x60, and the 3xx goes away with its parameter; 0xF8 would give 256 and is capped at
    // 255. Beside 5xy the doubled value joins a plain volume slide. A sample offset is removed by
    // the portamento but stays beside a volume column pan.
    for (const row &r : rows) {
        loaded l(xm_fixture::write(one_cell_module(r.in)));
        ASSERT_EQ(l.result, 0) << r.what;
        const note_event &e = l.event(0, 0, 0);
        EXPECT_EQ(std::memcmp(&e, &r.out, sizeof e), 0)
            << r.what << ": " << int(e.note) << " " << int(e.instrument) << " " << int(e.volume)
            << " " << int(e.fx_type) << " " << int(e.fx_param) << " " << int(e.fx2_type) << " "
            << int(e.fx2_param);
    }
}

TEST(XmLoader, InstrumentHeaderGivesEnvelopesKeyMapAndVibrato) {
    xm_fixture::instrument in;
    in.name = "bass";
    in.samples.resize(2);
    // The 96 keys of the file start at index 12 of the module's map, hence key_map[12] for entry 0
    // and key_map[107] for entry 95.
    in.key_map[0] = 1;  // C-0 -> second sample
    in.key_map[95] = 2; // not below the count: plays nothing
    // After the points come their count, the sustain point, loop start, loop end and the flags.
    // 0x08 is none of the three flags expected below and has to be filtered out.
    in.volume_envelope = {{{0, 64}, {10, 32}, {20, 0}}, 3, 1, 0, 2, 0x07 | 0x08};
    in.pan_envelope = {{{0, 32}}, 13, 0, 0, 0, 1}; // 13 points: switched off
    in.vibrato_type = 1;
    in.vibrato_sweep = 2;
    in.vibrato_depth = 3;
    in.vibrato_rate = 4;
    in.fadeout = 300;
    xm_fixture::module x;
    x.instruments = {in};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    const instrument &ins = l.mod().instruments[0];
    EXPECT_STREQ(ins.name, "bass");
    EXPECT_EQ(ins.num_subs, 2);
    // The fadeout is doubled on loading, 300 becoming 600, and the vibrato depth is multiplied by
    // four, 3 becoming 12.
    EXPECT_EQ(ins.fadeout, 600);
    EXPECT_EQ(ins.key_map[12].sub, 1);
    EXPECT_EQ(ins.key_map[13].sub, 0);
    EXPECT_EQ(ins.key_map[107].sub, 255);
    const envelope &v = ins.volume_envelope;
    EXPECT_EQ(v.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP); // no stray bits
    EXPECT_EQ(v.num_points, 3);
    EXPECT_EQ(v.sustain_start, 1);
    EXPECT_EQ(v.loop_end, 2);
    EXPECT_EQ(v.points[1].x, 10);
    EXPECT_EQ(v.points[1].y, 32);
    EXPECT_FALSE(ins.pan_envelope.flags & ENV_ON);
    for (int s = 0; s < 2; s++) {
        // The file stores one vibrato for the instrument, but the module keeps it in the
        // sub-instruments, so both get a copy.
        const sub_instrument &sub = ins.subs[s];
        EXPECT_EQ(sub.vibrato_wave, 1);
        EXPECT_EQ(sub.vibrato_sweep, 2);
        EXPECT_EQ(sub.vibrato_depth, 12);
        EXPECT_EQ(sub.vibrato_rate, 4);
        EXPECT_EQ(sub.sample, s);
    }
    EXPECT_EQ(l.mod().num_samples, 2);
}

TEST(XmLoader, ShortInstrumentHeaderHasNoEnvelopeOrKeyMap) {
    xm_fixture::instrument in = one_sample_instrument({});
    // A 40-byte header ends before the key map and the envelopes, so the values set below must not
    // show up in the module.
    in.header_size = 40;
    in.key_map[0] = 1;
    in.volume_envelope = {{{0, 64}}, 1, 0, 0, 0, 1};
    xm_fixture::module x;
    x.instruments = {in, one_sample_instrument({})};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().instruments[0].volume_envelope.flags, 0);
    EXPECT_EQ(l.mod().instruments[0].key_map[12].sub, 0);
    // Sample numbers run on from one instrument to the next. The second instrument is found only
    // if the loader steps over the first by its stored header size.
    EXPECT_EQ(l.mod().instruments[1].subs[0].sample, 1);
}

TEST(XmLoader, SampleHeadersAndDeltaData) {
    xm_fixture::sample s8;
    s8.length = 4;
    s8.loop_start = 1;
    s8.loop_length = 2;
    s8.type = 1;
    s8.volume = 40;
    s8.finetune = -16;
    s8.pan = 200;
    s8.relative_note = -12;
    s8.name = "eight";
    // Each byte is the difference from the value before, wrapping at 8 bits: 10, then 10 + 250 =
    // 260, which is 4, then 4 + 6 = 10.
    s8.data = {10, 250, 6, 0};
    xm_fixture::sample s16;
    // For 16-bit samples the file gives length and loop in bytes, so they are halved: 8 bytes
    // become 4 frames, and a loop of 4 bytes from byte 2 becomes frames 1 to 3.
    s16.length = 8;
    s16.loop_start = 2;
    s16.loop_length = 4;
    s16.type = 0x12; // ping-pong, 16-bit
    // The differences, low byte first, are 256, 256 and -512, so the running sum is 256, 512 and
    // 0.
    s16.data = {0x00, 0x01, 0x00, 0x01, 0x00, 0xFE, 0x00, 0x00};
    xm_fixture::instrument in;
    in.samples = {s8, s16};
    xm_fixture::module x;
    x.instruments = {in};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    const sample &a = l.mod().samples[0];
    EXPECT_STREQ(a.name, "eight");
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.loop_start, 1);
    EXPECT_EQ(a.loop_end, 3);
    EXPECT_EQ(a.flags, SAMPLE_LOOP);
    const int8_t *d8 = static_cast<const int8_t *>(a.data);
    EXPECT_EQ(d8[0], 10);
    EXPECT_EQ(d8[1], 4);
    EXPECT_EQ(d8[2], 10);
    const sub_instrument &sub = l.mod().instruments[0].subs[0];
    EXPECT_EQ(sub.volume, 40);
    EXPECT_EQ(sub.finetune, -16);
    EXPECT_EQ(sub.pan, 200);
    EXPECT_EQ(sub.transpose, -12);
    const sample &b = l.mod().samples[1];
    EXPECT_EQ(b.length, 4);
    EXPECT_EQ(b.loop_start, 1);
    EXPECT_EQ(b.loop_end, 3);
    EXPECT_EQ(b.flags, SAMPLE_16BIT | SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
    const int16_t *d16 = static_cast<const int16_t *>(b.data);
    EXPECT_EQ(d16[0], 256);
    EXPECT_EQ(d16[1], 512);
    EXPECT_EQ(d16[2], 0);
}

TEST(XmLoader, LoopPointsFromHugeFieldsDoNotWrap) {
    xm_fixture::sample s;
    s.length = 100;
    s.loop_start = 0xFFFFFF00u;
    s.loop_length = 0x200; // the 32-bit sum would wrap to 0x100
    s.type = 1;
    s.data.assign(100, 1);
    xm_fixture::module x;
    x.instruments = {one_sample_instrument(s)};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    const sample &a = l.mod().samples[0];
    EXPECT_FALSE(a.flags & SAMPLE_LOOP); // past the end: no loop, not loop 0..100
    EXPECT_EQ(a.length, 100);
}

TEST(XmLoader, InstrumentLimitsRefuseTheFile) {
    struct row {
        const char *what;
        void (*change)(xm_fixture::instrument &);
    } rows[] = {
        {"17 samples", [](xm_fixture::instrument &in) { in.declared_samples = 17; }},
        {"sample header 257", [](xm_fixture::instrument &in) { in.sample_header_size = 257; }},
        {"header size 32", [](xm_fixture::instrument &in) { in.header_size = 32; }},
        {"length 2^28 + 1",
         [](xm_fixture::instrument &in) { in.samples[0].length = (1u << 28) + 1; }},
    };
    for (const row &r : rows) {
        xm_fixture::instrument in = one_sample_instrument({});
        r.change(in);
        xm_fixture::module x;
        x.instruments = {in};
        loaded l(xm_fixture::write(x));
        EXPECT_LT(l.result, 0) << r.what;
    }
}

TEST(XmLoader, MoreSamplesThanTheModelHoldsAreRefused) {
    xm_fixture::instrument in;
    // An instrument may have 16 samples, while 17 are refused in the limits test. 64 * 16 fills
    // the sample table exactly, and the single sample added later makes 1025.
    in.samples.resize(16);
    xm_fixture::module x;
    x.instruments.assign(64, in); // 1024: the most the model holds
    loaded full(xm_fixture::write(x));
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(full.mod().num_samples, 1024);
    x.instruments.push_back(one_sample_instrument({}));
    loaded over(xm_fixture::write(x));
    EXPECT_LT(over.result, 0);
}

TEST(XmLoader, InstrumentsMissingAtTheEndStayEmpty) {
    xm_fixture::module x;
    x.instruments = {one_sample_instrument({})};
    // The header promises three instruments but only one is written. A file that ends between
    // instruments is accepted, and the missing ones still count, without samples.
    x.declared_instruments = 3;
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_instruments, 3);
    EXPECT_EQ(l.mod().instruments[0].num_subs, 1);
    EXPECT_EQ(l.mod().instruments[2].num_subs, 0);
    EXPECT_EQ(l.mod().num_samples, 1);
}

TEST(XmLoader, InstrumentsWithoutSamplesAreSkipped) {
    for (uint32_t size : {29u, 33u, 263u}) { // 29: the short header some trackers write
        xm_fixture::instrument empty;
        empty.header_size = size;
        empty.name = "empty";
        xm_fixture::module x;
        // The filled instrument stands between two empty ones. It loads only if the first was
        // skipped by exactly its header size, and it gets sample 0 because an empty instrument
        // uses up no sample number.
        x.instruments = {empty, one_sample_instrument({}), empty};
        loaded l(xm_fixture::write(x));
        ASSERT_EQ(l.result, 0) << size;
        EXPECT_STREQ(l.mod().instruments[0].name, "empty");
        EXPECT_EQ(l.mod().instruments[0].num_subs, 0);
        EXPECT_EQ(l.mod().instruments[1].num_subs, 1) << size;
        EXPECT_EQ(l.mod().instruments[1].subs[0].sample, 0);
        EXPECT_STREQ(l.mod().instruments[2].name, "empty") << size; // last, at the file's end
    }
}

TEST(XmLoader, AdpcmSamplesAreMarkedByTheReservedByte) {
    xm_fixture::sample s;
    s.length = 4;
    s.reserved = 0xAD;
    // The data starts with a table of 16 steps, followed by two samples in each byte, low digit
    // first. 0x01 picks entries 1 and 0, and 0xF1 picks 1 and 15, so the running sum is 5, 5, 10,
    // 13. The length of 4 counts decoded samples, not the 18 stored bytes.
    s.data.assign(16, 0);
    s.data[1] = 5;                             // table: 0, 5, 0, ...
    s.data[15] = 3;                            // ... 3 at 15
    s.data.insert(s.data.end(), {0x01, 0xF1}); // +5, +0, +5, +3
    xm_fixture::module x;
    x.instruments = {one_sample_instrument(s)};
    loaded l(xm_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    const int8_t *d = static_cast<const int8_t *>(l.mod().samples[0].data);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d[1], 5);
    EXPECT_EQ(d[2], 10);
    EXPECT_EQ(d[3], 13);
}

TEST(XmLoader, OldVersionsKeepInstrumentsFirstAndSampleDataLast) {
    for (int version : {0x0102, 0x0103}) {
        xm_fixture::sample s;
        s.length = 3;
        s.data = {1, 1, 1};
        xm_fixture::module x = one_cell_module({49, 1, 0, 0, 0});
        x.version = static_cast<uint16_t>(version);
        x.patterns[0].rows = version == 0x0102 ? 256 : 7;
        xm_fixture::instrument in = one_sample_instrument(s);
        xm_fixture::instrument second = one_sample_instrument(s);
        second.samples[0].data = {2, 2, 2};
        x.instruments = {in, second};
        // The pattern needs a cell for each row, so the rows after the first get an empty mask,
        // 0x80; with 256 rows that makes 255 of them.
        x.patterns[0].packed.insert(x.patterns[0].packed.end(), x.patterns[0].rows - 1, 0x80);
        loaded l(xm_fixture::write(x));
        ASSERT_EQ(l.result, 0) << version;
        EXPECT_EQ(l.mod().patterns[0]->rows, version == 0x0102 ? 256 : 7);
        EXPECT_EQ(l.event(0, 0, 0).note, 61);
        const int8_t *a = static_cast<const int8_t *>(l.mod().samples[0].data);
        const int8_t *b = static_cast<const int8_t *>(l.mod().samples[1].data);
        // Differences of 1, 1, 1 add up to 3 and those of 2, 2, 2 to 6, so each sample must have
        // received its own block from the end of the file.
        EXPECT_EQ(a[2], 3) << version;
        EXPECT_EQ(b[2], 6) << version;
        EXPECT_EQ(l.mod().type[std::strlen(l.mod().type) - 1], version == 0x0102 ? '2' : '3');
    }
}

TEST(XmLoader, EmbeddedModuleIsReadFromItsStart) {
    xm_fixture::sample s;
    s.length = 2;
    s.data = {7, 1};
    xm_fixture::module x = one_cell_module({49, 1, 0, 0, 0});
    x.instruments = {one_sample_instrument(s)};
    std::vector<uint8_t> file = xm_fixture::write(x);
    // The module now begins 300 bytes into the buffer, so positions in it must be counted from
    // there and not from the buffer's start.
    std::vector<uint8_t> outer = embedded(file, 300);
    data_handle *h = handle_open_memory(outer.data(), static_cast<int>(outer.size()));
    char title[64] = {};
    EXPECT_EQ(xm_loader.test(h, title, 300), 0);
    EXPECT_STREQ(title, "xm test");
    handle_close(h);
    loaded l(file, 300);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 61);
    EXPECT_EQ(static_cast<const int8_t *>(l.mod().samples[0].data)[1], 8);
}

TEST(XmLoader, GeneratedFilesPassTheLoadPipelineAndPlay) {
    xm_fixture::module plain = one_cell_module({49, 1, 0x30, 0, 0});
    xm_fixture::sample s;
    s.length = 64;
    s.type = 1;
    s.loop_length = 64;
    s.data.assign(64, 3);
    plain.instruments = {one_sample_instrument(s)};
    xm_fixture::module full = plain;
    full.patterns.assign(256, full.patterns[0]);
    // Plays the lowest and the highest pattern number, in a song that has no room for the extra
    // empty pattern.
    full.orders = {0, 255};
    xm_fixture::module old = plain;
    old.version = 0x0102;
    xm_fixture::module empty;
    empty.orders = {1}; // names the extra empty pattern
    for (const xm_fixture::module &x : {plain, full, old, empty}) {
        std::vector<uint8_t> file = xm_fixture::write(x);
        qel_context ctx = qel_create_context();
        // This goes through the public calls, so the steps between loading and playing are run as
        // well as the loader.
        ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0);
        ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
        int frames = 0; // to the end, or a few seconds
        while (frames < 1000 && qel_play_frame(ctx) == 0) frames++;
        EXPECT_GT(frames, 0);
        qel_end_player(ctx);
        qel_free_context(ctx);
    }
}

} // namespace
