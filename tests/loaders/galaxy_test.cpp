// SPDX-License-Identifier: MIT
// Galaxy Music System 4.0 and 5.0 loaders: recognition and titles, the two
// passes (header, orders, counted patterns and instruments), the shared
// event coding, both instrument layouts, the mended hostile forms and
// damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixtures/galaxy_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Runs both Galaxy loaders over modules from one fixture writer, whose v5 flag selects the file
// layout and, through loader_of, the loader. Tests of shared behaviour loop over both versions,
// while the instrument layouts are checked apart. The edge-case and hostile tables change a fresh
// small module per row, and the row says what must hold afterwards. Event bytes are written by
// hand where the coding itself is under test. The last tests cover playback, damage and the MUSE
// wrapper.
extern const loader_entry gms4_loader;
extern const loader_entry gms5_loader;

namespace {

using galaxy_fixture::module;

// The version flag lives in the module, so a test cannot pair a file with the wrong loader unless
// it names the other one itself, as the recognition test does.
const loader_entry &loader_of(const module &x) {
    return x.v5 ? gms5_loader : gms4_loader;
}

// The first row's event bytes, then the ends of the fixture's other rows.
std::vector<uint8_t> ended_rows(std::vector<uint8_t> first, int rows = 16) {
    // A zero byte ends a row, so 16 rows need 15 more zeros. The bytes passed in must already hold
    // the zero that ends the first row, or the pattern comes out one row short.
    first.insert(first.end(), static_cast<size_t>(rows - 1), 0);
    return first;
}

// 4.0 instruments after the first holding `count` samples without data.
void add_empty_samples(module &x, int count) {
    // Numbering starts at 1 because the small 4.0 module already uses instrument 0, and a repeated
    // number fails the load. An instrument takes at most 255 samples: a count of 1022 gives four
    // full instruments and a fifth with 2.
    for (int i = 1; count > 0; i++) {
        galaxy_fixture::instrument4 ins(i);
        ins.samples.resize(static_cast<size_t>(std::min(count, 255)));
        count -= static_cast<int>(ins.samples.size());
        x.instruments4.push_back(ins);
    }
}

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(loader_of(x), galaxy_fixture::write(x), start) {}
};

TEST(GalaxyLoader, TestsReadTheTitleAndRefuseNearMisses) {
    for (bool v5 : {false, true}) {
        SCOPED_TRACE(v5 ? "5.0" : "4.0");
        module x = galaxy_fixture::small(v5);
        x.title = "Galaxy Title";
        std::vector<uint8_t> file = galaxy_fixture::write(x);
        const loader_entry &mine = loader_of(x);
        const loader_entry &other = v5 ? gms4_loader : gms5_loader;
        EXPECT_EQ(test_bytes(mine, file, 0, "Galaxy Title"), 0);
        EXPECT_EQ(test_bytes(mine, file, 33, "Galaxy Title"), 0);
        // The two formats must not claim each other's files, whichever loader is asked first.
        EXPECT_LT(test_bytes(other, file, 0, nullptr), 0);
        std::vector<uint8_t> bad = file;
        bad[12] = 'X'; // the first chunk must be the song header
        EXPECT_LT(test_bytes(mine, bad, 0, nullptr), 0);
        // Starting again from the intact file keeps this to a single wrong byte, so the refusal
        // cannot come from the previous change.
        bad = file;
        bad[3] = 'X';
        EXPECT_LT(test_bytes(mine, bad, 0, nullptr), 0);
    }
}

