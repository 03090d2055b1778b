// SPDX-License-Identifier: MIT
// The AdLib (OPL2) loaders: Reality Adlib Tracker, HSC-Tracker and Amusic
// Adlib Tracker. Recognition, the cells and their effects, the instrument
// lists, hostile files, and the FM patches and notes that reach the
// synthesizer operations when the fixtures play.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "fixtures/amd_writer.h"
#include "fixtures/hsc_writer.h"
#include "fixtures/loader_harness.h"
#include "fixtures/play_through.h"
#include "fixtures/rad_writer.h"
#include "loaders/registry.h"
#include "mixer/synth.h"
#include "core/effect_codes.h"

// Feeds fixture modules, intact or altered, to three FM loaders and checks what comes out. A
// fixture writer turns a module description into file bytes; test_file runs only recognition on
// them, while the loaded_with types run the loader and expose its result, module and events. The
// last tests go through the public calls instead: record_play swaps the synthesizer operations for
// ones that write into the global g_record, which is emptied at the start of each run, and
// play_through plays the fixtures for their sound.
extern const loader_entry rad_loader;
extern const loader_entry hsc_loader;
extern const loader_entry amd_loader;

namespace {

// Runs recognition alone, without loading: 0 means the loader accepts the bytes, a negative result
// means it refuses them. The title may be null when the caller does not look at it. The handle is
// closed before returning, so nothing is left for the caller to release.
int test_file(const loader_entry &l, const std::vector<uint8_t> &file, char *title = nullptr) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = l.test(h, title, 0);
    handle_close(h);
    return r;
}

// Returns the 11 register bytes that a loader stores as sample data. A sample without data, or
// with another length, gives all zeros, so a bad sample shows up as a mismatch and is not read
// beyond its end.
std::array<uint8_t, 11> patch_of(const loaded_with &l, int sample) {
    std::array<uint8_t, 11> out{};
    const qel_sample &s = l.mod().samples[sample];
    if (s.data && s.length == 11) memcpy(out.data(), s.data, 11);
    return out;
}

// Holds what the three formats have in common once loaded. The flag test masks with CHANNEL_SYNTH
// first, so other channel flags may be set without failing it.
void expect_fm_module(const loaded_with &l) {
    EXPECT_EQ(l.mod().num_channels, 9);
    for (int c = 0; c < 9; c++) {
        EXPECT_EQ(l.mod().channels[c].pan, 128) << c;
        EXPECT_EQ(l.mod().channels[c].flags & CHANNEL_SYNTH, CHANNEL_SYNTH) << c;
    }
    EXPECT_EQ(l.m->synth_kind, SYNTH_OPL2);
}

// ---- Reality Adlib Tracker ----

struct rad_loaded : loaded_with {
    // Writing and loading both happen in the base constructor, so result and the module can be
    // examined as soon as the object exists. Check result before looking at events or instruments.
    explicit rad_loaded(const rad_fixture::module &x, int start = 0)
        : loaded_with(rad_loader, rad_fixture::write(x), start) {}
};

TEST(RadLoader, TestNeedsSignatureAndVersion) {
    std::vector<uint8_t> file = rad_fixture::small_module();
    // The title starts out non-empty so that the empty string below proves the loader cleared it.
    char title[64] = "x";
    EXPECT_EQ(test_file(rad_loader, file, title), 0);
    EXPECT_STREQ(title, "");
    // Offsets 0 and 15 are the two ends of the signature and 16 is the version byte. Each pass
    // damages a new copy, so a refusal comes from that single byte.
    for (int at : {0, 15, 16}) {
        std::vector<uint8_t> bad = file;
        bad[at] ^= 0x21;
        EXPECT_LT(test_file(rad_loader, bad), 0) << at;
    }
    file[16] = 0x21; // RAD 2 shares the signature
    EXPECT_LT(test_file(rad_loader, file), 0);
}

