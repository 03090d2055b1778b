// SPDX-License-Identifier: MIT
// X-Tracker loader: recognition and title, the header, run-length coded
// note tracks, instruments of versions 7 and 8, plain and tree-coded
// samples, the edge cases of the chunks, damaged files and playback.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fixtures/loader_harness.h"
#include "fixtures/sample_codes_writer.h"
#include "fixtures/xtracker_writer.h"
#include "qel.h"
#include "loaders/registry.h"
#include "player/effect_codes.h"

// Feeds the loader modules described as lists of events, samples and options, and checks what
// arrives in the module record. The fixture writer turns a description into bytes, loaded runs the
// loader on them in its constructor, and the tests then read result, the record and single events.
// Recognition is tested separately through test_file(), and the last test repeats the whole route
// through the public library calls up to the first loop of the song. Expected notes lie 24 above
// the stored ones, and plain sample data follows a fixed pattern, so that a wrong read position
// shows up as a wrong value.
extern const loader_entry dmf_loader;

namespace {

using bytes = std::vector<uint8_t>;

struct loaded : loaded_with {
    explicit loaded(const xt_fixture::module &x, int start = 0)
        : loaded_with(dmf_loader, xt_fixture::write(x), start) {}
    // Takes finished bytes, for tests that cut or alter the file after it was written.
    explicit loaded(const bytes &file) : loaded_with(dmf_loader, file, 0) {}
};

int test_file(const bytes &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int result = dmf_loader.test(h, title, 0);
    handle_close(h);
    return result;
}

// Byte i holds i * 3 modulo 256, so a test can predict a byte from its index: byte 29 is 87. A
// sample read from a shifted position therefore gives a different value.
xt_fixture::sample plain_sample(uint32_t length) {
    xt_fixture::sample s;
    s.length = length;
    for (uint32_t i = 0; i < length; i++) s.stored.push_back(static_cast<uint8_t>(i * 3));
    return s;
}

TEST(XTracker, TestAcceptsTheTagAndReadsTheTitle) {
    xt_fixture::module x;
    // The control character 0x02 must come out as a dot in the title. The space after it ends the
    // hex escape.
    x.title = "Song\x02 title";
    bytes file = xt_fixture::write(x);
    char title[64] = {};
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "Song. title");
    EXPECT_EQ(test_file(file, nullptr), 0);
    file[3] = 'N';
    EXPECT_LT(test_file(file, title), 0);
    // Three bytes cannot hold the four-byte tag, so this covers a read that ends early.
    EXPECT_LT(test_file(bytes{'D', 'D', 'M'}, nullptr), 0);
}

TEST(XTracker, HeaderAndPatternsReachTheModel) {
    xt_fixture::module x;
    x.channels = 3;
    x.orders = {1, 0, 1};
    xt_fixture::pattern p;
    p.note_tracks = 3;
    p.rows = 6;
    // Fields run row, track, counter, instrument, note, volume, two flags, then the volume effect
    // and its parameter; -1 leaves a field out. A counter of 2 says that the next two rows of that
    // track are empty, so its next event stands at row 3.
    p.events = {
        {0, 0, -1, 1, 36, 64, false, false, -1, 0},    // note, instrument, volume
        {0, 1, 2, -1, 50, -1, true, true, 2, 0x31},    // counter 2, slide down
        {3, 1, -1, -1, -1, -1, false, false, 5, 0x44}, // another volume effect: dropped
        {5, 2, -1, 2, 0, -1, false, false, -1, 0},
    };
    // The counter of 1 at row 0 skips row 1, which puts the next global event at row 2. No
    // expectation below looks at global effects; the note tracks must simply still decode with
    // them present.
    p.globals = {{0, 0x81, 1, 0x20}, {2, 0x05, 0, 0x10}}; // counter and parameters
    xt_fixture::pattern second;
    second.rows = 2;
    // Fewer note tracks than the 3 channels: the pattern still gets three tracks, hence 6 in total
    // for two patterns.
    second.note_tracks = 1;
    x.patterns = {p, second};
    loaded l(x, 33);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "XTRACKER DMF v8");
    EXPECT_STREQ(mod.name, "x-tracker song");
    EXPECT_EQ(mod.num_channels, 3);
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.num_tracks, 6);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[0], 1);
    EXPECT_EQ(mod.patterns[0]->rows, 6);
    EXPECT_EQ(mod.patterns[1]->rows, 2);
    // These three settings tell the player how to read the result: volumes run to 255, and effects
    // are taken the ProTracker way with no quirks.
    EXPECT_EQ(l.m->volume_base, 255);
    EXPECT_EQ(l.m->quirks, 0u);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_PROTRACKER);

    const note_event &a = l.event(0, 0, 0);
    // 36 + 24 = 60; the next event has 50 + 24 = 74.
    EXPECT_EQ(a.note, 60);
    EXPECT_EQ(a.instrument, 1);
    EXPECT_EQ(a.volume, 64);
    const note_event &b = l.event(0, 0, 1);
    EXPECT_EQ(b.note, 74);
    EXPECT_EQ(b.fx_type, EFFECT_VOLUME_SLIDE_DOWN);
    EXPECT_EQ(b.fx_param, 0x31);
    EXPECT_EQ(b.fx2_type, 0);
    // Rows covered by the counter must stay empty and not repeat the event before them.
    for (int row : {1, 2}) EXPECT_EQ(l.event(0, row, 1).note, 0);
    const note_event &c = l.event(0, 3, 1);
    // An untranslated volume effect must lose its parameter 0x44 too, or a stray number would be
    // left beside effect 0.
    EXPECT_EQ(c.fx_type, 0);
    EXPECT_EQ(c.fx_param, 0);
    EXPECT_EQ(l.event(0, 5, 2).note, 24);
    EXPECT_EQ(l.event(0, 5, 2).instrument, 2);
}

