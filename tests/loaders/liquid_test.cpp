// SPDX-License-Identifier: MIT
// Liquid Tracker loaders: recognition and titles of both formats, the
// "Liquid Module:" header of version 0 and 1.00, every packed command,
// the effect letters, "LDSS" samples, the "NO" cells and instruments, the
// mended hostile forms and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/liquid_writer.h"
#include "fixtures/quirk_sets.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Builds Liquid Tracker modules in memory, damages or adjusts chosen fields, and runs the bytes
// through two loaders, one for the LIQ format and one for the NO format. Each fixture starts from
// a small valid module, so a test changes just the field it is about before the writer turns it
// into file bytes. The wrapper type loads those bytes on construction and keeps the result code
// next to the module, which is why tests assert a result of 0 before they read the module. Tables
// of rows cover packed pattern commands, effect letters, tolerated oddities and refused input.
extern const loader_entry liquid_loader;
extern const loader_entry liquid_no_loader;

namespace {

using liquid_fixture::module;
using liquid_fixture::no_module;

// The type of the fixture selects both the writer and the loader, so a test cannot pair one
// format's bytes with the other format's loader by mistake. Loading happens in the constructor,
// and a refused file shows up as a nonzero result.
struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(liquid_loader, liquid_fixture::write(x), start) {}
    explicit loaded(const no_module &x, int start = 0)
        : loaded_with(liquid_no_loader, liquid_fixture::write(x), start) {}
};

// A module whose only pattern has `rows` rows and the packed bytes given.
module one_pattern(std::vector<uint8_t> data, int rows = 16) {
    // The small fixture's order list reaches pattern 2, so cutting the patterns down to one also
    // means replacing the orders. Otherwise they would point at patterns that are gone.
    module x = liquid_fixture::small();
    x.patterns.resize(1);
    x.patterns[0].rows = rows;
    x.patterns[0].data = std::move(data);
    x.orders = {0};
    return x;
}

TEST(LiquidLoader, TestsReadTheTitlesAndRefuseNearMisses) {
    std::vector<uint8_t> liq = liquid_fixture::write(liquid_fixture::small());
    EXPECT_EQ(test_bytes(liquid_loader, liq, 0, "liquid fixture"), 0);
    EXPECT_EQ(test_bytes(liquid_loader, liq, 40, "liquid fixture"), 0);
    EXPECT_LT(test_bytes(liquid_no_loader, liq, 0, nullptr), 0);
    // Index 13 is the colon that ends "Liquid Module:", the 14th and last character of the
    // signature. Changing it proves that the whole signature is compared and not just its start.
    liq[13] = ' ';
    EXPECT_LT(test_bytes(liquid_loader, liq, 0, nullptr), 0);

    std::vector<uint8_t> no = liquid_fixture::write(liquid_fixture::small_no());
    EXPECT_EQ(test_bytes(liquid_no_loader, no, 0, "no fixture 20 chars!"), 0);
    EXPECT_EQ(test_bytes(liquid_no_loader, no, 7, "no fixture 20 chars!"), 0);
    EXPECT_LT(test_bytes(liquid_loader, no, 0, nullptr), 0);
    // Each row makes one change to a valid NO module. The function pointer accepts these lambdas
    // because they capture nothing.
    struct miss {
        const char *what;
        void (*change)(no_module &);
    } misses[] = {
        {"title length 19", [](no_module &x) { x.title_length = 19; }},
        {"a zero in the title", [](no_module &x) { x.title[7] = 0; }},
        {"0 channels", [](no_module &x) { x.channels = 0; }},
        {"65 channels", [](no_module &x) { x.channels = 65; }},
        {"0 patterns", [](no_module &x) { x.patterns = 0; }},
    };
    for (const miss &t : misses) {
        // A fresh module for each row keeps an earlier change from causing a later refusal.
        no_module x = liquid_fixture::small_no();
        t.change(x);
        EXPECT_LT(test_bytes(liquid_no_loader, liquid_fixture::write(x), 0, nullptr), 0) << t.what;
    }
}

