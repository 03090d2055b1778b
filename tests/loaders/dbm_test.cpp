// SPDX-License-Identifier: MIT
// DigiBooster Pro loader: recognition and title, counts and orders,
// instruments that point to samples and carry their loops, packed patterns
// with two effect columns, big-endian and 32-bit samples, envelopes, the
// chunk-order rules and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/dbm_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Loads DigiBooster Pro files made from a fixture model and checks what each chunk turns into.
// five_samples() is the common song: its instruments, samples and envelopes refer to one another
// by number, with some numbers that lead nowhere. One test swaps, repeats and drops chunks of that
// song to pin down which orders load. Others cover the packed cells, playback and damaged files.
extern const loader_entry dbm_loader;

namespace {

using dbm_fixture::chunk;
using dbm_fixture::module;

// Takes either raw bytes or a model; the model form writes the bytes and hands them to the other
// constructor, so tests with altered chunks and tests with plain models load the same way.
struct loaded : loaded_with {
    explicit loaded(const std::vector<uint8_t> &file, int start = 0)
        : loaded_with(dbm_loader, file, start) {}
    explicit loaded(const module &x, int start = 0) : loaded(dbm_fixture::write(x), start) {}
};

// Five samples; instrument 3 uses sample 5, instrument 2 none.
module five_samples() {
    module x;
    x.channels = 8;
    // After the name come sample number, volume, rate, loop start, loop length, pan and loop kind.
    // Sample numbers count from 1 and 0 means none; 9 is past the five samples.
    x.instruments = {{"lead", 1, 48, 16726, 10, 20, 100, 1},
                     {"empty", 0},
                     {"pad", 5, 64, 8363, 100, 50, -200, 2},
                     {"far", 9}};
    // Bytes per value, then the number of values: the third is 32-bit and the fifth 16-bit.
    x.samples = {{1, 300}, {1, 10}, {4, 50}, {1, 0}, {2, 400}};
    x.patterns = {{16}, {8}};
    x.orders = {1, 0, 1};
    // The first number is the instrument, counted from 1. Neither 0 nor 9 names one of the four,
    // so those two envelopes must not end up on any instrument.
    x.envelopes = {{3, 7, 5, 1, 2, 4}, {0}, {9}};
    return x;
}

TEST(DbmLoader, TestReadsTheTitle) {
    module x;
    x.title = "DigiBooster title";
    std::vector<uint8_t> file = dbm_fixture::write(x);
    EXPECT_EQ(test_bytes(dbm_loader, file, 0, "DigiBooster title"), 0);
    EXPECT_EQ(test_bytes(dbm_loader, file, 33, "DigiBooster title"), 0);
    // Changes the fourth byte of the file tag, which is enough for the file to be refused.
    file[3] = '1';
    EXPECT_LT(test_bytes(dbm_loader, file, 0, nullptr), 0);
}

TEST(DbmLoader, LoadsCountsInstrumentsSamplesAndEnvelopes) {
    module x = five_samples();
    // The same checks run from a second start value, so a position taken from the wrong base would
    // show.
    for (int start : {0, 70}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "DigiBooster Pro 2.22 DBM0");
        EXPECT_STREQ(mod.name, "dbm fixture");
        EXPECT_EQ(mod.num_channels, 8);
        EXPECT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.num_tracks, 16);
        EXPECT_EQ(mod.patterns[0]->rows, 16);
        EXPECT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[0], 1); // the low byte of the stored word
        for (int c = 0; c < 8; c++) EXPECT_EQ(mod.channels[c].pan, 128);
        ASSERT_EQ(mod.num_instruments, 4);
        ASSERT_EQ(mod.num_samples, 5);
        const sub_instrument &lead = mod.instruments[0].subs[0];
        EXPECT_EQ(lead.sample, 0);
        EXPECT_EQ(lead.volume, 48);
        // Pans are stored around 0 and loaded around 128: 100 + 128 = 228.
        EXPECT_EQ(lead.pan, 228);
        // The rate 16726 is twice 8363, one octave up, hence 12 semitones and no finetune left
        // over.
        EXPECT_EQ(lead.transpose, 12);
        EXPECT_EQ(lead.finetune, 0);
        EXPECT_EQ(mod.instruments[1].subs[0].volume, 0); // no sample: zeroed
        EXPECT_EQ(mod.instruments[3].subs[0].volume, 0); // sample 9 of 5
        const sub_instrument &pad = mod.instruments[2].subs[0];
        EXPECT_EQ(pad.sample, 4);
        EXPECT_EQ(pad.pan, 0); // -200 + 128, clamped
        const sample &s5 = mod.samples[4];
        EXPECT_EQ(s5.length, 400);
        EXPECT_EQ(s5.loop_start, 100);
        // Start 100 plus length 50; here the end is the first position after the loop.
        EXPECT_EQ(s5.loop_end, 150);
        EXPECT_EQ(s5.flags & (SAMPLE_16BIT | SAMPLE_LOOP | SAMPLE_BIDI_LOOP),
                  SAMPLE_16BIT | SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
        std::vector<uint8_t> stored = dbm_fixture::sample_bytes(x.samples[4]);
        const int16_t *d = static_cast<const int16_t *>(s5.data);
        // Samples are stored high byte first, so bytes 2i and 2i + 1 make value i whatever the
        // host's own byte order. The comparison stops at the loop end, 150.
        for (int i = 0; i < 150; i++)
            ASSERT_EQ(d[i], static_cast<int16_t>(stored[2 * i] << 8 | stored[2 * i + 1])) << i;
        const sample &s1 = mod.samples[0];
        EXPECT_EQ(s1.length, 300);
        EXPECT_EQ(s1.loop_end, 30);
        EXPECT_EQ(s1.flags & (SAMPLE_LOOP | SAMPLE_BIDI_LOOP), SAMPLE_LOOP);
        stored = dbm_fixture::sample_bytes(x.samples[0]);
        EXPECT_EQ(std::memcmp(s1.data, stored.data(), 30), 0);
        EXPECT_EQ(mod.samples[2].length, 0); // 32-bit data: silent
        EXPECT_EQ(mod.samples[2].data, nullptr);
        EXPECT_EQ(mod.samples[1].length, 10); // read after the skipped one
        const envelope &env = mod.instruments[2].volume_envelope;
        // The stored flags 7 have the three lowest bits set, and each of them turns on one of
        // these.
        EXPECT_EQ(env.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
        EXPECT_EQ(env.num_points, 5);
        EXPECT_EQ(env.sustain_start, 1);
        EXPECT_EQ(env.loop_start, 2);
        EXPECT_EQ(env.loop_end, 4);
        EXPECT_EQ(env.points[3].x, 30);
        EXPECT_EQ(env.points[3].y, 61);
        EXPECT_EQ(mod.instruments[0].volume_envelope.flags, 0);
    }
}