TEST(XTracker, InstrumentsOfBothVersions) {
    for (int version : {7, 8}) {
        xt_fixture::module x;
        x.version = version;
        xt_fixture::sample a = plain_sample(100);
        a.name = std::string(30, 'n') + "0123456789"; // 40 bytes: 30 are kept
        // Twice 8363 Hz, the usual rate for middle C, which makes exactly one octave: transpose
        // 12, finetune 0.
        a.rate = 16726;
        a.volume = 180;
        a.loop_start = 10;
        a.loop_end = 90;
        a.flags = 0x01;
        // No length and no data: the instrument must have no sub-instruments. Its first slot is
        // filled in all the same, and 10000 Hz lies about 3.095 semitones above 8363 Hz: transpose
        // 3, and 0.095 * 128 gives finetune 12.
        xt_fixture::sample empty;
        empty.rate = 10000;
        x.samples = {a, empty};
        loaded l(x);
        ASSERT_EQ(l.result, 0) << version;
        const module_record &mod = l.mod();
        EXPECT_EQ(mod.num_instruments, 2);
        EXPECT_EQ(mod.num_samples, 2);
        EXPECT_STREQ(mod.instruments[0].name, std::string(30, 'n').c_str());
        const sub_instrument &sub = mod.instruments[0].subs[0];
        EXPECT_EQ(mod.instruments[0].num_subs, 1);
        EXPECT_EQ(sub.sample, 0);
        EXPECT_EQ(sub.pan, 128);
        EXPECT_EQ(sub.volume, 180);
        EXPECT_EQ(sub.transpose, 12);
        EXPECT_EQ(sub.finetune, 0);
        EXPECT_EQ(mod.instruments[1].num_subs, 0);
        EXPECT_EQ(mod.instruments[1].subs[0].transpose, 3);
        EXPECT_EQ(mod.instruments[1].subs[0].finetune, 12);
        const sample &s = mod.samples[0];
        EXPECT_EQ(s.length, 100);
        EXPECT_EQ(s.loop_start, 10);
        EXPECT_EQ(s.loop_end, 90);
        EXPECT_TRUE(s.flags & SAMPLE_LOOP);
        ASSERT_NE(s.data, nullptr);
        EXPECT_EQ(static_cast<const uint8_t *>(s.data)[7], 21);
    }
}

TEST(XTracker, SampleDataByPackingType) {
    bytes pcm(500);
    // A fixed seed makes the bytes the same in each run, so a failure can be repeated.
    std::mt19937 rng(4);
    for (uint8_t &b : pcm) b = static_cast<uint8_t>(rng());
    // The first byte is 0 here and in the other data given to the tree encoder in these tests;
    // keep that when adding more.
    pcm[0] = 0;
    xt_fixture::sample tree;
    tree.length = 500;
    // The packing type sits above the two lowest flag bits: 1 << 2 is tree code, 2 << 2 a type
    // that is not decoded, and bit 0 marks a loop.
    tree.flags = 1 << 2;
    tree.stored = codes_fixture::encode_tree(pcm, 3);
    xt_fixture::sample skipped = plain_sample(40);
    skipped.flags = 2 << 2; // packing type 2: skipped
    xt_fixture::sample nothing;
    nothing.length = 70; // stored size 0: empty, whatever the type
    nothing.flags = 1 << 2;
    // Follows a skipped sample and an empty one. Its last byte is right (29 * 3 = 87) only if the
    // loader stepped over the 40 skipped bytes and took none for the empty sample.
    xt_fixture::sample after = plain_sample(30);
    xt_fixture::module x;
    x.samples = {tree, skipped, nothing, after};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    ASSERT_EQ(mod.samples[0].length, 500);
    EXPECT_EQ(std::memcmp(mod.samples[0].data, pcm.data(), pcm.size()), 0);
    EXPECT_EQ(mod.samples[1].data, nullptr);
    EXPECT_EQ(mod.samples[2].data, nullptr);
    ASSERT_NE(mod.samples[3].data, nullptr);
    EXPECT_EQ(static_cast<const uint8_t *>(mod.samples[3].data)[29], 87);
}