TEST(RadLoader, HeaderInstrumentsAndPatches) {
    rad_fixture::module x = rad_fixture::small();
    // Bit 7 announces a description and the low bits give the speed, here 4. The instrument list
    // follows the description, so reading the text wrongly would also spoil the patches checked
    // below.
    x.flags = 0x80 | 4;
    x.description = "two\x01lines";
    const rad_fixture::patch first = x.instruments[0].regs, second = x.instruments[1].regs;
    x.instruments = {{1, first}, {3, second}};
    rad_loaded three(x, 5);
    ASSERT_EQ(three.result, 0);
    EXPECT_STREQ(three.mod().type, "RAD 1.0");
    expect_fm_module(three);
    EXPECT_TRUE(three.m->quirks & QF_LINEAR_PERIODS);
    EXPECT_EQ(three.mod().initial_speed, 4);
    EXPECT_EQ(three.mod().initial_bpm, 125);
    // The count is the last entry's number; instrument 2 has no patch.
    ASSERT_EQ(three.mod().num_instruments, 3);
    // The instrument without a patch gets the same settings as its neighbours and still points at
    // its own sample slot; only the data there is missing. The transpose of -1 is why a cell note
    // of 72 is expected as 71 in the synthesizer test.
    for (int i = 0; i < 3; i++) {
        const sub_instrument &sub = three.mod().instruments[i].subs[0];
        EXPECT_EQ(sub.volume, 64);
        EXPECT_EQ(sub.pan, 128);
        EXPECT_EQ(sub.transpose, -1);
        EXPECT_EQ(sub.sample, i);
    }
    EXPECT_EQ(three.mod().samples[1].data, nullptr);
    EXPECT_TRUE(three.mod().samples[2].flags & SAMPLE_SYNTH);
    // Stored carrier first: pairs swapped, and feedback with the modulator
    // waveform.
    const rad_fixture::patch &r = second;
    const std::array<uint8_t, 11> swapped = {r[1], r[0], r[3],  r[2], r[5], r[4],
                                             r[7], r[6], r[10], r[9], r[8]};
    EXPECT_EQ(patch_of(three, 2), swapped);
    // Low speeds play at 6.
    x.flags = 2;
    EXPECT_EQ(rad_loaded(x).mod().initial_speed, 6);
}

TEST(RadLoader, OrdersJumpsAndPatternCount) {
    rad_loaded l(rad_fixture::small());
    ASSERT_EQ(l.result, 0);
    // The jump to order 1 at the end is the restart point, not an order.
    EXPECT_EQ(l.mod().length, 2);
    EXPECT_EQ(l.mod().orders[0], 0);
    EXPECT_EQ(l.mod().orders[1], 2);
    EXPECT_EQ(l.mod().restart, 1);
    // Pattern 1 has no offset: the count still reaches pattern 2.
    EXPECT_EQ(l.mod().num_patterns, 3);
    // Three patterns of nine channels give 27 tracks, so the pattern without an offset has tracks
    // too, and its cells read as empty.
    EXPECT_EQ(l.mod().num_tracks, 27);
    EXPECT_EQ(l.event(1, 0, 0).note, 0);
    // Octave 4, note 5 gives 48 + 5 + 26 = 79.
    EXPECT_EQ(l.event(2, 0, 2).note, 4 * 12 + 5 + 26);
    // A jump in the middle is left out; its target counts past it.
    rad_fixture::module x = rad_fixture::small();
    // An entry with the high bit set is a jump whose low bits are a position in the stored list.
    // Dropping the jump at position 1 leaves 0, 2, 0, 2. The final 0x83 aims at stored position 3,
    // and with one dropped entry before it the restart becomes 3 - 1 = 2.
    x.orders = {0, 0x85, 2, 0, 2, 0x83};
    rad_loaded mid(x);
    ASSERT_EQ(mid.result, 0);
    EXPECT_EQ(mid.mod().length, 4);
    EXPECT_EQ(mid.mod().restart, 2);
    x.orders.assign(128, 0);
    EXPECT_LT(rad_loaded(x).result, 0);
}