TEST(LiquidLoader, LoadsHeaderPatternsAndEveryCommand) {
    module x = liquid_fixture::small();
    // Pan byte 66 marks a surround channel, while 64 is the far end of the normal range and must
    // come out as 252, not 64 * 4 = 256. The value between them, 65, is refused in
    // HostileFormsFail.
    x.pans[1] = 66;
    x.pans[2] = 64;
    // A channel volume above 64 is clamped to 64 and does not fail the load.
    x.volumes[3] = 90;
    loaded l(x, 9);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Liquid Tracker LIQ 1.00");
    EXPECT_STREQ(mod.name, "liquid fixture");
    EXPECT_EQ(l.m->c4_rate, 8363);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
    EXPECT_EQ(l.m->quirks, QUIRKS_ST3 | QF_INSTRUMENT_VOLUME);
    EXPECT_EQ(mod.num_channels, 4);
    EXPECT_EQ(mod.channels[0].pan, 128);
    EXPECT_EQ(mod.channels[1].pan, 124);
    EXPECT_EQ(mod.channels[1].flags, CHANNEL_SURROUND);
    EXPECT_EQ(mod.channels[2].pan, 252);
    EXPECT_EQ(mod.channels[3].volume, 64);
    ASSERT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[2], 2);
    // The pattern without rows still counts and keeps its number, so pattern 2 is not moved down.
    // Code that walks the patterns has to expect a null entry.
    ASSERT_EQ(mod.num_patterns, 3);
    EXPECT_EQ(mod.patterns[1], nullptr); // "!!!!": no rows
    // Expected events list note, instrument, volume, effect type and effect parameter first. The
    // trailing zeros matter too, because the whole event is compared.
    struct want {
        int row, channel;
        note_event e;
    } cells[] = {
        {0, 0, {85, 0, 0, 0, 0, 0, 0, 0}},
        {1, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {2, 0, {48, 1, 64, EFFECT_VOLUME_SLIDE, 5, 0, 0, 0}},
        {3, 0, {61, 2, 0, 0, 0, 0, 0, 0}},
        {5, 0, {61, 2, 0, 0, 0, 0, 0, 0}},
        {6, 0, {0, 1, 0, 0, 0, 0, 0, 0}},
        {7, 0, {0, 3, 0, 0, 0, 0, 0, 0}},
        {11, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {12, 0, {NOTE_KEY_OFF, 0, 0, 0, 0, 0, 0, 0}},
        {13, 0, {0, 2, 0, EFFECT_SET_SPEED, 4, 0, 0, 0}},
        {0, 1, {42, 0, 0, EFFECT_PATTERN_BREAK, 2, 0, 0, 0}},
        {0, 2, {0, 0, 0, 0, 0, 0, 0, 0}}, // "M" with parameter 0 is cleared
    };
    for (const want &w : cells) {
        // Comparing the raw bytes also catches stray values in fields that no row sets, such as a
        // leftover second effect.
        const note_event &e = l.event(0, w.row, w.channel);
        EXPECT_EQ(std::memcmp(&e, &w.e, sizeof e), 0)
            << "row " << w.row << " channel " << w.channel << ": " << int(e.note) << " "
            << int(e.instrument) << " " << int(e.volume) << " " << int(e.fx_type) << " "
            << int(e.fx_param);
    }
    EXPECT_EQ(l.event(2, 0, 3).note, 53);
}

TEST(LiquidLoader, ReadsLdssSamples) {
    loaded l(liquid_fixture::small());
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    ASSERT_EQ(mod.num_instruments, 3);
    ASSERT_EQ(mod.num_samples, 3);
    const instrument &a = mod.instruments[0];
    EXPECT_STREQ(a.name, "lead");
    EXPECT_EQ(a.volume, 64);
    ASSERT_EQ(a.num_subs, 1);
    EXPECT_EQ(a.subs[0].volume, 50);
    EXPECT_EQ(a.subs[0].pan, 100);
    EXPECT_EQ(a.subs[0].global_volume, 64);
    EXPECT_EQ(a.subs[0].sample, 0);
    EXPECT_EQ(mod.samples[0].length, 300);
    EXPECT_EQ(mod.samples[0].flags, SAMPLE_LOOP);
    std::vector<uint8_t> stored = liquid_fixture::sample_bytes(liquid_fixture::small().samples[0]);
    // Only the first 280 of the 300 bytes are compared, so this check says nothing about the last
    // 20.
    EXPECT_EQ(std::memcmp(mod.samples[0].data, stored.data(), 280), 0);
    EXPECT_EQ(mod.instruments[1].num_subs, 0); // "?": an empty slot
    const instrument &w = mod.instruments[2];
    EXPECT_STREQ(w.name, "wide");
    EXPECT_EQ(w.subs[0].transpose, 12);
    // The empty slot still takes up sample number 1, so the third instrument refers to sample 2.
    // Sample and instrument numbers stay in step.
    EXPECT_EQ(w.subs[0].sample, 2);
    const sample &s = mod.samples[2];
    EXPECT_EQ(s.flags, SAMPLE_16BIT | SAMPLE_LOOP); // read after a 150-byte header
    EXPECT_EQ(s.length, 100);
    EXPECT_EQ(s.loop_start, 20);
    EXPECT_EQ(s.loop_end, 80);
}

TEST(LiquidLoader, VersionZeroKeepsItsOrdersAt240) {
    module x = liquid_fixture::small();
    x.version = 0;
    // The list starts with 2 and repeats it, so orders read from the wrong offset are unlikely to
    // match by chance. The note and the instrument checked below show that patterns and samples
    // are still found after this header.
    x.orders = {2, 0, 2};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "Liquid Tracker LIQ 0.00");
    ASSERT_EQ(l.mod().length, 3);
    EXPECT_EQ(l.mod().orders[0], 2);
    EXPECT_EQ(l.event(0, 0, 0).note, 85);
    EXPECT_EQ(l.mod().instruments[2].subs[0].sample, 2);
}

