// SPDX-License-Identifier: MIT
// Epic MegaGames MASI loader: recognition and title, the two passes, songs
// and their order lists, samples, the events and effects of the Epic and
// Sinaria forms, the hostile cases, damaged files and playback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/loader_harness.h"
#include "fixtures/masi_writer.h"
#include "loaders/registry.h"
#include "player/effect_codes.h"
#include "qel.h"

// Tests build small files in memory from editable song descriptions, load them through the loader
// under test and compare the module record with values worked out by hand. The path runs from a
// description through write() to bytes, and from there either into a loaded object, whose mod()
// and event() the checks read, or into test_file() for recognition alone. full_module() gives one
// richer song, in both forms, to the damage and playback tests. Each test builds its own
// description, so no state passes between them. Checks that look into the module come after the
// load result has been found to be 0.
extern const loader_entry masi_loader;

namespace {

using masi_fixture::bytes;
using masi_fixture::event;
using masi_fixture::module;
using masi_fixture::order_list;
using masi_fixture::pan;
using masi_fixture::song;
using masi_fixture::speed_tempo;
using masi_fixture::write;
using fx_pattern = masi_fixture::pattern;
using fx_row = masi_fixture::row;
using fx_sample = masi_fixture::sample;

// Loading happens at construction, so a test reads result first and the module afterwards. The
// bytes from write(x) are a temporary that ends with the base constructor call, so nothing in the
// loaded module may point into them.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0) : loaded_with(masi_loader, write(x), start) {}
    explicit loaded(const bytes &file) : loaded_with(masi_loader, file, 0) {}
};

// Runs recognition without a load: 0 means accepted, a negative value refused. The title may be
// null when the verdict is all that matters. The handle is closed before the verdict is returned,
// so the caller's buffer is no longer in use afterwards.
int test_file(const bytes &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int result = masi_loader.test(h, title, 0);
    handle_close(h);
    return result;
}

// Joins fragments in the order given, which is the order in which the loader meets the commands.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The id is what order lists are matched against, so it must be written exactly as the order list
// spells it.
fx_pattern one_row(const std::string &id, std::vector<event> events) {
    fx_pattern p;
    p.id = id;
    p.data = {fx_row{std::move(events)}};
    return p;
}

TEST(Masi, TestAcceptsTheHeaderAndReadsTheTitle) {
    module x;
    // The hex escape ends at the space, so the title holds a single byte of value 1, and a dot is
    // expected in its place.
    x.title = "Epic\x01 song";
    bytes file = write(x);
    char title[64] = {};
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "Epic. song");
    EXPECT_EQ(test_file(file, nullptr), 0);
    // The first chunk is skipped: a leading "TITL" gives no title.
    x.title_first = true;
    // The filler shows that the empty title is written by the call itself and is not left over
    // from an earlier one.
    std::memset(title, 'z', sizeof title);
    EXPECT_EQ(test_file(write(x), title), 0);
    EXPECT_STREQ(title, "");
    x.title_first = false;
    // The leading title is switched off first, so that the size byte is the one difference from a
    // file that was accepted.
    x.size_high_byte = 1;
    EXPECT_LT(test_file(write(x), title), 0);
    // This changes the bytes saved at the top of the test, so a single altered byte accounts for
    // the refusal.
    file[10] = 'X';
    EXPECT_LT(test_file(file, title), 0);
    // The beginning is right but seven bytes cannot hold the header; a short file must be refused,
    // here with no title buffer either.
    EXPECT_LT(test_file(bytes{'P', 'S', 'M', ' ', 0, 0, 0}, nullptr), 0);
}