TEST(RadLoader, Cells) {
    // The note byte holds the note in bits 0 to 3, the octave in bits 4 to 6 and instrument bit 4
    // in bit 7; the effect byte holds the lower instrument bits above the effect number. The first
    // case gives 3 * 12 + 10 + 26 = 72, and the second gives instrument 16 + 2 = 18. Results of
    // 122 or more, as in the two octave 7 cases, leave the cell without a note.
    struct row {
        uint8_t note_byte, fx_byte, param;
        int note, instrument, effect, effect_param;
    } rows[] = {
        {0x3A, 0x10, 0, 72, 1, 0, 0},                             // octave 3, note 10
        {0x8F, 0x20, 0, NOTE_KEY_OFF, 18, 0, 0},                  // key off, instrument bit 4
        {0x05, 0x0F, 1, 5 + 26, 0, EFFECT_SET_SPEED_OR_TEMPO, 6}, // speed 1 plays 6
        {0x05, 0x0F, 3, 5 + 26, 0, EFFECT_SET_SPEED_OR_TEMPO, 3},
        {0x00, 0x3C, 40, 0, 3, EFFECT_SET_VOLUME, 40},
        {0x7D, 0x01, 0x20, 0, 0, EFFECT_PITCH_SLIDE_UP, 0x20}, // note 13 of octave 7
        {0x7C, 0x00, 0, 0, 0, 0, 0},                           // note 12 of octave 7 would be 122
        {0x0E, 0x00, 0, 14 + 26, 0, 0, 0},
    };
    for (const row &r : rows) {
        rad_fixture::module x = rad_fixture::small();
        // Patterns are described sparsely: this one has a single line, row 5, with a single cell
        // on channel 4. The event is read back from that same position.
        x.patterns[0] = {{5, {{4, r.note_byte, r.fx_byte, r.param}}}};
        rad_loaded l(x);
        ASSERT_EQ(l.result, 0) << std::hex << int{r.note_byte};
        const note_event &e = l.event(0, 5, 4);
        EXPECT_EQ(e.note, r.note) << std::hex << int{r.note_byte};
        EXPECT_EQ(e.instrument, r.instrument) << std::hex << int{r.note_byte};
        EXPECT_EQ(e.fx_type, r.effect) << std::hex << int{r.fx_byte};
        EXPECT_EQ(e.fx_param, r.effect_param) << std::hex << int{r.fx_byte};
    }
}

TEST(RadLoader, HostileFilesFailCleanly) {
    // Each case makes one kind of change to the small fixture. push_back stores a copy, and x is
    // reset before the next case so that faults do not add up and hide which one was refused.
    struct row {
        const char *what;
        rad_fixture::module x;
    };
    std::vector<row> rows;
    rad_fixture::module x = rad_fixture::small();
    x.flags |= 0x80;
    x.description = "no end";
    x.cut_description = true;
    rows.push_back({"cut inside the description", x});
    x = rad_fixture::small();
    x.cut_instruments = true;
    rows.push_back({"cut inside the instrument list", x});
    x = rad_fixture::small();
    x.instruments.push_back(x.instruments[0]);
    rows.push_back({"instrument 1 twice", x});
    x = rad_fixture::small();
    // The last entry sets the count, so this list counts one instrument while its first entry is
    // number 2.
    x.instruments = {{2, x.instruments[0].regs}, {1, x.instruments[1].regs}};
    rows.push_back({"number above the count", x});
    x = rad_fixture::small();
    // Rows run from 0 to 63, so 0x40 is the first value outside them.
    x.patterns[0] = {{0x40, {{0, 0x30, 0x10}}}};
    rows.push_back({"row byte with bit 6", x});
    x = rad_fixture::small();
    // Nine channels are numbered 0 to 8, which makes 9 the first bad one.
    x.patterns[0] = {{0, {{9, 0x30, 0x10}}}};
    rows.push_back({"channel 9", x});
    for (const row &r : rows) EXPECT_LT(rad_loaded(r.x).result, 0) << r.what;
    // A pattern cut before its last row.
    std::vector<uint8_t> file = rad_fixture::small_module();
    file.pop_back();
    EXPECT_LT(loaded_with(rad_loader, file, 0).result, 0);
    cut_and_damage(rad_loader, rad_fixture::small_module());
}

// ---- HSC-Tracker ----

struct hsc_loaded : loaded_with {
    explicit hsc_loaded(const hsc_fixture::module &x, int start = 0)
        : loaded_with(hsc_loader, hsc_fixture::write(x), start) {}
};