TEST(LiquidLoader, TranslatesEffectLetters) {
    struct row {
        char letter;
        // The parameter is the raw byte from the file, and the last two fields are what the player
        // should receive. A letter without a translation gives type 0 and parameter 0, so no
        // parameter is left behind without its effect. Under M, 0x43 becomes 0x44 and 0x73 becomes
        // 0x74, while 0x72 passes unchanged.
        int param;
        uint8_t type, want_param;
    } rows[] = {
        {'A', 0x37, EFFECT_ARPEGGIO, 0x37},
        {'B', 0x80, EFFECT_SET_TEMPO, 0x80},
        {'D', 0x03, EFFECT_PITCH_SLIDE_DOWN, 0x03},
        {'E', 0x11, 0, 0},
        {'F', 0x24, EFFECT_FINE_VIBRATO, 0x24},
        {'J', 0x02, EFFECT_ORDER_JUMP, 0x02},
        {'K', 0x11, 0, 0},
        {'M', 0x31, EFFECT_EXTENDED, 0x31},
        {'M', 0x43, EFFECT_EXTENDED, 0x44},
        {'M', 0x73, EFFECT_EXTENDED, 0x74},
        {'M', 0x72, EFFECT_EXTENDED, 0x72},
        {'M', 0xE2, EFFECT_EXTENDED, 0xE2},
        {'M', 0x82, 0, 0},
        {'N', 0x10, EFFECT_TONE_PORTAMENTO, 0x10},
        {'O', 0x08, EFFECT_SAMPLE_OFFSET, 0x08},
        {'R', 0x11, 0, 0},
        {'T', 0x44, EFFECT_TREMOLO, 0x44},
        {'U', 0x05, EFFECT_PITCH_SLIDE_UP, 0x05},
        {'V', 0x46, EFFECT_VIBRATO, 0x46},
        {'W', 0x11, 0, 0},
        {'X', 0x02, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 0x02},
        {'Y', 0x20, EFFECT_VIBRATO_VOLUME_SLIDE, 0x20},
        {'Z', 0x12, EFFECT_ARPEGGIO, 0x12},
        {'[', 0x12, EFFECT_ARPEGGIO, 0x12},
    };
    std::vector<uint8_t> data;
    for (const row &t : rows) {
        data.push_back(0xD8); // flags 8 | 16: effect and parameter
        data.push_back(static_cast<uint8_t>(t.letter));
        data.push_back(static_cast<uint8_t>(t.param));
    }
    // 0xC0 carries no field flags and ends the pattern.
    data.push_back(0xC0);
    // Each packed cell moves down one row, and the table has 24 entries. With the default 16 rows
    // the 17th cell would land in channel 1, so 32 rows keep them all in channel 0.
    loaded l(one_pattern(data, 32));
    ASSERT_EQ(l.result, 0);
    int r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(0, r++, 0);
        EXPECT_EQ(e.fx_type, t.type) << t.letter << " " << t.param;
        EXPECT_EQ(e.fx_param, t.want_param) << t.letter << " " << t.param;
    }
}