TEST(GalaxyLoader, LoadsTheSongPatternsAndEvents) {
    for (bool v5 : {false, true}) {
        SCOPED_TRACE(v5 ? "5.0" : "4.0");
        module x = galaxy_fixture::small(v5);
        x.pans[1] = 10;
        loaded l(x, 17);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, v5 ? "Galaxy Music System 5.0" : "Galaxy Music System 4.0");
        EXPECT_STREQ(mod.name, "galaxy fixture");
        EXPECT_EQ(l.m->c4_rate, 8363);
        EXPECT_EQ(l.m->read_event_style, READ_EVENT_FT2);
        // Compared for equality, so an extra quirk, such as linear periods, fails here too.
        EXPECT_EQ(l.m->quirks, QF_FINE_SLIDE_PARAMS | QF_DELAY_RETRIGGERS);
        EXPECT_EQ(mod.num_channels, 4);
        EXPECT_EQ(mod.initial_speed, 6);
        EXPECT_EQ(mod.initial_bpm, 125);
        // A 5.0 channel pan is doubled, 10 to 20. The 4.0 module is given the same value and keeps
        // the centre, 128.
        EXPECT_EQ(mod.channels[1].pan, v5 ? 20 : 128);
        EXPECT_EQ(mod.channels[0].pan, 128);
        ASSERT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[1], 1);
        ASSERT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.num_tracks, 8);
        EXPECT_EQ(mod.patterns[0]->rows, 16);
        EXPECT_EQ(mod.patterns[1]->rows, 8);
        const note_event &a = l.event(0, 0, 0);
        EXPECT_EQ(a.note, 49);
        EXPECT_EQ(a.instrument, 1);
        EXPECT_EQ(a.volume, 33);
        const note_event &b = l.event(0, 2, 1);
        EXPECT_EQ(b.fx_type, EFFECT_VOLUME_SLIDE);
        EXPECT_EQ(b.fx_param, 0x0F);
        EXPECT_EQ(b.note, 61);
        EXPECT_EQ(l.event(0, 4, 2).fx_type, EFFECT_SET_SPEED);
        EXPECT_EQ(l.event(0, 4, 2).fx_param, 3);
        EXPECT_EQ(l.event(0, 8, 0).note, NOTE_KEY_OFF);
        EXPECT_EQ(l.event(1, 0, 3).volume, 51);
        EXPECT_EQ(l.event(1, 7, 0).fx_type, EFFECT_PATTERN_BREAK);
    }
}

TEST(GalaxyLoader, ReadsVersion4Instruments) {
    loaded l(galaxy_fixture::small(false));
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    ASSERT_EQ(mod.num_instruments, 1);
    ASSERT_EQ(mod.num_samples, 2);
    const instrument &ins = mod.instruments[0];
    EXPECT_STREQ(ins.name, "lead");
    ASSERT_EQ(ins.num_subs, 2);
    // The key map sends single keys to the second sub-instrument; the last key checked stays with
    // the first.
    EXPECT_EQ(ins.key_map[2].sub, 1);
    EXPECT_EQ(ins.key_map[107].sub, 0);
    const envelope &v = ins.volume_envelope;
    EXPECT_EQ(v.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    EXPECT_EQ(v.num_points, 3);
    EXPECT_EQ(v.sustain_start, 1);
    EXPECT_EQ(v.loop_end, 2);
    EXPECT_EQ(v.points[1].x, 16);
    EXPECT_EQ(v.points[1].y, 32);
    EXPECT_EQ(v.points[2].x, 32);
    // The points are read even though the envelope is switched off, as its flags of 0 show.
    EXPECT_EQ(ins.pan_envelope.num_points, 2);
    EXPECT_EQ(ins.pan_envelope.flags, 0);
    const sub_instrument &s0 = ins.subs[0];
    // A 4.0 sample pan is multiplied by 4, so the stored 20 gives 80. A stored 0 is the exception
    // and means centre, which is what the second sub-instrument gets.
    EXPECT_EQ(s0.pan, 80);
    EXPECT_EQ(s0.volume, 60);
    EXPECT_EQ(s0.sample, 0);
    EXPECT_EQ(s0.vibrato_wave, 1);
    EXPECT_EQ(s0.vibrato_sweep, 2);
    EXPECT_EQ(s0.vibrato_depth, 3);
    EXPECT_EQ(s0.vibrato_rate, 4);
    EXPECT_EQ(s0.transpose, 0);
    EXPECT_EQ(ins.subs[1].pan, 128);
    // Samples are numbered across the module in reading order, and the sub-instrument refers to
    // that number.
    EXPECT_EQ(ins.subs[1].sample, 1);
    EXPECT_EQ(ins.subs[1].transpose, 12);
    EXPECT_STREQ(mod.samples[0].name, "lead a");
    EXPECT_EQ(mod.samples[0].length, 300);
    EXPECT_EQ(mod.samples[0].loop_start, 20);
    EXPECT_EQ(mod.samples[0].loop_end, 280);
    EXPECT_EQ(mod.samples[0].flags, SAMPLE_LOOP);
    std::vector<uint8_t> stored = galaxy_fixture::sample_bytes(300, 1, {});
    // The comparison stops at the loop end, 280 of 300 bytes.
    EXPECT_EQ(std::memcmp(mod.samples[0].data, stored.data(), 280), 0);
    EXPECT_EQ(mod.samples[1].length, 100);
    EXPECT_EQ(mod.samples[1].flags, SAMPLE_16BIT);
}

TEST(GalaxyLoader, ReadsVersion5Instruments) {
    loaded l(galaxy_fixture::small(true));
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    // Unlike the 4.0 fixture, which has one instrument with two samples, this one has two
    // instruments with one sample each.
    ASSERT_EQ(mod.num_instruments, 2);
    ASSERT_EQ(mod.num_samples, 2);
    const instrument &ins = mod.instruments[0];
    EXPECT_STREQ(ins.name, "lead");
    ASSERT_EQ(ins.num_subs, 1);
    EXPECT_EQ(ins.subs[0].volume, 64);
    EXPECT_EQ(ins.subs[0].pan, 128);
    EXPECT_EQ(ins.subs[0].sample, 0);
    EXPECT_EQ(mod.instruments[1].subs[0].volume, 32);
    EXPECT_EQ(mod.instruments[1].subs[0].transpose, 12);
    EXPECT_EQ(mod.instruments[1].subs[0].sample, 1);
    EXPECT_STREQ(mod.samples[0].name, "lead sample");
    EXPECT_EQ(mod.samples[0].flags, SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[0].loop_end, 280);
    std::vector<uint8_t> stored = galaxy_fixture::sample_bytes(300, 1, {});
    EXPECT_EQ(std::memcmp(mod.samples[0].data, stored.data(), 280), 0); // signed (bit 7)
    EXPECT_EQ(mod.samples[1].flags, SAMPLE_16BIT);
    EXPECT_EQ(mod.samples[1].length, 200);
    // Bit 7 clear: unsigned data.
    module x = galaxy_fixture::small(true);
    // Unsigned bytes are centred on 0x80, so loading takes 128 away: 0x81 becomes 1, 0x7F becomes
    // -1 and 0x00 becomes -128. The length is set to match the four bytes of data.
    x.instruments5[0].flags = 0x00;
    x.instruments5[0].data = {0x80, 0x81, 0x7F, 0x00};
    x.instruments5[0].length = 4;
    loaded u(x);
    ASSERT_EQ(u.result, 0);
    const int8_t *d = static_cast<const int8_t *>(u.mod().samples[0].data);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[2], -1);
    EXPECT_EQ(d[3], -128);
}