TEST(HscLoader, TestChecksOrdersAndCells) {
    hsc_fixture::module x = hsc_fixture::small();
    EXPECT_EQ(test_file(hsc_loader, hsc_fixture::write(x)), 0);
    std::vector<uint8_t> file = hsc_fixture::write(x);
    // This pair pins the smallest accepted size: 1587 bytes pass without any pattern data, and one
    // byte less is refused.
    file.resize(1587); // patterns past the end are not checked
    EXPECT_EQ(test_file(hsc_loader, file), 0);
    file.resize(1586);
    EXPECT_LT(test_file(hsc_loader, file), 0);
    struct row {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers. Each one edits
        // a fresh small module, and accepted tells whether the edited file must still be
        // recognised, which lets one loop cover both outcomes.
        void (*change)(hsc_fixture::module &);
        bool accepted;
    } rows[] = {
        {"no end byte", [](hsc_fixture::module &m) { m.orders.assign(51, 0); }, false},
        {"empty order list", [](hsc_fixture::module &m) { m.orders.clear(); }, false},
        {"50 patterns", [](hsc_fixture::module &m) { m.orders = {49}; }, true},
        {"51 patterns", [](hsc_fixture::module &m) { m.orders = {50}; }, false},
        {"instrument 128",
         [](hsc_fixture::module &m) {
             // A note byte of 0x80 makes the second byte an instrument number. Valid numbers end
             // at 127, so 128 is the first to be refused.
             m.patterns[0][3][3] = {0x80, 128};
         },
         false},
        {"effect 0x05",
         [](hsc_fixture::module &m) {
             // This is the last cell of the last pattern, so the check has to scan the cells to
             // the very end to find it.
             m.patterns[1][63][8] = {10, 0x05};
         },
         false},
        {"effect 0x47",
         [](hsc_fixture::module &m) {
             m.patterns[0][1][0] = {10, 0x47};
         },
         false},
        {"effects 0x04 0x1F 0x2A 0x6x 0xB3 0xC0 0xD1 0xF4",
         [](hsc_fixture::module &m) {
             // All eight effects go into one row, on channels 0 to 7, so a refusal of any of them
             // fails the case.
             const uint8_t fx[] = {0x04, 0x1F, 0x2A, 0x60, 0xB3, 0xC0, 0xD1, 0xF4};
             for (int c = 0; c < 8; c++) m.patterns[1][2][c] = {20, fx[c]};
         },
         true},
    };
    for (const row &r : rows) {
        hsc_fixture::module y = hsc_fixture::small();
        r.change(y);
        EXPECT_EQ(test_file(hsc_loader, hsc_fixture::write(y)) == 0, r.accepted) << r.what;
    }
}

TEST(HscLoader, InstrumentsAndSettings) {
    hsc_fixture::module x = hsc_fixture::small();
    hsc_loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "HSC-Tracker");
    expect_fm_module(l);
    EXPECT_TRUE(l.m->quirks & QF_LINEAR_PERIODS);
    EXPECT_EQ(l.mod().initial_speed, 6);
    EXPECT_EQ(l.mod().initial_bpm, 135);
    ASSERT_EQ(l.mod().num_instruments, 2);
    const hsc_fixture::slot &s = x.instruments[1];
    const std::array<uint8_t, 11> swapped = {s[1], s[0], s[3],  s[2], s[5], s[4],
                                             s[7], s[6], s[10], s[9], s[8]};
    EXPECT_EQ(patch_of(l, 1), swapped);
    const instrument &in = l.mod().instruments[1];
    // Read as a signed byte, 0xF8 is -8, and -8 / 4 = -2.
    EXPECT_EQ(in.subs[0].finetune, -2); // 0xF8 / 4
    EXPECT_EQ(in.subs[0].transpose, 0);
    EXPECT_EQ(in.subs[0].volume, 64);
    // Only the low four bits count, so the fadeout lies between 0 and 15 * 32 = 480.
    EXPECT_EQ(in.fadeout, (s[7] & 0x0F) * 32);
    EXPECT_EQ(l.mod().instruments[0].subs[0].finetune, 4);
    // Counting stops at the first slot with an impossible waveform.
    x.instruments[1][9] = 4;
    EXPECT_EQ(hsc_loaded(x).mod().num_instruments, 1);
}