// Edge cases and mended forms that load, one row each.
TEST(LiquidLoader, EdgeCasesLoad) {
    // The expected positions follow from two rules. A note byte is stored plus 37, so 0x11 (17)
    // gives 54. The operand of a skip or jump counts one less than the distance, so 0xE0 0x01
    // moves two rows.
    struct row {
        const char *what;
        module x;
        void (*check)(const loaded &);
    } rows[] = {
        {"a full cell with instrument byte 0xE0 is a note alone; 0xE0 then skips",
         one_pattern({0x10, 0xE0, 0x01, 0xC1, 0x11, 0xC0}),
         [](const loaded &l) {
             EXPECT_EQ(l.event(0, 0, 0).note, 53);
             EXPECT_EQ(l.event(0, 0, 0).instrument, 0);
             // The cell at row 0 leaves the position on row 1, and the skip of two rows then leads
             // to row 3.
             EXPECT_EQ(l.event(0, 3, 0).note, 54); // rows 1 and 2 skipped
         }},
        {"a skip past the last row moves to the next channel",
         one_pattern({0xE0, 0x09, 0xC1, 0x11, 0xC0}, 4),
         [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 1).note, 54); }},
        {"the last row of the last channel wraps to channel 0",
         one_pattern({0xE1, 0x02, 0xE0, 0x02, 0xC1, 0x11, 0xC0}, 4),
         [](const loaded &l) { EXPECT_EQ(l.event(0, 3, 3).note, 54); }},
        {"a channel jump past the last channel",
         one_pattern({0xE1, 0x03, 0xC1, 0x11, 0xE1, 0x09, 0xC1, 0x12, 0xC0}, 4),
         [](const loaded &l) {
             // From channel 0, operand 3 counts to channel 4 of 4 and lands on the last channel.
             // From channel 3, operand 9 counts to 13 and lands on channel 0 instead. Both jumps
             // restart at row 0.
             EXPECT_EQ(l.event(0, 0, 3).note, 54);
             EXPECT_EQ(l.event(0, 0, 0).note, 55);
         }},
        {"next channel on the last channel stays there",
         one_pattern({0xE1, 0x02, 0xA0, 0xC1, 0x11, 0xC0}, 4),
         [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 3).note, 54); }},
        {"a repeat stops at the channel end",
         one_pattern({0xA1, 0x09, 0x11, 0x12, 0x13, 0x14, 0xC1, 0x15, 0xC0}, 4),
         [](const loaded &l) {
             // 0xA1 with operand 9 asks for ten cells, each with its own note byte, but only four
             // rows exist. Four notes are consumed, the last being 0x14 + 37 = 57, and the next
             // byte must be read as a command. That puts 0x15 + 37 = 58 at the top of channel 1.
             EXPECT_EQ(l.event(0, 3, 0).note, 57);
             EXPECT_EQ(l.event(0, 0, 1).note, 58);
         }},
        {"a header size below the fields skips nothing",
         [] {
             module x = liquid_fixture::small();
             x.header_size = 20;
             return x;
         }(),
         [](const loaded &l) { EXPECT_EQ(l.event(0, 0, 0).note, 85); }},
        {"an LDSS header size below 144 counts as 144",
         [] {
             module x = liquid_fixture::small();
             // The check looks at sample 2 because a wrong size here would shift the start of
             // every later record.
             x.samples[0].header_size = 10;
             return x;
         }(),
         [](const loaded &l) { EXPECT_EQ(l.mod().samples[2].length, 100); }},
        {"an LDSS volume above 64 clamps",
         [] {
             module x = liquid_fixture::small();
             x.samples[0].volume = 200;
             return x;
         }(),
         [](const loaded &l) { EXPECT_EQ(l.mod().instruments[0].subs[0].volume, 64); }},
        {"another tag ends the instrument list",
         [] {
             module x = liquid_fixture::small();
             x.samples[1].empty = false;
             x.samples[1].tag = "XXXX";
             return x;
         }(),
         [](const loaded &l) { EXPECT_EQ(l.mod().instruments[2].num_subs, 0); }},
        {"255 instruments",
         [] {
             module x = liquid_fixture::small();
             // This is the largest count accepted, as 256 is refused in HostileFormsFail.
             x.instrument_count = 255;
             return x;
         }(),
         [](const loaded &l) { EXPECT_EQ(l.mod().num_instruments, 255); }},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        loaded l(t.x);
        // A failed assertion leaves the whole test, so the rows after it do not run. The trace
        // names the row that stopped it.
        ASSERT_EQ(l.result, 0);
        t.check(l);
    }
}