// Two songs append to one order list; identifiers resolve to patterns in
// the order of their "PBOD" chunks, up to the first that names none.
TEST(Masi, EpicSongsSamplesAndEvents) {
    module x;
    x.title = "a title longer than thirty-two characters";
    song a;
    a.channels = 3;
    a.sub_chunks = {"DATE", "PPAN"};
    // Pans go to channels in the order they come: 0x10 to channel 0, 0x70 to channel 1, 0xE0 to
    // channel 2. The command 14 among them carries two bytes and must not use up a channel.
    a.commands = cat({speed_tempo(4, 150),
                      pan(0x10),
                      {14, 9, 9},
                      pan(0x70),
                      pan(0xE0),
                      pan(0x55),
                      order_list({"PB", "PA", "PB"}, 4)});
    song b;
    b.channels = 3;
    // These follow the three orders of the first song, so they become orders 3 to 5.
    b.commands = order_list({"PA", "PX", "PB"}, 4);
    x.songs = {a, b};
    fx_sample s;
    s.name = "drum\x02\xF0";
    s.length = 6;
    s.loop_start = 1;
    s.loop_end = 5;
    s.volume = 100;
    s.rate = 16896; // 2 x 8448: an octave up
    s.data = {1, 1, 1, 0xFE, 5, 0};
    fx_sample empty;
    // A rate of 0 must get through the pitch calculation, and this sample ends as an instrument
    // slot without a sub-instrument.
    empty.rate = 0;
    x.samples = {s, empty};
    // A field of -1 is left out of the event. Channel 5 does not exist in a song of three
    // channels, so its event has to be read and dropped.
    fx_pattern pa = one_row("PA", {{0, 0x31, 0, 200, -1}, {1, -1, 4, -1, 2, 6}, {5, 0x10}});
    fx_pattern pb;
    pb.id = "PB";
    pb.data = {fx_row{{{2, 0x00}}, true}, fx_row{}, fx_row{{{1, 0x99, 255}}}};
    x.patterns = {pa, pb};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Epic MegaGames MASI PSM");
    EXPECT_STREQ(mod.name, "a title longer than thirty-two c");
    EXPECT_EQ(mod.num_channels, 3);
    EXPECT_EQ(mod.initial_speed, 4);
    EXPECT_EQ(mod.initial_bpm, 150);
    EXPECT_EQ(mod.channels[0].pan, 0x10);
    EXPECT_EQ(mod.channels[1].pan, 0x70);
    EXPECT_EQ(mod.channels[2].pan, 0xE0);
    EXPECT_NE(mod.channels[3].pan, 0x55); // beyond the channels: ignored
    ASSERT_EQ(mod.length, 6);
    const int orders[6] = {1, 0, 1, 0, 0, 0}; // "PX" names no pattern: "PB" after it stays 0
    for (int o = 0; o < 6; o++) EXPECT_EQ(mod.orders[o], orders[o]) << o;
    EXPECT_EQ(mod.num_patterns, 2);
    // Each of the two patterns gets one track for each of the three channels.
    EXPECT_EQ(mod.num_tracks, 6);
    EXPECT_EQ(mod.patterns[1]->rows, 3);

    ASSERT_EQ(mod.num_instruments, 2);
    ASSERT_EQ(mod.num_samples, 2);
    const instrument &ins = mod.instruments[0];
    // Unprintable bytes at the end of a name disappear, while the one inside the title of the
    // first test became a dot.
    EXPECT_STREQ(ins.name, "drum");
    ASSERT_EQ(ins.num_subs, 1);
    EXPECT_EQ(ins.subs[0].sample, 0);
    EXPECT_EQ(ins.subs[0].pan, 128);
    // Volumes are halved and raised by one: 100 / 2 + 1 = 51. The event volume below follows the
    // same rule, 200 / 2 + 1 = 101.
    EXPECT_EQ(ins.subs[0].volume, 51);
    EXPECT_EQ(ins.subs[0].transpose, 12);
    EXPECT_EQ(ins.subs[0].finetune, 0);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    const sample &sm = mod.samples[0];
    ASSERT_EQ(sm.length, 6);
    EXPECT_EQ(sm.loop_start, 1);
    EXPECT_EQ(sm.loop_end, 5);
    EXPECT_TRUE(sm.flags & SAMPLE_LOOP);
    // Each stored byte is added to a running sum modulo 256: 1, then 1 + 1 = 2, 2 + 1 = 3, and 3 +
    // 0xFE = 257, which is kept as 1.
    const uint8_t want[] = {1, 2, 3, 1}; // byte-wise delta
    EXPECT_EQ(std::memcmp(sm.data, want, sizeof want), 0);

    const note_event &n = l.event(0, 0, 0);
    // The high nibble is the octave and the low one the semitone: 0x31 gives 3 x 12 + 1 + 13 = 50.
    // Instruments count from 0 in the file and from 1 in the event, so 0 becomes 1.
    EXPECT_EQ(n.note, 50);
    EXPECT_EQ(n.instrument, 1);
    EXPECT_EQ(n.volume, 101);
    const note_event &f = l.event(0, 0, 1);
    EXPECT_EQ(f.instrument, 5);
    EXPECT_EQ(f.fx_type, EFFECT_VOLUME_SLIDE);
    // The parameter is halved and placed in the high nibble: 6 / 2 = 3 gives 0x30.
    EXPECT_EQ(f.fx_param, 0x30);
    // A stored 0x00 is a real note, 0 x 12 + 0 + 13 = 13, which leaves 0 free to mean no note.
    EXPECT_EQ(l.event(1, 0, 2).note, 13);
    EXPECT_EQ(l.event(1, 1, 2).note, 0);
    EXPECT_EQ(l.event(1, 2, 1).note, 0);         // 9 x 12 + 9 + 13 is past the keyboard
    EXPECT_EQ(l.event(1, 2, 1).instrument, 255); // 255 + 1 stays the last instrument
}

