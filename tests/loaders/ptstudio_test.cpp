// SPDX-License-Identifier: MIT
// Protracker Studio loader: recognition and title, header counts and their
// limits, packed patterns (events, row ends, stored sizes), instruments
// with their rate and finetune, delta-coded samples at their offsets, and
// damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/loader_checks.h"
#include "fixtures/ptstudio_writer.h"

// Feeds the Protracker Studio loader with modules built by a fixture writer and compares the model
// with values worked out by hand. Most tests share one base module of two instruments and two
// patterns, and each takes its own copy, so changes do not carry over. Header, samples and events
// are checked one by one, then a table of odd field values separates what is refused from what
// still loads. The last test hands one file to the shared checks for playback and damage.
extern const loader_entry ptstudio_loader;

namespace {

using ptstudio_fixture::module;

// Writes the module and loads it on construction, so `result` has to be checked before the model
// is used. `start` goes to the harness unchanged.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(ptstudio_loader, ptstudio_fixture::write(x), start) {}
};

// The base module of the tests below. The instruments differ on purpose: the first has a loop, a
// negative finetune, a doubled rate and a name ending in byte 0x7F, the second has none of these.
// The patterns differ in length, so mixing them up shows in the row counts.
module two_instruments() {
    module x;
    x.channels = 6;
    x.orders = {1, 0, 1};
    x.patterns = {{32, 6}, {16, 6}};
    x.instruments = {{"loop\x7F", 0xA0, 300, 10, 200, 0x0F, 50, 16896},
                     {"plain", 0x00, 120, 0, 0, 0x02, 64, 8448}};
    return x;
}

TEST(PtStudioLoader, TestReadsTheTitle) {
    module x;
    x.title = "Studio Song";
    std::vector<uint8_t> file = ptstudio_fixture::write(x);
    EXPECT_EQ(test_bytes(ptstudio_loader, file, 0, "Studio Song"), 0);
    // The same file is tested again at offset 45, where the signature and title must still be
    // found.
    EXPECT_EQ(test_bytes(ptstudio_loader, file, 45, "Studio Song"), 0);
    file[3] = 0;
    EXPECT_LT(test_bytes(ptstudio_loader, file, 0, nullptr), 0);
}

TEST(PtStudioLoader, LoadsHeaderInstrumentsAndSamples) {
    module x = two_instruments();
    x.version = 0x21;
    x.speed = 5;
    x.tempo = 140;
    // The same expectations hold at both starts, so pattern and sample positions have to be taken
    // relative to the module.
    for (int start : {0, 77}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        // The version byte splits into nibbles: 0x21 is major 2 and minor 1, the minor printed
        // with two digits.
        EXPECT_STREQ(mod.type, "Protracker Studio PSM 2.01");
        EXPECT_STREQ(mod.name, "psm fixture");
        EXPECT_EQ(mod.initial_speed, 5);
        EXPECT_EQ(mod.initial_bpm, 140);
        EXPECT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[0], 1);
        EXPECT_EQ(mod.num_channels, 6);
        ASSERT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.num_tracks, 12);
        EXPECT_EQ(mod.patterns[0]->rows, 32);
        EXPECT_EQ(mod.patterns[1]->rows, 16);
        ASSERT_EQ(mod.num_instruments, 2);
        ASSERT_EQ(mod.num_samples, 2);
        // The stored name ends in 0x7F, which must not show up in the model.
        EXPECT_STREQ(mod.instruments[0].name, "loop");
        const sub_instrument &a = mod.instruments[0].subs[0];
        EXPECT_EQ(a.volume, 50);
        EXPECT_EQ(a.pan, 128);
        EXPECT_EQ(a.transpose, 12); // 16896 Hz: an octave above 8448
        EXPECT_EQ(a.finetune, -16); // low nibble 15: -1 x 16
        const sub_instrument &b = mod.instruments[1].subs[0];
        EXPECT_EQ(b.sample, 1);
        EXPECT_EQ(b.transpose, 0);
        // The low nibble 2 stays positive: 2 x 16 = 32.
        EXPECT_EQ(b.finetune, 32);
        const sample &s = mod.samples[0];
        EXPECT_EQ(s.length, 300);
        EXPECT_EQ(s.loop_start, 10);
        EXPECT_EQ(s.loop_end, 200);
        // The type byte 0xA0 must yield both loop flags; the second instrument's 0x00 yields no
        // loop.
        EXPECT_EQ(s.flags & (SAMPLE_LOOP | SAMPLE_BIDI_LOOP), SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
        std::vector<uint8_t> pcm = ptstudio_fixture::pcm_of(x.instruments[0]);
        // The first sample has 300 bytes, but the comparison stops at the loop end, 200. The
        // second has no loop and is compared over its full 120 bytes.
        EXPECT_EQ(std::memcmp(s.data, pcm.data(), 200), 0); // delta-decoded
        EXPECT_FALSE(mod.samples[1].flags & SAMPLE_LOOP);
        pcm = ptstudio_fixture::pcm_of(x.instruments[1]);
        EXPECT_EQ(std::memcmp(mod.samples[1].data, pcm.data(), 120), 0);
    }
}

