// SPDX-License-Identifier: MIT
// AMOS Music Bank loader: recognition, the song, instruments and loops,
// the track command decoder (notes, pending effects, waits, the closing
// break), hostile banks (long shared note runs, unknown commands), damage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "fixtures/amos_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Builds AMOS banks from a module description, runs them through amos_loader and compares the
// result with values worked out by hand. A test edits a module, `loaded` writes it to bytes and
// loads it in its constructor, and the test checks result before it reads mod() or event(). Damage
// that the module description does not cover is done by patching the written bytes. The track
// decoder gets a table of word lists, each checked on one row, and a separate timing test bounds
// the cost of many tracks that share the same words.
extern const loader_entry amos_loader;

namespace {

using amos_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(amos_loader, amos_fixture::write(x), start) {}
};

TEST(AmosLoader, Recognition) {
    std::vector<uint8_t> file = amos_fixture::write(module{});
    // The expected title here is empty, although a full load of a module does read the name "amos
    // fixture".
    EXPECT_EQ(test_bytes(amos_loader, file, 0, ""), 0);
    EXPECT_EQ(test_bytes(amos_loader, file, 10, ""), 0);
    file[5] = 4;
    EXPECT_LT(test_bytes(amos_loader, file, 0, nullptr), 0);
    // Put back so that the next refusal can only come from byte 19.
    file[5] = 3;
    file[19] = 'x';
    EXPECT_LT(test_bytes(amos_loader, file, 0, nullptr), 0);
}

TEST(AmosLoader, LoadsSongInstrumentsAndTracks) {
    module x;
    amos_fixture::instrument looped;
    looped.name = "loop";
    // Repeat values count 16-bit words, so they double on loading: 5 becomes loop_start 10 and 8
    // becomes loop_end 16.
    looped.repeat_words = 5;
    looped.repeat_end = 8;
    // Above the top volume of 64, to show that the loader clamps it.
    looped.volume = 70;
    amos_fixture::instrument tiny;
    tiny.data = {1, 2};
    x.instruments = {{}, looped, tiny};
    // Loads with a start of 6, so that offsets inside the bank must be counted from where the
    // module begins and not from the first byte of the data.
    loaded l(x, 6);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "AMOS Music Bank");
    EXPECT_STREQ(mod.name, "amos fixture");
    EXPECT_EQ(mod.length, 2);
    EXPECT_EQ(mod.orders[1], 1);
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.num_tracks, 8);
    // 0x4010 0x01AC 0x8000: note 61 on row 0, on to row 16, break on 15.
    EXPECT_EQ(l.event(0, 0, 0).note, 61);
    // The break belongs on the last row the track covers, one before the row where 0x8000 is read.
    // It goes into the second effect slot, which leaves the first free for the effect of a track
    // command.
    EXPECT_EQ(l.event(0, 15, 0).fx2_type, EFFECT_PATTERN_BREAK);
    EXPECT_EQ(l.event(0, 16, 0).fx2_type, 0);
    // A track that is only 0x8000 stays empty, with no break.
    for (int r = 0; r < 64; r++) EXPECT_EQ(l.event(0, r, 1).fx2_type, 0) << r;
    // 0x8C05 0x9003: vibrato 5 on rows 0 to 2.
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(l.event(1, r, 0).fx_type, EFFECT_VIBRATO) << r;
        EXPECT_EQ(l.event(1, r, 0).fx_param, 5) << r;
    }
    // The wait of 3 covers rows 0, 1 and 2 only, so the pending vibrato must not leak into row 3.
    EXPECT_EQ(l.event(1, 3, 0).fx_type, 0);
    ASSERT_EQ(mod.num_instruments, 3);
    EXPECT_STREQ(mod.instruments[1].name, "loop");
    EXPECT_EQ(mod.instruments[1].subs[0].volume, 64);
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 40);
    const sample &s = mod.samples[1];
    EXPECT_EQ(s.length, 32);
    EXPECT_EQ(s.loop_start, 10);
    EXPECT_EQ(s.loop_end, 16);
    EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[0].length, 32);
    // The last byte of the 32, so a sample that is cut short or shifted shows up here.
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[31], 6);
    EXPECT_EQ(mod.samples[2].length, 0); // 2 bytes: not loaded
}