TEST(HscLoader, OrdersAndCells) {
    hsc_fixture::module x = hsc_fixture::small();
    // The change names instrument 4 counting from zero. It plays nothing itself, but the channel
    // remembers it, so the note 40 on the next row comes out as 40 + 25 = 65 with instrument 5.
    x.patterns[0][20][4] = {0x80, 0x04};
    x.patterns[0][21][4] = {40, 0};
    x.patterns[0][22][5] = {0x80, 0x7F};
    x.patterns[0][23][5] = {97, 0}; // 122 is above the last note
    // Channel 6 has had no instrument change, so the note carries the default, channel + 1 = 7,
    // even though its effect is dropped.
    x.patterns[0][24][6] = {12, 0xC3};
    hsc_loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().length, 3);
    EXPECT_EQ(l.mod().num_patterns, 2);
    EXPECT_EQ(l.event(0, 0, 0).note, 48 + 25);
    EXPECT_EQ(l.event(0, 0, 0).instrument, 1);
    EXPECT_EQ(l.event(0, 0, 1).note, 0); // the change plays nothing
    EXPECT_EQ(l.event(0, 1, 1).instrument, 2);
    EXPECT_EQ(l.event(0, 16, 0).note, NOTE_KEY_OFF);
    EXPECT_EQ(l.event(0, 21, 4).note, 65);
    EXPECT_EQ(l.event(0, 21, 4).instrument, 5);
    EXPECT_EQ(l.event(0, 23, 5).note, 0);
    EXPECT_EQ(l.event(0, 24, 6).fx_type, 0); // other effects are not played
    EXPECT_EQ(l.event(0, 24, 6).instrument, 7);
    // Every pattern starts over with instrument channel + 1.
    EXPECT_EQ(l.event(1, 0, 2).instrument, 3);
    EXPECT_EQ(l.event(1, 8, 2).fx_type, EFFECT_PATTERN_BREAK);
    EXPECT_EQ(l.event(1, 8, 2).fx_param, 0);
    // A pattern the file does not hold plays empty.
    std::vector<uint8_t> file = hsc_fixture::write(x);
    // One pattern takes 64 rows * 9 channels * 2 bytes = 1152 bytes, so this removes exactly the
    // last one. The pattern count stays at 2 and the module still loads.
    file.resize(file.size() - 1152);
    loaded_with cut(hsc_loader, file, 0);
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.mod().num_patterns, 2);
    EXPECT_EQ(cut.event(1, 0, 2).note, 0);
    cut_and_damage(hsc_loader, hsc_fixture::small_module(), 7);
}

// ---- Amusic Adlib Tracker ----

struct amd_loaded : loaded_with {
    explicit amd_loaded(const amd_fixture::module &x, int start = 0)
        : loaded_with(amd_loader, amd_fixture::write(x), start) {}
};

TEST(AmdLoader, TestHeaderAndInstruments) {
    amd_fixture::module x = amd_fixture::small();
    std::vector<uint8_t> file = amd_fixture::write(x);
    char title[64] = {};
    EXPECT_EQ(test_file(amd_loader, file, title), 0);
    EXPECT_STREQ(title, "amusic test");
    // Changing one bit at any of these offsets must be enough for a refusal; the file is copied
    // anew each time so that only one byte differs.
    for (int at : {1062, 1063, 1068, 1070}) {
        std::vector<uint8_t> bad = file;
        bad[at] ^= 0x20;
        EXPECT_LT(test_file(amd_loader, bad), 0) << at;
    }
    EXPECT_LT(test_file(amd_loader, {file.begin(), file.begin() + 1071}), 0);
    amd_loaded l(x, 3);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "Amusic Adlib Tracker");
    EXPECT_STREQ(l.mod().name, "amusic test");
    expect_fm_module(l);
    EXPECT_EQ(l.mod().initial_speed, 6);
    EXPECT_EQ(l.mod().initial_bpm, 125);
    EXPECT_EQ(l.mod().num_instruments, 26);
    EXPECT_EQ(l.mod().num_patterns, 2);
    EXPECT_EQ(l.mod().length, 3);
    EXPECT_STREQ(l.mod().instruments[1].name, "bass");
    EXPECT_EQ(l.mod().instruments[1].subs[0].volume, 64);
    EXPECT_EQ(l.mod().instruments[1].subs[0].sample, 1);
    // The file keeps bytes 0 to 4 and 5 to 9 as two runs, followed by byte 10. The patch
    // interleaves the runs, so r[5] lands at index 1 and r[1] at index 2, while r[10] stays last.
    // This differs from the pair swapping of the other two formats.
    const std::array<uint8_t, 11> &r = x.registers[1];
    const std::array<uint8_t, 11> set = {r[0], r[5], r[1], r[6], r[2], r[7],
                                         r[3], r[8], r[4], r[9], r[10]};
    EXPECT_EQ(patch_of(l, 1), set);
    // Refused: a length of 128, other versions.
    x.orders.assign(128, 0);
    EXPECT_LT(amd_loaded(x).result, 0);
    x = amd_fixture::small();
    // The fixtures use 0x10 for whole patterns and 0x11 for packed tracks; 0x12 is the next value
    // after those.
    x.version = 0x12;
    EXPECT_LT(amd_loaded(x).result, 0);
}