// The edge cases of both layouts, one row each.
TEST(GalaxyLoader, EdgeCases) {
    // change edits the small module before it is written, and check looks at the loaded result.
    // The lambdas capture nothing, which is what lets them convert to these plain function
    // pointers.
    struct row {
        const char *what;
        bool v5;
        void (*change)(module &);
        void (*check)(const loaded &);
    } rows[] = {
        {"flags bit 0 set keeps Amiga periods", false, [](module &x) { x.flags = 1; },
         [](const loaded &l) { EXPECT_FALSE(l.m->quirks & QF_LINEAR_PERIODS); }},
        {"flags bit 0 clear: linear periods", true, [](module &x) { x.flags = 0; },
         [](const loaded &l) { EXPECT_TRUE(l.m->quirks & QF_LINEAR_PERIODS); }},
        {"an order count of 0 gives one order", false, [](module &x) { x.orders = {1}; },
         [](const loaded &l) {
             // The file stores one less than the number of orders, so a single order is written as
             // 0 and must not be taken for an empty list.
             EXPECT_EQ(l.mod().length, 1);
             EXPECT_EQ(l.mod().orders[0], 1);
         }},
        {"event 0xC3: effect, then instrument and note, channel 3", true,
         [](module &x) {
             // In 0xC3 the bit 0x80 announces an effect, 0x40 an instrument and note, and the low
             // bits give channel 3. The effect's parameter comes before its code: 0x20 is the
             // parameter and 0x01 the slide. The last zero ends the row.
             x.patterns[0].raw = ended_rows({0xC3, 0x20, 0x01, 0x05, 0x31, 0x00});
         },
         [](const loaded &l) {
             const note_event &e = l.event(0, 0, 3);
             EXPECT_EQ(e.fx_type, EFFECT_PITCH_SLIDE_UP);
             EXPECT_EQ(e.fx_param, 0x20);
             EXPECT_EQ(e.instrument, 5);
             EXPECT_EQ(e.note, 0x31);
         }},
        {"an event for a channel the module lacks is dropped", false,
         [](module &x) {
             // These are channel 7 with instrument and note, then channel 5 with a volume, in a
             // module of 4 channels. Their data bytes must still be read past, or they would be
             // taken for new events. Channel 3 is checked because 7 would land there if it were
             // clamped or masked.
             x.patterns[0].raw = ended_rows({0x47, 1, 40, 0x25, 10, 0x00});
         },
         [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 3).note, 0); }},
        {"patterns 0 to 3 and 5: pattern 4 is empty with 64 rows", false,
         [](module &x) {
             // The first number is the pattern's own. The count follows the highest number, 5, so
             // six patterns exist and order 4 points at the one without a chunk.
             x.patterns = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {5, 4}};
             x.orders = {4, 5};
         },
         [](const loaded &l) {
             ASSERT_EQ(l.mod().num_patterns, 6);
             EXPECT_EQ(l.mod().patterns[4]->rows, 64);
             EXPECT_EQ(l.mod().patterns[5]->rows, 4);
         }},
        {"4.0 sample pan bytes: 0 centre, 20 gives 80, 100 clamps to 255", false,
         [](module &x) { x.instruments4[0].samples[1].pan = 100; },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().instruments[0].subs[0].pan, 80);
             // 100 times 4 is 400, more than a byte holds, so it stops at 255 and does not wrap to
             // 144.
             EXPECT_EQ(l.mod().instruments[0].subs[1].pan, 255);
         }},
        {"a 5.0 channel pan above 127 clamps to 255", true, [](module &x) { x.pans[2] = 200; },
         [](const loaded &l) { EXPECT_EQ(l.mod().channels[2].pan, 255); }},
        {"a 4.0 envelope of 16 points keeps 10", false,
         [](module &x) { x.instruments4[0].env_counts = 0xFF; },
         [](const loaded &l) {
             // One byte packs both counts, a nibble each, and 15 stands for 16 points. Both
             // envelopes are checked because each takes its count from a different half.
             EXPECT_EQ(l.mod().instruments[0].volume_envelope.num_points, 10);
             EXPECT_EQ(l.mod().instruments[0].pan_envelope.num_points, 10);
         }},
        {"a 5.0 instrument of 65535 sub-instruments keeps one", true,
         [](module &x) { x.instruments5[1].subs = 65535; },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().instruments[1].num_subs, 1);
             // The one that is kept is the first, with the fixture's volume of 32.
             EXPECT_EQ(l.mod().instruments[1].subs[0].volume, 32);
         }},
        {"a 5.0 sub-instrument count of 0 ends the chunk", true,
         [](module &x) { x.instruments5[1].subs = 0; },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().instruments[1].num_subs, 0);
             // The name is read before the count ends the chunk, so it survives.
             EXPECT_STREQ(l.mod().instruments[1].name, "bass");
         }},
        {"names: control bytes and bytes above 0x7F become blanks", true,
         [](module &x) { x.instruments5[0].name = "a\x01\xC0z  "; },
         [](const loaded &l) { EXPECT_STREQ(l.mod().instruments[0].name, "a  z"); }},
    };
    for (const row &t : rows) {
        // A failure inside check reports just the lambda's line, so the trace supplies the row's
        // name.
        SCOPED_TRACE(t.what);
        module x = galaxy_fixture::small(t.v5);
        t.change(x);
        loaded l(x);
        // Stops before check, which reads records that a failed load need not have made.
        ASSERT_EQ(l.result, 0);
        t.check(l);
    }
}