// A command word has its top bit set, the command number in the next seven bits and the parameter
// in the low byte: 0x8F04 is command 15 with 4, 0x9002 is command 16, a wait of 2 rows. Some
// commands write their effect once, on the current row; others stay pending and are written on
// each row a wait passes. That is why the pending cases look at row 1 and the others mostly at row
// 0. Tempo 4 becomes 25, which is 100 / 4, and tempo 0 writes nothing.
TEST(AmosLoader, DecodesTrackCommands) {
    struct row {
        const char *what;
        std::vector<uint16_t> words;
        int check_row;
        note_event want;
    } rows[] = {
        {"slide up",
         {0x8103, 0x8000},
         0,
         {0, 0, 0, EFFECT_PITCH_SLIDE_UP, 3, 0, 0, 0}}, // ends on row 0: no break
        {"slide down (15)",
         {0x8F04, 0x9001, 0x8000},
         0,
         {0, 0, 0, EFFECT_PITCH_SLIDE_DOWN, 4, EFFECT_PATTERN_BREAK, 0, 0}},
        {"volume",
         {0x8330, 0x9001, 0x8000},
         0,
         {0, 0, 0, EFFECT_SET_VOLUME, 0x30, EFFECT_PATTERN_BREAK, 0, 0}},
        {"filter 5 0", {0x8500, 0x9002, 0x8000}, 0, {0, 0, 0, EFFECT_EXTENDED, 0x50, 0, 0, 0}},
        {"filter 5 x", {0x8513, 0x9002, 0x8000}, 0, {0, 0, 0, EFFECT_EXTENDED, 0x63, 0, 0, 0}},
        {"command 6", {0x8600, 0x9002}, 0, {0, 0, 0, EFFECT_EXTENDED, 0x00, 0, 0, 0}},
        {"command 7", {0x8700, 0x9002}, 0, {0, 0, 0, EFFECT_EXTENDED, 0x01, 0, 0, 0}},
        {"tempo 4", {0x8804, 0x9002}, 0, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 25, 0, 0, 0}},
        {"tempo 0", {0x8800, 0x9002}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"instrument then note", {0x8902, 0x01AC, 0x9002}, 0, {61, 3, 0, 0, 0, 0, 0, 0}},
        {"note word with a period", {0x4001, 0x01AC, 0x9002}, 0, {61, 0, 0, 0, 0, 0, 0, 0}},
        {"pending arpeggio",
         {0x8A37, 0x9002},
         1,
         {0, 0, 0, EFFECT_ARPEGGIO, 0x37, EFFECT_PATTERN_BREAK, 0, 0}},
        {"pending slide cleared by 13 0",
         {0x8D04, 0x8D00, 0x9002},
         1,
         {0, 0, 0, 0, 0, EFFECT_PATTERN_BREAK, 0, 0}},
        {"pending cleared by a command",
         {0x8C05, 0x8400, 0x9002},
         1,
         {0, 0, 0, 0, 0, EFFECT_PATTERN_BREAK, 0, 0}},
        {"pending kept over instrument",
         {0x8B06, 0x8901, 0x9002},
         1,
         {0, 0, 0, EFFECT_TONE_PORTAMENTO, 6, EFFECT_PATTERN_BREAK, 0, 0}},
        {"order jump ends",
         {0x9002, 0x9103, 0x9005},
         1,
         {0, 0, 0, 0, 0, EFFECT_PATTERN_BREAK, 0, 0}},
        {"note then 0 word ends",
         {0x9001, 0x4000, 0x0000, 0x9005},
         0,
         {0, 0, 0, 0, 0, EFFECT_PATTERN_BREAK, 0, 0}},
        {"wait to the end", {0x9040, 0x8103}, 63, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const row &t : rows) {
        module x;
        // The other three channels hold only 0x8000 and stay empty, so what the checked row holds
        // comes from the words under test alone.
        x.patterns = {{t.words, {0x8000}, {0x8000}, {0x8000}}};
        x.sequence = {0};
        loaded l(x);
        ASSERT_EQ(l.result, 0) << t.what;
        const note_event &e = l.event(0, t.check_row, 0);
        // Compares the whole event, so a stray value in a field that the message does not print
        // fails too.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << t.what << ": " << int(e.note) << " " << int(e.instrument) << " " << int(e.fx_type)
            << " " << int(e.fx_param) << " " << int(e.fx2_type);
    }
    // The order jump is on the row where the track ended.
    module j;
    j.patterns = {{{0x9002, 0x9103}, {0x8000}, {0x8000}, {0x8000}}};
    loaded l(j);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 2, 0).fx_type, EFFECT_ORDER_JUMP);
    EXPECT_EQ(l.event(0, 2, 0).fx_param, 3);
}

TEST(AmosLoader, HostileBanks) {
    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"command 0", [](module &x) { x.patterns[0][0] = {0x8001}; }},
        {"command 18", [](module &x) { x.patterns[0][0] = {0x9201}; }},
        {"two songs", [](module &x) { x.song_count = 2; }},
        {"257 sequence entries", [](module &x) { x.sequence = std::vector<uint16_t>(257, 0); }},
        {"256 instruments", [](module &x) { x.instruments.resize(256); }},
    };
    for (const row &t : rows) {
        module x;
        t.change(x);
        EXPECT_LT(loaded(x).result, 0) << t.what;
    }
    std::vector<uint8_t> file = amos_fixture::write(module{});
    // Byte 20 is the top byte of a big-endian offset, which now points far past the end of the
    // file.
    file[20] = 0x10; // instruments offset 0x1000000 and more
    EXPECT_LT(loaded_with(amos_loader, file, 0).result, 0);
}

TEST(AmosLoader, TracksOnOneLongNoteRunStayFast) {
    module x;
    // If each of the 256 patterns walked the run for its 4 channels, that would be 256 * 4 *
    // 200000, or about 205 million words. The time limit fails a loader that is slow over such a
    // bank.
    x.shared_count = 256;
    x.shared_track = std::vector<uint16_t>(200000, 0x01AC); // notes, the row never moves
    x.sequence = {0};
    auto begin = std::chrono::steady_clock::now();
    // The measured time includes writing the fixture as well as loading it, since the constructor
    // does both.
    loaded l(x);
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(255, 0, 3).note, 61);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
}

TEST(AmosLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = amos_fixture::write(module{});
    expect_plays_to_end(file, "AMOS Music Bank");
    expect_survives_damage(file);
}

} // namespace