TEST(AmdLoader, CellsAndTheParameterFactor) {
    // Byte 0 is the parameter. Byte 1 holds the low instrument bits above the effect number. Byte
    // 2 holds the note in its high four bits, the octave in bits 1 to 3 and instrument bit 4 in
    // bit 0. For 0x43, 0x5B that is note 5, octave 5: 5 + 60 + 24 = 89, with instrument 16 + 4 =
    // 20. An effect that is not played loses its parameter as well.
    struct row {
        amd_fixture::cell c;
        int note, instrument, effect, param;
    } rows[] = {
        {{0x20, 0x43, 0x5B}, 89, 20, 0, 0},
        {{0x10, 0x07, 0x00}, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 0x10},
        {{0x30, 0x07, 0x00}, 0, 0, 0, 0},
        {{0x22, 0x09, 0x00}, 0, 0, 0, 0},
        {{0x05, 0x15, 0x0F}, 0, 17, EFFECT_ORDER_JUMP, 5}, // byte 2 of 15: no note
        {{0x07, 0x08, 0x10}, 24 + 1, 0, EFFECT_TONE_PORTAMENTO, 7},
        {{0x12, 0x0A, 0xFE}, 0, 0, EFFECT_VOLUME_SLIDE, 0x12}, // 15 + 84 + 24 = 123
        {{0x01, 0x0D, 0xED}, 14 + 72 + 24, 16, EFFECT_PATTERN_BREAK, 1},
    };
    for (const row &r : rows) {
        amd_fixture::module x = amd_fixture::small();
        x.patterns[0][9][3] = r.c;
        amd_loaded l(x);
        ASSERT_EQ(l.result, 0);
        const note_event &e = l.event(0, 9, 3);
        EXPECT_EQ(e.note, r.note) << std::hex << int{r.c[0]} << " " << int{r.c[1]};
        EXPECT_EQ(e.instrument, r.instrument) << std::hex << int{r.c[1]};
        EXPECT_EQ(e.fx_type, r.effect) << std::hex << int{r.c[1]};
        EXPECT_EQ(e.fx_param, r.param) << std::hex << int{r.c[1]};
    }
    // From the first parameter of 15 on, every parameter is tripled.
    amd_fixture::module x = amd_fixture::small();
    // The cell that triggers the factor is tripled too: 15 * 3 = 45. The next channel of the same
    // row already gets 0x20 * 3 = 0x60, and the factor stays in force in pattern 1.
    x.patterns[0][9][0] = {0x0F, 0x0A, 0x00};
    x.patterns[0][9][1] = {0x20, 0x0A, 0x00};
    x.patterns[1][2][0] = {0x60, 0x0C, 0x00}; // 0x120 as a byte
    // Effect 3 is not played, so its parameter is zeroed first and this 15 never counts as a
    // trigger.
    x.patterns[0][8][8] = {0x0F, 0x03, 0x00}; // cleared before the check
    amd_loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 8, 8).fx_param, 0);
    EXPECT_EQ(l.event(0, 4, 0).fx_param, 0x30); // before the trigger
    EXPECT_EQ(l.event(0, 9, 0).fx_param, 45);
    EXPECT_EQ(l.event(0, 9, 1).fx_param, 0x60);
    EXPECT_EQ(l.event(1, 2, 0).fx_param, 0x20);
}