TEST(LiquidLoader, HostileFormsFail) {
    // Applies one header change to an otherwise valid module, so a refusal can be traced to that
    // field.
    auto header = [](void (*change)(module &)) {
        module x = liquid_fixture::small();
        change(x);
        return x;
    };
    // Limits are tested on the decoded value. In a flagged cell, note 219 + 37 = 256 would wrap to
    // 0 in a byte, as would instrument 255 + 1, so the range check has to come before the value is
    // narrowed. A full-cell note of 83 gives 120, one above the limit of 119.
    struct row {
        const char *what;
        module x;
    } rows[] = {
        {"a packed size past the end marker",
         [] {
             module x = one_pattern({0xC1, 0x11, 0xC0, 0x00});
             return x;
         }()},
        {"a packed size short of the end marker",
         [] {
             module x = one_pattern({0xC1, 0x11, 0xC0});
             // The data holds three bytes, so the end marker lies just outside the stated size.
             // The size and the marker must agree in both directions.
             x.patterns[0].packed_size = 2;
             return x;
         }()},
        {"0xFF full cells past the data", one_pattern({0xFF})},
        {"a note of 256 in a flagged cell", one_pattern({0xC1, 219, 0xC0})},
        {"a note above 107 in a flagged cell", one_pattern({0xC1, 71, 0xC0})},
        {"instrument 256 in a flagged cell", one_pattern({0xC2, 255, 0xC0})},
        {"volume 65 in a flagged cell", one_pattern({0xC4, 65, 0xC0})},
        {"an effect byte below 'A'", one_pattern({0xC8, 0x20, 0xC0})},
        {"an effect byte past the table", one_pattern({0xC8, 'A' + 27, 0xC0})},
        {"a full-cell note above 119", one_pattern({83, 0, 0xFF, 0xFF, 0, 0xC0})},
        {"a full-cell instrument of 101", one_pattern({0x10, 100, 0xFF, 0xFF, 0, 0xC0})},
        {"a full-cell volume of 66", one_pattern({0x10, 0, 66, 0xFF, 0, 0xC0})},
        {"a full-cell effect past Y", one_pattern({0x10, 0, 0xFF, 'Z', 0, 0xC0})},
        {"a copy past the last row", one_pattern({0x81, 0x04, 0x11, 0xC0}, 4)},
        {"a pattern of 257 rows", one_pattern({0xC0}, 257)},
        {"a pattern tag LP with a nonzero byte",
         [] {
             module x = one_pattern({0xC0});
             x.patterns[0].tag = "LPX";
             // The zero is appended separately because assigning from a C string would stop at it.
             x.patterns[0].tag.push_back(0);
             return x;
         }()},
        {"a channel pan byte of 65", header([](module &x) { x.pans[0] = 65; })},
        {"0 channels", header([](module &x) { x.channels = 0; })},
        {"65 channels", header([](module &x) { x.channels = 65; })},
        {"257 patterns", header([](module &x) { x.pattern_count = 257; })},
        {"256 instruments", header([](module &x) { x.instrument_count = 256; })},
        {"257 orders", header([](module &x) { x.orders.assign(257, 0); })},
        {"a missing pattern", header([](module &x) { x.pattern_count = 4; })},
    };
    for (const row &t : rows) EXPECT_NE(loaded(t.x).result, 0) << t.what;
}