// The edge cases of the chunks, each a change to a plain file and what the
// loader must make of it (or refuse).
TEST(XTracker, EdgeCases) {
    // check is null for files that must be refused. For 600 bytes of SEQU the sum is 4 bytes ahead
    // of the list and 298 orders of 2 bytes each, of which 255 are kept.
    struct row {
        const char *what;
        void (*change)(xt_fixture::module &);
        bool loads;
        void (*check)(const loaded &);
    } rows[] = {
        {"SEQU of 600 bytes gives 255 orders",
         [](xt_fixture::module &x) { x.orders.assign(298, 0); }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().length, 255); }},
        {"SEQU under 4 bytes gives no orders",
         [](xt_fixture::module &x) {
             // With an empty list the size is forced to 2, less than the 4 bytes that come before
             // the orders.
             x.orders = {};
             x.sequence_size = 2;
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().length, 0); }},
        {"note tracks beyond the channels and 32 are read and dropped",
         [](xt_fixture::module &x) {
             x.channels = 2;
             x.patterns[0].note_tracks = 40;
             // Track 39 has to be decoded to reach the end of the pattern, but its note must not
             // land in a real channel. The event in track 1 is kept: 12 + 24 = 36.
             x.patterns[0].events = {{1, 39, -1, 1, 10, -1, false, false, -1, 0},
                                     {2, 1, -1, 3, 12, -1, false, false, -1, 0}};
         },
         true,
         [](const loaded &l) {
             EXPECT_EQ(l.event(0, 2, 1).note, 36);
             EXPECT_EQ(l.event(0, 1, 0).note, 0);
         }},
        {"a note above 121 is no note",
         [](xt_fixture::module &x) {
             // 98 + 24 = 122 is one too high, while 97 gives exactly 121. The event with 255 loses
             // its note but keeps its instrument.
             x.patterns[0].events = {{0, 0, -1, 1, 98, -1, false, false, -1, 0},
                                     {0, 1, -1, 1, 97, -1, false, false, -1, 0},
                                     {0, 2, -1, 1, 255, -1, false, false, -1, 0}};
         },
         true,
         [](const loaded &l) {
             EXPECT_EQ(l.event(0, 0, 0).note, 0);
             EXPECT_EQ(l.event(0, 0, 1).note, 121);
             EXPECT_EQ(l.event(0, 0, 2).note, 0);
             EXPECT_EQ(l.event(0, 0, 2).instrument, 1);
         }},
        {"0 channels", [](xt_fixture::module &x) { x.channels = 0; }, false, nullptr},
        {"65 channels", [](xt_fixture::module &x) { x.channels = 65; }, false, nullptr},
        {"64 channels", [](xt_fixture::module &x) { x.channels = 64; }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().num_channels, 64); }},
        {"257 rows", [](xt_fixture::module &x) { x.patterns[0].rows = 257; }, false, nullptr},
        {"a plain sample takes at most its entry's bytes",
         [](xt_fixture::module &x) {
             xt_fixture::sample a = plain_sample(100);
             // The entry claims 100 bytes and stores 20. The length is cut to 20, and the next
             // sample must start right after them, which its byte 9 (9 * 3 = 27) confirms.
             a.stored.resize(20);
             x.samples = {a, plain_sample(10)};
         },
         true,
         [](const loaded &l) {
             EXPECT_EQ(l.mod().samples[0].length, 20);
             EXPECT_EQ(l.mod().samples[1].length, 10);
             EXPECT_EQ(static_cast<const uint8_t *>(l.mod().samples[1].data)[9], 27);
         }},
        {"tree code longer than the chunk",
         [](xt_fixture::module &x) {
             xt_fixture::sample t;
             t.length = 100;
             t.flags = 1 << 2;
             t.stored = {1, 2, 3};
             // The entry promises 50 bytes where three follow, so the read would run out of the
             // chunk.
             t.stored_size = 50;
             x.samples = {t};
         },
         false, nullptr},
        {"a huge tree-coded length over 8 stored bytes",
         [](xt_fixture::module &x) {
             xt_fixture::sample t;
             // Each decoded byte uses at least one bit, so 8 stored bytes can give no more than
             // 64. The length is limited to that and the huge claim is not used as a size.
             t.length = 0x0FFFFFFF;
             t.flags = 1 << 2;
             t.stored = bytes(8, 0x5A);
             x.samples = {t};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().samples[0].length, 64); }},
    };
    for (const row &r : rows) {
        xt_fixture::module x;
        // The baseline has one small sample; rows that concern samples replace it.
        x.samples = {plain_sample(16)};
        r.change(x);
        loaded l(x);
        EXPECT_EQ(l.result == 0, r.loads) << r.what;
        // Runs the check only on a module that was expected to load and did, as the record is not
        // meaningful otherwise.
        if (r.loads && l.result == 0 && r.check) r.check(l);
    }
}