TEST(Masi, SinariaForm) {
    module x;
    x.sinaria = true;
    song s;
    // The orders name the patterns against their file order, so numbering patterns by first use
    // would give 0, 1 instead of the expected 1, 0.
    s.commands = order_list({"PATTERN1", "PATTERN0"}, 8);
    x.songs = {s};
    fx_sample a;
    a.id = "SAMPLE00";
    a.length = 8;
    a.loop_end = 7;
    // The nibble is signed: 14 stands for 14 - 16 = -2.
    a.finetune = 0x0E; // -2 x 16
    a.rate = 8448;
    a.data = {1, 1, 1, 1, 1, 1, 1, 1};
    x.samples = {a};
    x.patterns = {one_row("PATTERN0", {{0, 24, 0, -1, 21, 0x35}}),
                  one_row("PATTERN1", {{3, 0}, {1, 86, 3}})};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Sinaria PSM");
    ASSERT_EQ(mod.length, 2);
    EXPECT_EQ(mod.orders[0], 1);
    EXPECT_EQ(mod.orders[1], 0);
    // The length and the loop end both lose 2 in this form: 8 becomes 6 and 7 becomes 5.
    EXPECT_EQ(mod.samples[0].length, 6);
    EXPECT_EQ(mod.samples[0].loop_end, 5);
    EXPECT_EQ(mod.instruments[0].subs[0].finetune, -32);
    EXPECT_EQ(mod.instruments[0].subs[0].transpose, 0);
    const note_event &e = l.event(0, 0, 0);
    // Notes here are plain semitone numbers, not nibble pairs: 24 + 36 = 60.
    EXPECT_EQ(e.note, 60);
    // The Epic form turns this same type 21 into a fine vibrato, so the translation has to know
    // which form it reads.
    EXPECT_EQ(e.fx_type, EFFECT_VIBRATO);
    EXPECT_EQ(e.fx_param, 0x35);
    EXPECT_EQ(l.event(1, 0, 3).note, 36);
    EXPECT_EQ(l.event(1, 0, 1).note, 0); // 86 + 36 is past the keyboard
    // Dropping a note that is out of range leaves its instrument in place, 3 + 1 = 4.
    EXPECT_EQ(l.event(1, 0, 1).instrument, 4);
}