TEST(LiquidLoader, LoadsNoModules) {
    loaded l(liquid_fixture::small_no(), 5);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Liquid Tracker");
    EXPECT_STREQ(mod.name, "no fixture 20 chars!");
    EXPECT_EQ(l.m->quirks, QUIRKS_ST3);
    EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
    EXPECT_EQ(l.m->c4_rate, 8363);
    EXPECT_EQ(mod.num_channels, 4);
    ASSERT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[1], 1);
    ASSERT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.patterns[0]->rows, 64);
    // These events are compared whole, so the fields left at zero are checked as well.
    const note_event brk{41, 0, 0, EFFECT_PATTERN_BREAK, 0x10, 0, 0, 0};
    const note_event plain{60, 4, 40, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&l.event(0, 0, 0), &brk, sizeof brk), 0);
    EXPECT_EQ(std::memcmp(&l.event(0, 0, 1), &plain, sizeof plain), 0);
    EXPECT_EQ(l.event(0, 0, 2).note, 0);
    EXPECT_EQ(l.event(0, 1, 0).fx_type, EFFECT_ARPEGGIO);
    EXPECT_EQ(l.event(0, 1, 0).fx_param, 0x0F);
    EXPECT_EQ(l.event(1, 0, 0).instrument, 1);
    ASSERT_EQ(mod.num_instruments, 63);
    ASSERT_EQ(mod.num_samples, 63);
    EXPECT_STREQ(mod.instruments[0].name, "no lead");
    EXPECT_STREQ(mod.instruments[1].name, "");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 48);
    EXPECT_EQ(mod.instruments[0].subs[0].pan, 128);
    EXPECT_EQ(mod.instruments[0].subs[0].transpose, 0);
    EXPECT_EQ(mod.instruments[1].subs[0].transpose, 12);
    EXPECT_EQ(mod.instruments[1].subs[0].sample, 1);
    EXPECT_EQ(mod.instruments[2].num_subs, 0);
    EXPECT_EQ(mod.samples[0].flags, SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[0].length, 300);
    // Unsigned samples are centred on 128, so a file byte of 133 becomes 5.
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[1], 5); // stored unsigned
    EXPECT_EQ(mod.samples[1].flags, 0);
    EXPECT_EQ(mod.samples[1].length, 100);

    no_module full = liquid_fixture::small_no();
    // A length of 256 does not fit in a byte, so this catches a count that wraps to 0.
    full.orders.assign(256, 1);
    // Using both patterns keeps the order list from being uniform.
    full.orders[0] = 0;
    loaded f(full);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.mod().length, 256);
    EXPECT_STREQ(f.mod().instruments[0].name, "no lead"); // right after the 256 orders
}

TEST(LiquidLoader, DamagedFilesAndPlayback) {
    module v0 = liquid_fixture::small();
    v0.version = 0;
    // Both header versions go through the same checks, since their orders are laid out
    // differently.
    for (const module &x : {liquid_fixture::small(), v0}) {
        std::vector<uint8_t> file = liquid_fixture::write(x);
        SCOPED_TRACE(x.version);
        expect_plays_to_end(file,
                            x.version ? "Liquid Tracker LIQ 1.00" : "Liquid Tracker LIQ 0.00");
        expect_survives_damage(file);
        expect_unknown_size_fails(file);
    }
    std::vector<uint8_t> no = liquid_fixture::write(liquid_fixture::small_no());
    expect_plays_to_end(no, "Liquid Tracker");
    expect_survives_damage(no);
    expect_unknown_size_fails(no);
}

} // namespace