TEST(DbmLoader, TranslatesPackedCells) {
    using dbm_fixture::entry;
    // The third number of an entry is a mask of the fields that follow: 0x01 note, 0x02
    // instrument, 0x0C the first effect and its parameter, 0x30 the second pair. A note has its
    // octave in the upper half and its semitone in the lower: 0x4A is 4 * 12 + 10, plus 13, so 71.
    // In the row with mask 0x3C and effect 30, that effect is dropped with its parameter while the
    // second column stays.
    struct row {
        entry in;
        note_event want;
    } rows[] = {
        {{0, 1, 0x03, 0x00, 2}, {13, 2, 0, 0, 0, 0, 0, 0}},
        {{1, 2, 0x01, 0x4A}, {4 * 12 + 10 + 13, 0, 0, 0, 0, 0, 0, 0}},
        {{2, 2, 0x01, 0x98}, {0, 0, 0, 0, 0, 0, 0, 0}}, // 129: no note, never a key-off
        {{3, 3, 0x0C, 0, 0, 28, 140}, {0, 0, 0, EFFECT_SET_TEMPO, 140, 0, 0, 0}},
        {{4, 3, 0x30, 0, 0, 0, 0, 28, 140}, {0, 0, 0, 0, 0, EFFECT_SET_TEMPO, 140, 0}},
        {{5, 4, 0x3C, 0, 0, 30, 9, 0x0A, 0x21}, {0, 0, 0, 0, 0, EFFECT_VOLUME_SLIDE, 0x21, 0}},
        {{6, 4, 0x3C, 0, 0, 0x0F, 6, 0x1B, 0x32},
         {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 6, EFFECT_MULTI_RETRIGGER, 0x32, 0}},
        {{7, 8, 0x08, 0, 0, 0, 0x55}, {0, 0, 0, 0, 0x55, 0, 0, 0}},
    };
    module x;
    x.channels = 8;
    x.patterns = {{8}};
    for (const row &t : rows) x.patterns[0].entries.push_back(t.in);
    // Dropped: channel 9 of 8, and a row past the pattern's end.
    x.patterns[0].entries.push_back({7, 9, 0x03, 0x20, 1});
    // A reference into x, so changing the row count further down changes the model for the second
    // load. Adding a pattern in between could leave it dangling.
    dbm_fixture::pattern &p = x.patterns[0];
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    for (const row &t : rows) {
        // Channels count from 1 in the file and from 0 in the loaded module.
        const note_event &e = l.event(0, t.in.row, t.in.channel - 1);
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << t.in.row << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param) << " " << int(e.fx2_type) << " "
            << int(e.fx2_param);
    }
    p.rows = 4; // rows 4..7 are read and dropped
    loaded short_rows(x);
    ASSERT_EQ(short_rows.result, 0);
    EXPECT_EQ(short_rows.mod().patterns[0]->rows, 4);
}