TEST(Masi, EffectTranslation) {
    struct row {
        // What the file holds. Types 1 to 4 halve the parameter, so 6 puts 3 in one of the
        // nibbles; types 12 and 14 halve it and round down, 9 to 4; type 15 divides by four, 0x10
        // to 4.
        int type, w;
        // What the event must hold. For types such as 0x41 the type itself is the target note, 4 x
        // 12 + 1 + 1 = 50, and the parameter 5 becomes (5 + 1) x 2 = 12. An unknown type such as 7
        // leaves no effect.
        int fx, param, note;
    } rows[] = {
        {1, 0x06, EFFECT_EXTENDED, 0xA3, 0},
        {2, 0x06, EFFECT_VOLUME_SLIDE, 0x30, 0},
        {3, 0x06, EFFECT_EXTENDED, 0xB3, 0},
        {4, 0x06, EFFECT_VOLUME_SLIDE, 0x03, 0},
        {12, 0, EFFECT_PITCH_SLIDE_UP, 0, 0},
        {12, 9, EFFECT_PITCH_SLIDE_UP, 4, 0},
        {14, 9, EFFECT_PITCH_SLIDE_DOWN, 4, 0},
        {15, 0x10, EFFECT_TONE_PORTAMENTO, 4, 0},
        {21, 0x35, EFFECT_FINE_VIBRATO, 0x35, 0},
        {41, 0x22, 41, 0x22, 0},
        {42, 0x13, EFFECT_EXTENDED, 0x93, 0},
        {51, 3, EFFECT_ORDER_JUMP, 3, 0},
        {52, 4, EFFECT_PATTERN_BREAK, 4, 0},
        {61, 6, EFFECT_SET_SPEED_OR_TEMPO, 6, 0},
        {62, 0x80, EFFECT_SET_SPEED_OR_TEMPO, 0x80, 0},
        {0x41, 5, EFFECT_TONE_PORTAMENTO, 12, 50},
        {0x9B, 0, EFFECT_TONE_PORTAMENTO, 2, 120},
        {0xAB, 0, EFFECT_TONE_PORTAMENTO, 2, 0}, // 10 x 12 + 11 + 1 is past the keyboard
        {7, 5, 0, 0, 0},
    };
    module x;
    fx_pattern p;
    // Table entry i has to land on pattern row i, so rows the fixture may start with are removed
    // first.
    p.data.clear();
    // Each effect on its own row, with a second event after it that must
    // still read in step.
    for (const row &r : rows) p.data.push_back(fx_row{{{0, -1, -1, -1, r.type, r.w}, {1, 0x22}}});
    x.patterns = {p};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    for (size_t i = 0; i < std::size(rows); i++) {
        const note_event &e = l.event(0, static_cast<int>(i), 0);
        EXPECT_EQ(e.fx_type, rows[i].fx) << "type " << rows[i].type;
        EXPECT_EQ(e.fx_param, rows[i].param) << "type " << rows[i].type;
        EXPECT_EQ(e.note, rows[i].note) << "type " << rows[i].type;
        // The second event is 2 x 12 + 2 + 13 = 39. An effect that took too few or too many
        // parameter bytes would shift it and spoil this value.
        EXPECT_EQ(l.event(0, static_cast<int>(i), 1).note, 39) << "type " << rows[i].type;
    }
}