TEST(AmdLoader, PackedTracks) {
    loaded_with l(amd_loader, amd_fixture::small_packed_module(), 0);
    ASSERT_EQ(l.result, 0);
    loaded_with whole(amd_loader, amd_fixture::small_module(), 0);
    ASSERT_EQ(whole.result, 0);
    // Stored whole, two patterns of nine channels would need 18 tracks. Here patterns refer to
    // shared tracks by number and only four exist; channel 2 of pattern 1 uses track 3, while its
    // channel 0 uses track 0.
    EXPECT_EQ(l.mod().num_tracks, 4);
    EXPECT_EQ(l.mod().patterns[1]->track_index[2], 3);
    EXPECT_EQ(l.mod().patterns[1]->track_index[0], 0);
    for (int p = 0; p < 2; p++)
        for (int row = 0; row < 64; row++)
            for (int c = 0; c < 9; c++) {
                // Comparing raw bytes covers the whole event, so the packed and the whole fixture
                // must decode to identical cells in both patterns.
                const note_event &a = l.event(p, row, c), &b = whole.event(p, row, c);
                EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << p << "/" << row << "/" << c;
            }
    // The bad numbers sit right at the limits. Two patterns of nine channels allow track numbers 0
    // to 17, so 18 is the first refused, and with four stored tracks numbered 0 to 3 the same
    // holds for 4. The short track covers 60 rows of 64 and then ends.
    struct row {
        const char *what;
        void (*change)(amd_fixture::module &);
    } rows[] = {
        {"track number above the patterns' tracks",
         [](amd_fixture::module &m) { m.track_table[1][8] = 18; }},
        {"no stored tracks", [](amd_fixture::module &m) { m.track_count = 0; }},
        {"stored track number too high", [](amd_fixture::module &m) { m.tracks[0].number = 4; }},
        {"track stored twice", [](amd_fixture::module &m) { m.tracks[1].number = 1; }},
        {"more tracks counted than stored", [](amd_fixture::module &m) { m.track_count = 5; }},
        {"track cut short", [](amd_fixture::module &m) { m.tracks[3].bytes = {0x80 | 60}; }},
    };
    for (const row &r : rows) {
        amd_fixture::module x = amd_fixture::small();
        x.version = 0x11;
        x.track_table = {{1, 2, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 0, 0, 0, 0}};
        // A byte with the high bit set stands for a run of empty rows, its length in the low bits,
        // so 0x80 | 64 alone fills a 64-row track. Tracks carry their own numbers and need not be
        // stored in order: track 0 comes last here.
        x.tracks = {{1, {0x80 | 64}}, {2, {0x80 | 64}}, {3, {0x80 | 64}}, {0, {0x80 | 64}}};
        x.patterns.clear();
        // The module has to load before the change, otherwise the refusal afterwards would say
        // nothing about the change.
        ASSERT_EQ(amd_loaded(x).result, 0);
        r.change(x);
        EXPECT_LT(amd_loaded(x).result, 0) << r.what;
    }
    // Whole patterns must all be stored.
    std::vector<uint8_t> file = amd_fixture::small_module();
    file.pop_back();
    EXPECT_LT(loaded_with(amd_loader, file, 0).result, 0);
    cut_and_damage(amd_loader, amd_fixture::small_packed_module(), 3);
    cut_and_damage(amd_loader, amd_fixture::small_module(), 97);
}

// ---- What reaches the FM synthesizer ----

struct synth_record {
    // Patches are kept in order of arrival with repeats included, whereas notes skip a value equal
    // to the one recorded just before.
    std::vector<std::array<uint8_t, 11>> patches;
    std::vector<int> notes;
} g_record;

// The table is filled by position, so the lambdas must stay in the order of the synth_ops fields.
// Capturing nothing, they convert to function pointers and can only keep results in the global
// g_record. Apart from the patch and note operations they do nothing, and the last one adds no
// sound to the mix buffer.
const synth_ops recording_synth = {
    [](mixer_state &, int) { return 1; },
    [](mixer_state &) {},
    [](mixer_state &) { return 0; },
    [](mixer_state &, int, const uint8_t *regs) {
        // The bytes are copied at once, so the record does not depend on how long regs stays
        // valid.
        std::array<uint8_t, 11> p;
        memcpy(p.data(), regs, 11);
        g_record.patches.push_back(p);
    },
    [](mixer_state &, int, int note, int) {
        // The same note may be sent again while it sounds. Dropping immediate repeats keeps the
        // list short and leaves notes[0], the value the test reads, unchanged.
        if (g_record.notes.empty() || g_record.notes.back() != note) g_record.notes.push_back(note);
    },
    [](mixer_state &, int, int) {},
    [](mixer_state &, int32_t *, const mix_tick &, int, int, bool) {},
};

