// SPDX-License-Identifier: MIT
// Coconizer loader: recognition and its near misses, carriage-return
// texts, inverted volumes, loops, the order list and its padding, the cell
// and effect table, Acorn pans and volume curve, hostile orders, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/coconizer_writer.h"
#include "fixtures/loader_checks.h"
#include "loaders/acorn_common.h"
#include "core/effect_codes.h"

// Builds Coconizer files from a small model, loads them through the loader entry and compares the
// resulting module with hand-worked values. Most tests start from song() and change one thing, so
// a failure points at that change. The model goes through the fixture writer, then either to the
// recognition check or into loaded, which keeps the result code and the module for reading. A last
// test gives the finished file to the shared playback and damage checks.
extern const loader_entry coconizer_loader;

namespace {

using coconizer_fixture::module;

// Writes the model to bytes and loads them at once. Check result before using mod() or event(), as
// the tests do with ASSERT_EQ.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(coconizer_loader, coconizer_fixture::write(x), start) {}
};

module song() {
    module x;
    x.title = "Tune";
    x.orders = {1, 0, 1}; // 4 bytes with the 0xFF: no padding
    coconizer_fixture::instrument a;
    a.name = "pluck";
    // Volumes are stored inverted: 0 loads as 255 - 0 = 255 and the 55 below as 200.
    a.volume = 0;
    a.loop_start = 100;
    a.loop_length = 50;
    a.data = std::vector<uint8_t>(200, 0xF0);
    coconizer_fixture::instrument b;
    b.volume = 55;
    x.instruments = {a, b};
    // Pattern, row and channel, then the four cell bytes in the order parameter, effect,
    // instrument, note.
    x.cells = {{0, 0, 0, 0x40, 12, 1, 24}};
    return x;
}

TEST(CoconizerLoader, RecognitionAndNearMisses) {
    std::vector<uint8_t> file = coconizer_fixture::write(song());
    EXPECT_EQ(test_bytes(coconizer_loader, file, 0, "Tune"), 0);
    EXPECT_EQ(test_bytes(coconizer_loader, file, 21, "Tune"), 0);
    // The title ends at its first carriage return, whatever follows.
    module more = song();
    more.title = "Abcd\rjunk";
    EXPECT_EQ(test_bytes(coconizer_loader, coconizer_fixture::write(more), 0, "Abcd"), 0);
    EXPECT_STREQ(loaded(more).mod().name, "Abcd");
    // Each change breaks one rule of a file that otherwise passes. The loop case gives 100 + 102 =
    // 202, past the 200 bytes of data.
    struct miss {
        const char *what;
        void (*change)(module &);
    } misses[] = {
        {"first byte 0x85", [](module &x) { x.first = 0x85; }},
        {"a title without 13", [](module &x) { x.title = std::string(20, 'a'); }},
        {"a name without 13", [](module &x) { x.instruments[0].name = std::string(11, 'n'); }},
        {"volume 256", [](module &x) { x.instruments[1].volume = 256; }},
        {"a loop past the length", [](module &x) { x.instruments[0].loop_length = 102; }},
        {"101 instruments", [](module &x) { x.instruments.resize(101); }},
    };
    for (const miss &m : misses) {
        // Built anew for each case so that one defect does not carry over and hide the next.
        module x = song();
        m.change(x);
        EXPECT_LT(test_bytes(coconizer_loader, coconizer_fixture::write(x), 0, nullptr), 0)
            << m.what;
    }
}