// Each case changes a plain file; it loads with the value shown or fails.
TEST(Masi, EdgeAndHostileCases) {
    struct row {
        const char *what;
        std::function<void(module &)> change;
        bool loads;
        std::function<void(const loaded &)> check;
    } rows[] = {
        {"TITL of 10 bytes", [](module &x) { x.title_size = 10; }, true,
         [](const loaded &l) { EXPECT_STREQ(l.mod().name, "masi song"); }},
        {"TITL of 4 bytes", [](module &x) { x.title_size = 4; }, true,
         [](const loaded &l) { EXPECT_STREQ(l.mod().name, "masi"); }},
        {"0 channels", [](module &x) { x.songs[0].channels = 0; }, false, nullptr},
        {"65 channels", [](module &x) { x.songs[0].channels = 65; }, false, nullptr},
        {"64 channels and 65 pans",
         [](module &x) {
             x.songs[0].channels = 64;
             bytes c;
             // The pan value equals its channel number, so channel 63 must show 63; the last pan
             // has no channel to go to and must not be written.
             for (int i = 0; i < 65; i++) c = cat({c, pan(i)});
             x.songs[0].commands = cat({c, order_list({"P0"}, 4)});
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().channels[63].pan, 63); }},
        {"the last SONG gives the channels",
         [](module &x) {
             // The added song brings its own order, so the length grows to 2 while its channel
             // count replaces that of the first song.
             x.songs.push_back(song{});
             x.songs[1].channels = 2;
         },
         true,
         [](const loaded &l) {
             EXPECT_EQ(l.mod().num_channels, 2);
             EXPECT_EQ(l.mod().length, 2);
         }},
        {"no SONG: the default channels and no orders", [](module &x) { x.songs.clear(); }, true,
         [](const loaded &l) {
             EXPECT_EQ(l.mod().num_channels, 4);
             EXPECT_EQ(l.mod().length, 0);
         }},
        {"SONG without OPLH", [](module &x) { x.songs[0].oplh = false; }, false, nullptr},
        {"unknown song command",
         [](module &x) {
             // Nothing tells how many bytes an unknown command takes, so the commands after it
             // cannot be found.
             x.songs[0].commands = cat({{9}, order_list({"P0"}, 4)});
         },
         false, nullptr},
        {"commands end without orders", [](module &x) { x.songs[0].commands = pan(3); }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().length, 0); }},
        {"300 orders: 255 kept",
         [](module &x) {
             // All 300 entries name a pattern that exists, so it is the limit alone that shortens
             // the list.
             x.songs[0].commands = order_list(std::vector<std::string>(300, "P0"), 4);
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().length, 255); }},
        {"255 samples", [](module &x) { x.samples.assign(255, fx_sample{}); }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().num_samples, 255); }},
        {"256 samples", [](module &x) { x.samples.assign(256, fx_sample{}); }, false, nullptr},
        {"257 patterns", [](module &x) { x.patterns.assign(257, fx_pattern{}); }, false, nullptr},
        // (256 rows put a 1 in byte 9 of an Epic pattern, which the form
        // test takes for a Sinaria identifier.)
        {"255 rows", [](module &x) { x.patterns[0].data.assign(255, fx_row{}); }, true,
         [](const loaded &l) { EXPECT_EQ(l.mod().patterns[0]->rows, 255); }},
        {"257 rows", [](module &x) { x.patterns[0].data.assign(257, fx_row{}); }, false, nullptr},
        {"row count below 2 is an empty row",
         [](module &x) {
             // The count of 0 must still move the reader on to the next row, where 0x20 gives 2 x
             // 12 + 0 + 13 = 37.
             x.patterns[0].data = {fx_row{{}, false, 0}, fx_row{{{0, 0x20}}}};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.event(0, 1, 0).note, 37); }},
        {"an event past its row",
         [](module &x) {
             fx_row r{{{0, 0x20, 1, 2}}};
             // Overrides the row's true count with one too small for the fields of its event.
             r.count = 5;
             x.patterns[0].data = {r};
         },
         false, nullptr},
        {"portamento parameter 16",
         [](module &x) {
             // A portamento parameter above 15 fails the load; it is not clamped.
             x.patterns[0].data = {fx_row{{{0, -1, -1, -1, 0x50, 16}}}};
         },
         false, nullptr},
        {"portamento parameter 15",
         [](module &x) {
             // The highest accepted value gives (15 + 1) x 2 = 32.
             x.patterns[0].data = {fx_row{{{0, -1, -1, -1, 0x50, 15}}}};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 0).fx_param, 32); }},
        {"an event of channel 9 is dropped",
         [](module &x) {
             // The dropped event's bytes must still be consumed, or the next event would not read
             // as 2 x 12 + 1 + 13 = 38.
             x.patterns[0].data = {fx_row{{{9, 0x20}, {1, 0x21}}}};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 1).note, 38); }},
        {"a sample longer than its chunk",
         [](module &x) {
             // A length this close to the top of an int would overflow if an offset were added to
             // it; the sample is cut to the three bytes present.
             x.samples[0].length = 0x7FFFFFF0;
             x.samples[0].data = {1, 2, 3};
         },
         true, [](const loaded &l) { EXPECT_EQ(l.mod().samples[0].length, 3); }},
        {"a negative loop end",
         [](module &x) {
             x.samples[0].length = 4;
             x.samples[0].loop_end = -5;
             x.samples[0].data = {1, 2, 3, 4};
         },
         true,
         [](const loaded &l) {
             EXPECT_EQ(l.mod().samples[0].loop_end, 0);
             EXPECT_FALSE(l.mod().samples[0].flags & SAMPLE_LOOP);
         }},
    };
    // Every case starts from a fresh default module, so changes do not add up from one case to the
    // next.
    for (const row &r : rows) {
        module x;
        r.change(x);
        loaded l(x);
        // EXPECT lets the remaining cases run after a mismatch, and the text names the case that
        // caused it.
        EXPECT_EQ(l.result == 0, r.loads) << r.what;
        // A check reads the module, so it needs a load that worked; cases without a check hold an
        // empty function, which must not be called.
        if (r.loads && l.result == 0 && r.check) r.check(l);
    }
}