// Plays the first ticks of a file with the synthesizer operations recorded.
void record_play(const std::vector<uint8_t> &file, int ticks) {
    // Emptying the record first keeps results of an earlier file out of this run. A failed ASSERT
    // leaves only this helper and not the calling test, which is why callers check that something
    // was recorded before they read the first entry.
    g_record = {};
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0);
    ASSERT_EQ(qel_start_player(ctx, 8000, 0), 0);
    // The player chose the FM chip; its operations are swapped for recording ones.
    ctx->mixer.synth->deinit(ctx->mixer);
    // The swap must come after the deinit call: once the pointer has changed, deinit would be
    // looked up in the recording table, which releases nothing.
    ctx->mixer.synth = &recording_synth;
    for (int t = 0; t < ticks; t++) qel_play_frame(ctx);
    qel_end_player(ctx);
    qel_free_context(ctx);
}

TEST(AdlibSynth, PatchesAndNotesReachTheSynthesizer) {
    // The note handed to the synthesizer for a cell note with no transpose.
    record_play(hsc_fixture::small_module(), 1);
    ASSERT_FALSE(g_record.notes.empty());
    // The first HSC cell note is 48 + 25 = 73 and its transpose is 0, so base is the fixed amount
    // that the player adds on the way to the synthesizer. Subtracting it below leaves cell note
    // plus transpose, whatever that amount is.
    const int base = g_record.notes[0] - (48 + 25);

    // The notes are written out as the cells encode them, for example 5 + 12 * 5 + 24 = 89 for
    // Amusic. The patches start empty and are filled in below from the same fixtures that produced
    // the files.
    struct row {
        const char *what;
        std::vector<uint8_t> file;
        std::array<uint8_t, 11> patch;
        int note;
    } rows[] = {
        {"RAD", rad_fixture::small_module(), {}, 72 - 1},
        {"HSC", hsc_fixture::small_module(), {}, 48 + 25},
        {"Amusic 0x10", amd_fixture::small_module(), {}, 5 + 12 * 5 + 24},
        {"Amusic 0x11", amd_fixture::small_packed_module(), {}, 5 + 12 * 5 + 24},
    };
    const rad_fixture::module rad = rad_fixture::small();
    const auto &r = rad.instruments[0].regs;
    // Expected patches are rebuilt from the raw fixture bytes in the order the synthesizer takes:
    // RAD and HSC swap each pair, Amusic interleaves two runs. Both Amusic fixtures are expected
    // to give the same first patch.
    rows[0].patch = {r[1], r[0], r[3], r[2], r[5], r[4], r[7], r[6], r[10], r[9], r[8]};
    const hsc_fixture::module hsc = hsc_fixture::small();
    const auto &h = hsc.instruments[0];
    rows[1].patch = {h[1], h[0], h[3], h[2], h[5], h[4], h[7], h[6], h[10], h[9], h[8]};
    const amd_fixture::module amd = amd_fixture::small();
    const auto &a = amd.registers[0];
    rows[2].patch = {a[0], a[5], a[1], a[6], a[2], a[7], a[3], a[8], a[4], a[9], a[10]};
    rows[3].patch = rows[2].patch;
    for (const row &x : rows) {
        // One tick is enough, since the first row already sends a patch and a note.
        record_play(x.file, 1);
        ASSERT_FALSE(g_record.patches.empty()) << x.what;
        EXPECT_EQ(g_record.patches[0], x.patch) << x.what;
        ASSERT_FALSE(g_record.notes.empty()) << x.what;
        EXPECT_EQ(g_record.notes[0] - base, x.note) << x.what;
    }
}

TEST(AdlibSynth, FixturesPlayToTheirEndWithSound) {
    struct row {
        const char *type;
        std::vector<uint8_t> file;
    } rows[] = {
        {"RAD 1.0", rad_fixture::small_module()},
        {"HSC-Tracker", hsc_fixture::small_module()},
        {"Amusic Adlib Tracker", amd_fixture::small_module()},
        {"Amusic Adlib Tracker", amd_fixture::small_packed_module()},
    };
    for (const row &x : rows) {
        // No recording table is installed here, so a peak above zero means that the fixture gave
        // audible output. The returned type shows which loader took the file, and looped that
        // playback reached the end of the song and began again.
        play_result r = play_through(x.file);
        ASSERT_EQ(r.loaded, 0) << x.type;
        EXPECT_STREQ(r.type, x.type);
        EXPECT_TRUE(r.looped) << x.type;
        EXPECT_GT(r.peak, 0) << x.type;
    }
}

} // namespace