// Each mended form fails cleanly, where loading it as stored would leak,
// allocate without bound or never end a row.
TEST(GalaxyLoader, HostileFormsFail) {
    struct row {
        const char *what;
        bool v5;
        void (*change)(module &);
    } rows[] = {
        {"a row cut by the chunk end", false,
         [](module &x) {
             // 0x40 promises an instrument and a note, but the chunk ends after the instrument.
             x.patterns[0].raw = {0x40, 1};
         }},
        {"a 5.0 row cut by the chunk end", true,
         [](module &x) {
             // The pattern has 8 rows and this data holds just two zero bytes, so most rows have
             // no end.
             x.patterns[1].raw = {0x00, 0x01, 0x00};
         }},
        {"0 channels", false, [](module &x) { x.channels = 0; }},
        {"33 channels in 4.0", false, [](module &x) { x.channels = 33; }},
        {"65 channels in 5.0", true, [](module &x) { x.channels = 65; }},
        {"instrument number 255", true, [](module &x) { x.instruments5[1].number = 255; }},
        {"4.0 instrument number 255", false, [](module &x) { x.instruments4[0].number = 255; }},
        {"a second INST for one instrument", true, [](module &x) { x.instruments5[1].number = 0; }},
        {"a second 4.0 INST for one instrument", false,
         [](module &x) { x.instruments4.push_back(x.instruments4[0]); }},
        {"4.0 sample totals above 1024", false, [](module &x) { add_empty_samples(x, 1023); }},
        {"a 4.0 pattern size of 0", false, [](module &x) { x.patterns[0].size = 0; }},
        {"two chunks for one pattern", false, [](module &x) { x.patterns[1].number = 0; }},
    };
    for (const row &t : rows) {
        module x = galaxy_fixture::small(t.v5);
        t.change(x);
        // Limits are exceeded by one where possible: 33 channels against 32, 65 against 64, and 2
        // + 1023 = 1025 samples against 1024. A row that loads therefore points to a shifted
        // limit.
        EXPECT_NE(loaded(x).result, 0) << t.what;
    }
}