TEST(CoconizerLoader, LoadsHeaderInstrumentsAndSettings) {
    loaded l(song(), 3);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Coconizer");
    EXPECT_STREQ(mod.name, "Tune");
    EXPECT_EQ(mod.num_channels, 4);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[0], 1);
    EXPECT_EQ(l.m->volume_base, 255);
    // The lines below read the table by its own name, so they say something about this module only
    // if it uses that table.
    ASSERT_EQ(l.m->volume_table, acorn_volume_table);
    EXPECT_EQ(acorn_volume_table[0], 0);
    EXPECT_EQ(acorn_volume_table[33], 1);
    EXPECT_EQ(acorn_volume_table[96], 7);
    // The curve is steep: three quarters of the input range comes out as about a quarter of full
    // volume.
    EXPECT_EQ(acorn_volume_table[192], 64);
    EXPECT_EQ(acorn_volume_table[254], 250);
    EXPECT_EQ(acorn_volume_table[255], 255);
    // Six are checked though the song has four channels: the pans are set beyond the channel count
    // and repeat after four, so channel 4 matches channel 0.
    const int pans[] = {255, 0, 0, 255, 255, 0};
    for (int c = 0; c < 6; c++) EXPECT_EQ(mod.channels[c].pan, pans[c]) << c;
    ASSERT_EQ(mod.num_instruments, 2);
    EXPECT_STREQ(mod.instruments[0].name, "pluck");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 255);
    EXPECT_EQ(mod.instruments[1].subs[0].volume, 200);
    const sample &a = mod.samples[0];
    EXPECT_EQ(a.length, 200);
    EXPECT_EQ(a.loop_start, 100);
    // Start 100 plus length 50, less one.
    EXPECT_EQ(a.loop_end, 149);
    EXPECT_TRUE(a.flags & SAMPLE_LOOP);
    EXPECT_FALSE(mod.samples[1].flags & SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[1].loop_end, 0);
    EXPECT_EQ(static_cast<const int8_t *>(a.data)[0], 95); // logarithmic 0xF0 decoded

    module eight = song();
    // The first byte carries the channel count: 0x88 gives eight, while song() keeps the fixture's
    // default and gets four.
    eight.first = 0x88;
    loaded e(eight);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.mod().num_channels, 8);
}

TEST(CoconizerLoader, TranslatesCells) {
    // Notes move up by 12, so 24 becomes 36 and 109 becomes 121. Set volume is inverted like the
    // instrument volumes: 0xFF - 0x40 = 0xBF. Effects 1 and 5 both become the same upward slide,
    // and effect 9 is dropped together with its parameter.
    struct row {
        uint8_t param, effect, instrument, note;
        note_event want;
    } rows[] = {
        {0x40, 12, 1, 24, {36, 1, 0, EFFECT_SET_VOLUME, 0xBF, 0, 0, 0}},
        {0x37, 0, 0, 0, {0, 0, 0, EFFECT_ARPEGGIO, 0x37, 0, 0, 0}},
        {0x05, 1, 0, 0, {0, 0, 0, EFFECT_PITCH_SLIDE_UP, 5, 0, 0, 0}},
        {0x05, 5, 0, 0, {0, 0, 0, EFFECT_PITCH_SLIDE_UP, 5, 0, 0, 0}},
        {0x06, 6, 0, 0, {0, 0, 0, EFFECT_PITCH_SLIDE_DOWN, 6, 0, 0, 0}},
        {0x03, 19, 0, 0, {0, 0, 0, EFFECT_VOLUME_SLIDE_UP, 3, 0, 0, 0}},
        {0x04, 4, 0, 0, {0, 0, 0, EFFECT_VOLUME_SLIDE_DOWN, 4, 0, 0, 0}},
        {0x80, 7, 0, 0, {0, 0, 0, EFFECT_SET_PAN, 0x80, 0, 0, 0}},
        {0x10, 13, 0, 0, {0, 0, 0, EFFECT_PATTERN_BREAK, 0x10, 0, 0, 0}},
        {0x02, 14, 0, 0, {0, 0, 0, EFFECT_ORDER_JUMP, 2, 0, 0, 0}},
        {0x06, 15, 0, 0, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 6, 0, 0, 0}},
        {0x06, 9, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 0, 0, 109, {121, 0, 0, 0, 0, 0, 0, 0}},
        {0, 0, 0, 110, {0, 0, 0, 0, 0, 0, 0, 0}}, // 122: past the keys
    };
    module x = song();
    int r = 0;
    for (const row &t : rows)
        x.cells.push_back({1, r++, 3, t.param, t.effect, t.instrument, t.note});
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(1, r++, 3);
        // Comparing the whole record also catches a stray value in a field the case expects to be
        // zero. The casts print the byte fields as numbers instead of characters.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param);
    }
}

TEST(CoconizerLoader, OrderListPaddingAndItsEnd) {
    module x = song();
    x.orders = {1, 0, 1, 1, 0}; // 6 bytes with the 0xFF: two of padding
    x.cells = {{0, 2, 1, 0, 0, 2, 1}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    // The cell lies after the order list, so it is found in its place only if the two padding
    // bytes were stepped over.
    EXPECT_EQ(l.event(0, 2, 1).instrument, 2);
    module endless = song();
    endless.orders = std::vector<uint8_t>(300, 0);
    // With no end mark the loader must give up instead of taking the data that follows as orders.
    endless.order_end = false;
    EXPECT_LT(loaded(endless).result, 0);
}

TEST(CoconizerLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = coconizer_fixture::write(song());
    expect_plays_to_end(file, "Coconizer");
    // The intact file has just played to its end, so a failure here comes from the damage and not
    // from the song.
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
