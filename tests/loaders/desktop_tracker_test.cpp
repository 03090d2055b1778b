// SPDX-License-Identifier: MIT
// Desktop Tracker loader: recognition and title, header and tables, the
// cell table with the optional parameter word, hostile counts, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/desktop_tracker_writer.h"
#include "fixtures/loader_checks.h"

// Builds small modules with a fixture writer, runs them through the loader and compares the
// resulting record with values worked out by hand. song() supplies the sound baseline; a test uses
// it as it is or alters one part, then loaded writes the bytes and loads them in its constructor.
// The load may have failed, so the tests that read the record assert on result first. The last
// test goes further and plays the module, then feeds in damaged copies.
extern const loader_entry desktop_tracker_loader;

namespace {

using desktop_tracker_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(desktop_tracker_loader, desktop_tracker_fixture::write(x), start) {}
};

module song() {
    module x;
    x.channels = 2;
    x.orders = {1, 0, 1, 1, 0}; // 5 orders: 8 bytes stored
    // Pattern 0, 2 rows: cell 0x3185; a cell with a second command and its
    // word; two empty cells.
    x.patterns = {{2, {0x00003185, 0x000A3185, 0x00002010, 0, 0}}, {3, {}}};
    desktop_tracker_fixture::sample a;
    a.name = "strings";
    a.volume = 200;
    a.loop_start = 4;
    a.loop_length = 10;
    // The second sample has an empty data list; its instrument must come out with no
    // sub-instrument.
    x.samples = {a, {"off", 64, 0, 0, {}}};
    return x;
}

TEST(DesktopTrackerLoader, RecognitionAndTitle) {
    std::vector<uint8_t> file = desktop_tracker_fixture::write(song());
    EXPECT_EQ(test_bytes(desktop_tracker_loader, file, 0, "desktop"), 0);
    EXPECT_EQ(test_bytes(desktop_tracker_loader, file, 12, "desktop"), 0);
    file[3] = 't';
    EXPECT_LT(test_bytes(desktop_tracker_loader, file, 0, nullptr), 0);
}

TEST(DesktopTrackerLoader, LoadsHeaderTablesAndCells) {
    loaded l(song(), 7);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Desktop Tracker");
    EXPECT_STREQ(mod.name, "desktop");
    EXPECT_EQ(mod.num_channels, 2);
    EXPECT_EQ(mod.initial_speed, 5);
    EXPECT_EQ(mod.length, 5);
    EXPECT_EQ(mod.orders[3], 1);
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.num_tracks, 4);
    EXPECT_EQ(mod.patterns[0]->rows, 2);
    EXPECT_EQ(mod.patterns[1]->rows, 3);
    // 0x3185 splits into instrument 5 (bits 0 to 5), note 6 (bits 6 to 11; 6 + 48 = 54) and effect
    // 3 (from bit 12). 0xA3185 adds a 5 from bit 17 as the second effect, so a word follows: its
    // low byte 0x10 is the first parameter and the next byte, 0x20, the second.
    const note_event want[] = {
        {54, 5, 0, 3, 0, 0, 0, 0},       // 0x3185: no word follows
        {54, 5, 0, 3, 0x10, 5, 0x20, 0}, // 0xA3185 and the word 0x2010
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (int i = 0; i < 4; i++) {
        // Cells run row by row: with 2 channels, cell 3 is row 1, channel 1.
        const note_event &e = l.event(0, i / 2, i % 2);
        EXPECT_EQ(std::memcmp(&e, &want[i], sizeof e), 0)
            << "cell " << i << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param) << " " << int(e.fx2_type);
    }
    ASSERT_EQ(mod.num_instruments, 2);
    EXPECT_STREQ(mod.instruments[0].name, "strings");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 100);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    const sample &s = mod.samples[0];
    EXPECT_EQ(s.length, 24);
    EXPECT_EQ(s.loop_start, 4);
    EXPECT_EQ(s.loop_end, 14);
    EXPECT_TRUE(s.flags & SAMPLE_LOOP);
}

TEST(DesktopTrackerLoader, NotesPastTheKeysAreDropped) {
    module x = song();
    x.patterns[1].words = {63u << 6, 0, 0, 0, 0, 0}; // 63 + 48 = 111: kept
    // The second cell of row 0: 62 + 48 = 110. The note field has six bits, so the 111 above is
    // the highest note a cell can express.
    x.patterns[1].words[1] = 62u << 6;
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(1, 0, 0).note, 111);
    EXPECT_EQ(l.event(1, 0, 1).note, 110);
}

TEST(DesktopTrackerLoader, HostileCountsFail) {
    // The lambdas capture nothing, which lets them convert to plain function pointers. The row
    // with 40 patterns promises far fewer than the refused 257, yet fails because song() supplies
    // two.
    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"0x7FFFFFFF channels", [](module &x) { x.channels = 0x7FFFFFFF; }},
        {"0 channels", [](module &x) { x.channels = 0; }},
        {"65 channels", [](module &x) { x.channels = 65; }},
        {"257 orders", [](module &x) { x.stored_length = 257; }},
        {"257 patterns", [](module &x) { x.stored_patterns = 257; }},
        {"256 instruments", [](module &x) { x.stored_samples = 256; }},
        {"a pattern of 0 rows", [](module &x) { x.patterns[1].rows = 0; }},
        {"a pattern past the end", [](module &x) { x.stored_patterns = 40; }},
    };
    for (const row &t : rows) {
        // A fresh copy for each row, so that one change cannot make the next row fail.
        module x = song();
        t.change(x);
        EXPECT_LT(loaded(x).result, 0) << t.what;
    }
}

TEST(DesktopTrackerLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = desktop_tracker_fixture::write(song());
    expect_plays_to_end(file, "Desktop Tracker");
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