TEST(XTracker, TruncatedAndDamagedFilesLoadOrFailCleanly) {
    xt_fixture::module x;
    x.patterns[0].events = {{0, 0, 1, 1, 36, 64, true, true, 2, 3}};
    bytes pcm(300, 0);
    for (size_t i = 1; i < pcm.size(); i++) pcm[i] = static_cast<uint8_t>(i * 7);
    xt_fixture::sample tree;
    tree.length = 300;
    tree.flags = 1 << 2;
    tree.stored = codes_fixture::encode_tree(pcm, 2);
    x.samples = {plain_sample(50), tree};
    bytes file = xt_fixture::write(x);
    // Proves the starting file is good. If it were not, the loops below could be refused early and
    // would exercise very little of the loader.
    ASSERT_EQ(loaded(file).result, 0);
    // Cuts the file at every third length, starting from an empty one. The result is ignored,
    // since either outcome is allowed; a crash or a sanitizer report is what fails the test.
    for (size_t n = 0; n < file.size(); n += 3) {
        loaded l(bytes(file.begin(), file.begin() + long(n)));
        (void)l.result;
    }
    for (size_t at = 0; at < file.size(); at += 2) {
        bytes damaged = file;
        // Flips four bits spread over the byte, so small counts turn large and flags change
        // together.
        damaged[at] ^= 0xA5;
        loaded l(damaged);
        (void)l.result;
    }
}

TEST(XTracker, FixturePlaysToItsEndThroughTheLibrary) {
    xt_fixture::module x;
    x.orders = {0, 1};
    x.patterns.resize(2);
    x.patterns[0].events = {{0, 0, -1, 1, 36, 128, false, false, -1, 0}};
    // Instrument 2 is the tree-coded sample and instrument 1 above it the looped plain one, so
    // both kinds are mixed during playback.
    x.patterns[1].events = {{0, 1, -1, 2, 40, -1, false, false, 2, 4}};
    xt_fixture::sample a = plain_sample(400);
    a.flags = 1;
    a.loop_start = 100;
    a.loop_end = 400;
    bytes pcm(300, 0);
    for (size_t i = 1; i < pcm.size(); i++) pcm[i] = static_cast<uint8_t>(i * 5);
    xt_fixture::sample tree;
    tree.length = 300;
    tree.flags = 1 << 2;
    tree.stored = codes_fixture::encode_tree(pcm);
    x.samples = {a, tree};
    bytes file = xt_fixture::write(x);
    qel_test_info info{};
    ASSERT_EQ(qel_test_module_from_memory(file.data(), static_cast<long>(file.size()), &info), 0);
    // Recognition reports the format's name, while the loaded record holds the longer type with
    // its version.
    EXPECT_STREQ(info.type, "X-Tracker");
    EXPECT_STREQ(info.name, "x-tracker song");
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0);
    ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
    qel_frame_info_record fi{};
    int frames = 0;
    // Bounded at 5000 frames, so a song that never loops ends in a failed check below.
    while (frames < 5000 && qel_play_frame(ctx) == 0) {
        qel_get_frame_info(ctx, &fi);
        frames++;
        if (fi.loop_count > 0) break;
    }
    EXPECT_GT(frames, 10);
    EXPECT_GT(fi.loop_count, 0);
    qel_end_player(ctx);
    qel_free_context(ctx);
}

} // namespace