module full_module(bool sinaria) {
    module x;
    x.sinaria = sinaria;
    // The form has to be set before this call, because the length of an identifier depends on it;
    // the order lists below are written with that length.
    int n = masi_fixture::id_size(x);
    std::string p0 = sinaria ? "PATTERN0" : "P0", p1 = sinaria ? "PATTERN1" : "P1";
    song a;
    a.commands = cat({speed_tempo(3, 125), pan(0x20), pan(0xD0), order_list({p0, p1}, n)});
    song b;
    // An order that names no pattern is included on purpose, so playback passes over one as well.
    b.commands = order_list({p1, "NONE"}, n);
    x.songs = {a, b};
    fx_sample s;
    s.length = 400;
    s.loop_start = 100;
    s.loop_end = 400;
    for (int i = 0; i < 400; i++) s.data.push_back(static_cast<uint8_t>(i % 7));
    fx_sample t;
    t.length = 100;
    t.data.assign(100, 3);
    x.samples = {s, t};
    fx_pattern a0;
    a0.id = p0;
    // The note bytes suit both forms: 0x31 is note 50 in the Epic form and 49 + 36 = 85 in the
    // Sinaria form.
    a0.data = {fx_row{{{0, 0x31, 0, 120, 15, 8}, {1, 0x34, 1, -1, 2, 4}}, true}, fx_row{},
               fx_row{{{0, -1, -1, -1, 0x43, 3}}}, fx_row{{{2, 0x40, 0, -1, 61, 5}}}};
    fx_pattern a1;
    a1.id = p1;
    a1.data = {fx_row{{{3, 0x30, 1, 60, 41, 1}}}, fx_row{{{0, -1, -1, -1, 52, 0}}}};
    x.patterns = {a0, a1};
    return x;
}

TEST(Masi, TruncatedAndDamagedFilesLoadOrFailCleanly) {
    for (bool sinaria : {false, true}) {
        bytes file = write(full_module(sinaria));
        // The intact file has to load, otherwise the loops below would reach little more than the
        // first refusal.
        ASSERT_EQ(loaded(file).result, 0) << sinaria;
        // No result is expected of the cut files: a load may succeed or fail, but it must return.
        // Length 0 covers the empty file.
        for (size_t n = 0; n < file.size(); n += 3) {
            loaded l(bytes(file.begin(), file.begin() + long(n)));
            (void)l.result;
        }
        for (size_t at = 0; at < file.size(); at += 2) {
            bytes damaged = file;
            // XOR with a value other than 0 alters the byte whatever it held, so no pass repeats
            // the intact file.
            damaged[at] ^= 0xA5;
            loaded l(damaged);
            (void)l.result;
        }
    }
}

TEST(Masi, FixturesPlayToTheirEndThroughTheLibrary) {
    for (bool sinaria : {false, true}) {
        bytes file = write(full_module(sinaria));
        qel_test_info info{};
        ASSERT_EQ(qel_test_module_from_memory(file.data(), long(file.size()), &info), 0);
        // Recognition reports the name used in the format list, not the longer type text stored in
        // a loaded module.
        EXPECT_STREQ(info.type, "Epic MegaGames MASI");
        EXPECT_STREQ(info.name, "masi song");
        qel_context ctx = qel_create_context();
        ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0) << sinaria;
        ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
        // Zeroed so that the loop check below fails, and does not read garbage, when not a single
        // frame is played.
        qel_frame_info_record fi{};
        int frames = 0;
        // The limit keeps a song that never reports a loop from running forever; the first loop
        // normally ends the run earlier.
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
}

// The three formats of this family appear in the format list in registry
// order.
TEST(Masi, FormatListNamesThePackedSampleFormatsInOrder) {
    std::vector<std::string> seen;
    // The list ends with a null pointer.
    for (const char *const *n = qel_get_format_list(); *n; n++) {
        std::string name = *n;
        // Other formats are left out, so adding one to the registry, even between these three,
        // does not disturb the comparison.
        if (name == "Digitrakker" || name == "Epic MegaGames MASI" || name == "X-Tracker")
            seen.push_back(name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Digitrakker", "Epic MegaGames MASI", "X-Tracker"}));
}

} // namespace