TEST(GalaxyLoader, AFourPointZeroModuleHolds1024Samples) {
    module x = galaxy_fixture::small(false);
    // The fixture's own 2 samples bring the total to exactly 1024, the counterpart of the 1023
    // that must fail in the hostile table.
    add_empty_samples(x, 1022);
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_samples, 1024);
    // Before instrument 5 come the 2 fixture samples and four instruments of 255, so its second
    // sample has number 1023, the last one.
    EXPECT_EQ(l.mod().instruments[5].subs[1].sample, 2 + 4 * 255 + 1);
}

TEST(GalaxyLoader, UnknownEffectsGoToStandardErrorOnly) {
    module x = galaxy_fixture::small(false);
    // An effect alone on channel 0, with parameter 0x12 before the code 0x33. The message below
    // prints them the other way round, in hexadecimal.
    x.patterns[0].raw = ended_rows({0x80, 0x12, 0x33, 0x00});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loaded l(x);
    // Both captures are ended before the first assertion, since a failing ASSERT_EQ returns at
    // once and would leave the streams redirected for later tests.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(out, "");
    // An exact match also shows that the module's other effects produce no message.
    EXPECT_EQ(err, "unknown effect 33 12\n");
    // The parameter is dropped with the type, so no stray 0x12 remains in the event.
    EXPECT_EQ(l.event(0, 0, 0).fx_type, 0);
    EXPECT_EQ(l.event(0, 0, 0).fx_param, 0);
}

// 254 instruments each declaring 65535 sub-instruments keep one apiece, so
// the load stays small whatever the counts say.
TEST(GalaxyLoader, ManyHugeSubInstrumentCountsStaySmall) {
    module x = galaxy_fixture::small(true);
    // The fixture's own instruments have to go, because the numbers 0 and 1 are used again below
    // and a repeated number fails the load.
    x.instruments5.clear();
    for (int i = 0; i < 254; i++) {
        galaxy_fixture::instrument5 ins(i);
        ins.subs = 65535;
        x.instruments5.push_back(ins);
    }
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    // Has to hold before the loop, which indexes up to 253.
    ASSERT_EQ(l.mod().num_instruments, 254);
    for (int i = 0; i < 254; i++) EXPECT_EQ(l.mod().instruments[i].num_subs, 1);
}

TEST(GalaxyLoader, DamagedFilesAndPlayback) {
    for (bool v5 : {false, true}) {
        SCOPED_TRACE(v5 ? "5.0" : "4.0");
        std::vector<uint8_t> file = galaxy_fixture::write(galaxy_fixture::small(v5));
        expect_plays_to_end(file, v5 ? "Galaxy Music System 5.0" : "Galaxy Music System 4.0");
        expect_survives_damage(file);
        // An otherwise intact file must also be refused when its size is not known.
        expect_unknown_size_fails(file);
    }
}

// J2B files are the 5.0 data inside a MUSE wrapper (zlib): the depacking
// step unwraps them, from a path and from memory alike.
TEST(GalaxyLoader, MuseWrappedFilesLoadLikeTheBareData) {
    const std::vector<uint8_t> bare = galaxy_fixture::write(galaxy_fixture::small(true));
    const std::vector<uint8_t> j2b = galaxy_fixture::muse_wrap(bare);
    // If wrapping returned the data unchanged, the checks below would pass without any unwrapping.
    ASSERT_NE(j2b, bare);
    expect_plays_to_end(j2b, "Galaxy Music System 5.0");
    qel_test_info info{};
    EXPECT_EQ(qel_test_module_from_memory(j2b.data(), static_cast<long>(j2b.size()), &info), 0);
    // The format name carries the J2B suffix, while the type of the loaded module above does not.
    EXPECT_STREQ(info.type, "Galaxy Music System 5.0 (J2B)");
}

} // namespace