TEST(PtStudioLoader, ReadsPackedEvents) {
    using ptstudio_fixture::event;
    // The flag byte holds the channel in its low bits, 0x80 for note and instrument, 0x40 for
    // volume and 0x20 for an effect. Notes go up by 37: 0x18 is 24 and becomes 61, and 84 gives
    // 121, the highest key. Volumes are stored plus one and capped at 65. Each event has a row to
    // itself, so one cannot overwrite another.
    struct row {
        event in;
        note_event want;
    } rows[] = {
        {{0, 0x83, 0x18, 5}, {61, 5, 0, 0, 0, 0, 0, 0}},
        {{1, 0x80, 84, 1}, {121, 1, 0, 0, 0, 0, 0, 0}},
        {{2, 0x80, 85, 1}, {0, 1, 0, 0, 0, 0, 0, 0}}, // past the key range
        {{3, 0x41, 0, 0, 63}, {0, 0, 64, 0, 0, 0, 0, 0}},
        {{4, 0x41, 0, 0, 64}, {0, 0, 65, 0, 0, 0, 0, 0}},
        {{5, 0x41, 0, 0, 255}, {0, 0, 65, 0, 0, 0, 0, 0}}, // capped, never "no volume"
        {{6, 0x25, 0, 0, 0, 0x0A, 0x0F}, {0, 0, 0, 0x0A, 0x0F, 0, 0, 0}},
        {{7, 0xE2, 12, 2, 9, 0x31, 0x44}, {49, 2, 10, 0x31, 0x44, 0, 0, 0}},
    };
    module x = two_instruments();
    // Has room for exactly the eight rows of the table; a ninth row needs a larger array.
    int ch_of[8];
    int k = 0;
    for (const row &t : rows) {
        x.patterns[0].events.push_back(t.in);
        ch_of[k++] = t.in.flags & 15;
    }
    // A reader that simply went on after row 31 would take these five bytes for rows of the next
    // pattern and move its event away from row 2.
    x.patterns[0].extra_row_ends = 5; // left over after the last row
    x.patterns[1].events = {{2, 0x84, 1, 1}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    k = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(0, t.in.row, ch_of[k++]);
        // Compares all eight fields at once, so the fields expected as 0 are checked too.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << t.in.row << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.volume) << " " << int(e.fx_type) << " " << int(e.fx_param);
    }
    // Note 1 + 37 = 38, on channel 4 from the flag byte 0x84.
    EXPECT_EQ(l.event(1, 2, 4).note, 38); // the next pattern starts at the stored size
}

TEST(PtStudioLoader, HostileFields) {
    struct row {
        const char *what;
        void (*change)(module &);
        // Says whether the load is expected to succeed. Bad counts and broken pattern structure
        // refuse the file, while sample data that is out of reach does not: the module loads all
        // the same.
        bool loads;
    } rows[] = {
        {"song type bit 0", [](module &x) { x.song_type = 1; }, false},
        {"song type bit 1", [](module &x) { x.song_type = 2; }, true},
        {"257 orders", [](module &x) { x.orders.resize(257); }, false},
        {"257 patterns", [](module &x) { x.patterns.resize(257); }, false},
        {"256 instruments", [](module &x) { x.instruments.resize(256); }, false},
        {"65 channels", [](module &x) { x.channels = 65; }, false},
        {"65 rows", [](module &x) { x.patterns[0].rows = 65; }, false},
        {"33 pattern channels", [](module &x) { x.patterns[0].channels = 33; }, false},
        {"a pattern size of 3", [](module &x) { x.patterns[0].size = 3; }, false},
        {"a pattern size of 4", [](module &x) { x.patterns[1].size = 4; }, true},
        {"an event for channel 6 of 6",
         [](module &x) {
             // 0x86 names channel 6, but six channels are numbered 0 to 5.
             x.patterns[0].events = {{0, 0x86, 1, 1}};
         },
         false},
        {"surplus row ends", [](module &x) { x.patterns[0].extra_row_ends = 300; }, true},
        {"a sample offset past the end", [](module &x) { x.instruments[1].offset = 1 << 30; },
         true},
        {"a sample longer than the file",
         [](module &x) {
             // The declared length is 2147483648 bytes with two bytes of data behind it, a value
             // that turns negative in a signed 32-bit integer.
             x.instruments[1].length = 1u << 31, x.instruments[1].pcm = {1, 2};
         },
         true},
        {"no patterns or instruments", [](module &x) { x.patterns.clear(), x.instruments.clear(); },
         true},
    };
    for (const row &t : rows) {
        module x = two_instruments();
        // The change is made to a new copy of the base module, so the rows are independent of each
        // other.
        t.change(x);
        EXPECT_EQ(loaded(x).result == 0, t.loads) << t.what;
    }
}

TEST(PtStudioLoader, DamagedFilesAndPlayback) {
    module x = two_instruments();
    // The events use the note alone, all three parts together and the volume alone, so entries of
    // different sizes follow each other in the damaged files as well.
    x.patterns[0].events = {
        {0, 0x80, 24, 1}, {3, 0xE1, 30, 2, 40, 0x0F, 0x05}, {9, 0x40, 0, 0, 10}};
    x.patterns[1].events = {{1, 0x85, 12, 1}};
    std::vector<uint8_t> file = ptstudio_fixture::write(x);
    expect_plays_to_end(file, "Protracker Studio PSM 1.00");
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