TEST(DbmLoader, ChunkOrderAndCounts) {
    // Builds an INFO body of big-endian 16-bit counts: instruments, samples, a zero word,
    // patterns, channels.
    auto info = [](int instruments, int samples, int patterns, int channels) {
        std::vector<uint8_t> b = {0,
                                  static_cast<uint8_t>(instruments),
                                  static_cast<uint8_t>(samples >> 8),
                                  static_cast<uint8_t>(samples),
                                  0,
                                  0,
                                  static_cast<uint8_t>(patterns >> 8),
                                  static_cast<uint8_t>(patterns),
                                  0,
                                  static_cast<uint8_t>(channels)};
        // Writes the word 0x0100, which is right for 256, the one count above 255 that the cases
        // pass.
        if (instruments > 255) b[0] = 1, b[1] = 0;
        return b;
    };
    module x = five_samples();
    // The cases pick chunks by position: 0 is INFO, 2 INST, 3 PATT, 4 SMPL and 5 VENV, with SONG
    // at 1. A change of the writer's order would make them test something else.
    const std::vector<chunk> usual = dbm_fixture::chunks(x);
    auto without = [&](const char *id) {
        std::vector<chunk> c;
        for (const chunk &k : usual)
            if (k.id != id) c.push_back(k);
        return c;
    };
    // Takes the list by value, so usual stays whole for the next case. The position counts in the
    // list as passed, after a removal: with INFO gone, INST is at 1, and putting INFO back at 2
    // places it right behind.
    auto with = [&](std::vector<chunk> c, size_t at, chunk k) {
        c.insert(c.begin() + static_cast<long>(at), k);
        return c;
    };
    // 0x0101 is 257 rows, followed by a packed length of zero.
    std::vector<uint8_t> rows257 = {1, 1, 0, 0, 0, 0};
    // 44 zero bytes and then the order count 0x0101 = 257. As the only SONG it fails the load; as
    // a second one the file still loads, which shows that it is passed over.
    std::vector<uint8_t> song257(44, 0);
    song257.push_back(1);
    song257.push_back(1);
    struct row {
        const char *what;
        std::vector<chunk> chunks;
        // The cut SMPL is expected to load: it declares 0x900 = 2304 values and brings one byte.
        // The 0x400001 bytes of the unknown chunk are one more than 4 MiB, and its size alone must
        // end the load.
        bool loads;
    } rows[] = {
        {"usual", usual, true},
        {"second INFO", with(usual, 2, usual[0]), false},
        {"no INFO", without("INFO"), false},
        {"INST before INFO", with(without("INFO"), 2, usual[0]), false},
        {"INST after SMPL", with(without("INST"), 4, usual[2]), false},
        {"PATT before INFO", with(without("PATT"), 0, usual[3]), false},
        {"SMPL before INFO", with(without("SMPL"), 0, usual[4]), false},
        {"VENV before INFO", with(without("VENV"), 0, usual[5]), false},
        {"second SONG ignored", with(usual, 2, {"SONG", song257}), true},
        {"song of 257 orders", with(without("SONG"), 1, {"SONG", song257}), false},
        {"256 instruments", with(without("INFO"), 0, {"INFO", info(256, 5, 2, 8)}), false},
        {"1025 samples", with(without("INFO"), 0, {"INFO", info(4, 1025, 2, 8)}), false},
        {"257 patterns", with(without("INFO"), 0, {"INFO", info(4, 5, 257, 8)}), false},
        {"0 channels", with(without("INFO"), 0, {"INFO", info(4, 5, 2, 0)}), false},
        {"65 channels", with(without("INFO"), 0, {"INFO", info(4, 5, 2, 65)}), false},
        {"a pattern of 257 rows", with(without("PATT"), 3, {"PATT", rows257}), false},
        {"a cut SMPL", with(without("SMPL"), 4, {"SMPL", {0, 0, 0, 1, 0, 0, 9, 0, 1}}), true},
        {"a chunk above 4 MiB", with(usual, 6, {"XXXX", std::vector<uint8_t>(0x400001)}), false},
    };
    for (const row &t : rows)
        EXPECT_EQ(loaded(dbm_fixture::write(x, t.chunks)).result == 0, t.loads) << t.what;
}

TEST(DbmLoader, DamagedFilesAndPlayback) {
    module x = five_samples();
    // The last entry uses both effect columns in one row, tempo 90 and speed 3, so the timing
    // changes while the song plays.
    x.patterns[0].entries = {{0, 1, 0x03, 0x31, 1},
                             {2, 2, 0x0F, 0x40, 3, 0x0A, 0x04},
                             {5, 1, 0x3C, 0, 0, 28, 90, 0x0F, 3}};
    // Instrument 3 has the 16-bit sample with the two-way loop and the full envelope, so playback
    // goes through them as well.
    x.patterns[1].entries = {{1, 3, 0x03, 0x25, 3}};
    std::vector<uint8_t> file = dbm_fixture::write(x);
    expect_plays_to_end(file, "DigiBooster Pro 2.22 DBM0");
    // Uses the same bytes that have just played to the end, so what fails here is due to the
    // damage.
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
