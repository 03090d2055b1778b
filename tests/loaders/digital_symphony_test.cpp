// SPDX-License-Identifier: MIT
// Digital Symphony loader: file handles only, the header and title, the
// track table (the empty track, numbers out of range), stored and LZW-packed
// blocks (short ones fail before anything is sized from them), the effect
// table with the mask, samples of both packings, loops, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/companion_dir.h"
#include "fixtures/digital_symphony_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Checks the loader on modules put together cell by cell, from recognition through loading to
// playback. song() gives two tracks and three instruments that between them use both block
// packings, a delta-coded sample and an instrument without one; the other tests change a copy of
// it. Recognition needs a real file, so test_file() writes one to a temporary directory, while
// loaded and loaded_with hand bytes to the loader. The expected numbers depend on song() and on
// the fixture's default track table, so a change to either moves many of them.
extern const loader_entry digital_symphony_loader;

namespace {

using digital_symphony_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(digital_symphony_loader, digital_symphony_fixture::write(x), start) {}
};

// Packs one track cell: note in bits 0 to 5, instrument in 6 to 13, effect in 14 to 19, parameter
// in 20 to 31. cell(12, 1, 1, 0x305) gives 0x3050404C. Nothing is masked, so an argument too large
// for its field would spill into the next one; a parameter must stay below 0x1000.
uint32_t cell(int note, int instrument, int effect, int param) {
    return uint32_t(note) | uint32_t(instrument) << 6 | uint32_t(effect) << 14 |
           uint32_t(param) << 20;
}

module song() {
    module x;
    x.tracks[0][0] = cell(12, 1, 1, 0x305);
    x.tracks[1][5] = cell(1, 2, 47, 0x3E8);
    digital_symphony_fixture::instrument packed;
    packed.name = "packed";
    packed.packing = 1;
    packed.data = std::vector<uint8_t>(400, 1); // deltas: a rising ramp
    // Loop fields count 16-bit words: start 10 and length 20 become bytes 20 to 60 after loading.
    packed.loop_start = 10;
    packed.loop_words = 20;
    // The low four bits are a signed number: 0x0E is -2, and at 16 units a step the loader gives
    // -32.
    packed.finetune = 0x0E;
    digital_symphony_fixture::instrument none;
    none.name = "none";
    none.has_sample = false;
    x.instruments = {{}, packed, none};
    x.pack_table = x.pack_tracks = true;
    return x;
}

// Runs the recognition function on a handle opened from a real file, since a handle on memory is
// refused. A null title is passed where just the verdict matters.
int test_file(const std::vector<uint8_t> &file, char *title) {
    companion_dir d;
    std::string path = d.write("song.dsym", file);
    FILE *f = std::fopen(path.c_str(), "rb");
    data_handle *h = handle_open_stream(f);
    int r = digital_symphony_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

TEST(DigitalSymphonyLoader, RecognitionOnFilesOnly) {
    std::vector<uint8_t> file = digital_symphony_fixture::write(song());
    char title[64] = "x";
    EXPECT_EQ(test_file(file, title), 0);
    EXPECT_STREQ(title, "symphony");
    EXPECT_LT(test_bytes(digital_symphony_loader, file, 0, nullptr), 0); // memory
    module v2 = song();
    v2.version = 2;
    EXPECT_LT(test_file(digital_symphony_fixture::write(v2), nullptr), 0);
    file[7] = 0x0C;
    EXPECT_LT(test_file(file, nullptr), 0);
}

TEST(DigitalSymphonyLoader, LoadsPatternsTracksAndSamples) {
    // Both ways of storing the table and the tracks must give the same record, so one set of
    // expectations serves for the two.
    for (bool packed : {false, true}) {
        module x = song();
        x.pack_table = x.pack_tracks = packed;
        loaded l(x, 11);
        ASSERT_EQ(l.result, 0) << packed;
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "Digital Symphony");
        EXPECT_STREQ(mod.name, "symphony");
        EXPECT_EQ(mod.num_channels, 4);
        EXPECT_EQ(mod.length, 2);
        EXPECT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.orders[1], 1);
        // Two stored tracks and the empty one appended after them at index 2.
        EXPECT_EQ(mod.num_tracks, 3);
        EXPECT_EQ(mod.patterns[0]->track_index[2], 2); // 0x1000: the empty track
        EXPECT_EQ(mod.patterns[1]->track_index[0], 1);
        const note_event &a = l.event(0, 0, 0);
        // From the cell with note 12 and parameter 0x305: 12 + 48 = 60, the low byte 5 is the
        // pitch slide and the upper digit 3 becomes a volume slide in the second effect column.
        EXPECT_EQ(a.note, 60);
        EXPECT_EQ(a.instrument, 1);
        EXPECT_EQ(a.fx_type, EFFECT_PITCH_SLIDE_UP);
        EXPECT_EQ(a.fx_param, 5);
        EXPECT_EQ(a.fx2_type, EFFECT_VOLUME_SLIDE_UP);
        EXPECT_EQ(a.fx2_param, 3);
        const note_event &b = l.event(0, 5, 1);
        EXPECT_EQ(b.fx_type, EFFECT_SET_SPEED_OR_TEMPO);
        // A parameter above 255 is turned into a tempo by (p + 4) >> 3: 0x3E8 is 1000, and 1004 >>
        // 3 = 125.
        EXPECT_EQ(b.fx_param, 125);
        const int pans[] = {255, 0, 0, 255};
        for (int c = 0; c < 4; c++) EXPECT_EQ(mod.channels[c].pan, pans[c]);
        // song() describes three instruments, but the record has all 63 slots.
        ASSERT_EQ(mod.num_instruments, 63);
        EXPECT_STREQ(mod.instruments[1].name, "packed");
        EXPECT_EQ(mod.instruments[1].subs[0].finetune, -32);
        EXPECT_EQ(mod.instruments[2].num_subs, 0);
        EXPECT_EQ(mod.samples[0].length, 64);
        EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[0], 2); // 0x50 logarithmic
        const sample &s = mod.samples[1];
        EXPECT_EQ(s.length, 400);
        EXPECT_EQ(static_cast<const int8_t *>(s.data)[9], 10); // deltas of 1
        EXPECT_EQ(s.loop_start, 20);
        EXPECT_EQ(s.loop_end, 60);
        EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    }
}

TEST(DigitalSymphonyLoader, TranslatesEffects) {
    // type and value belong to the first effect column, type2 and value2 to the second. Several
    // effects carry two things in one parameter: effect 17 with 0x203 gives extended 0x13 from the
    // low byte and extended 0xA2 from the upper digit. Others keep just the low byte, as effect 3
    // turns 0x320 into 0x20.
    struct row {
        int effect, param;
        int type, value, type2, value2;
    } rows[] = {
        {0, 0x012, EFFECT_ARPEGGIO, 0x12, 0, 0},
        {2, 0x105, EFFECT_PITCH_SLIDE_DOWN, 5, EFFECT_VOLUME_SLIDE_UP, 1},
        {3, 0x320, EFFECT_TONE_PORTAMENTO, 0x20, 0, 0},
        {5, 0, EFFECT_TONE_PORTAMENTO, 0, 0, 0},
        {6, 0x004, 6, 4, 0, 0},
        {9, 0x1FF, EFFECT_SAMPLE_OFFSET, 0xFF, 0, 0},
        {10, 0x300, 0, 0, EFFECT_EXTENDED, 0x13},
        {10, 0x205, EFFECT_VOLUME_SLIDE, 5, EFFECT_EXTENDED, 0x12},
        {17, 0x203, EFFECT_EXTENDED, 0x13, EFFECT_EXTENDED, 0xA2},
        {26, 0x010, 0, 0, 0, 0},
        {27, 0x104, EFFECT_EXTENDED, 0x24, EFFECT_EXTENDED, 0xB1},
        {21, 0x0F3, EFFECT_EXTENDED, 0x53, 0, 0},
        {25, 0x00F, EFFECT_EXTENDED, 0x9F, 0, 0},
        {25, 0x010, 0, 0, 0, 0},
        {30, 0x002, EFFECT_EXTENDED, 0xE2, 0, 0},
        {33, 0x206, EFFECT_PITCH_SLIDE_UP, 6, EFFECT_VOLUME_SLIDE_DOWN, 2},
        {47, 0x0FF, 47, 0xFF, 0, 0},
        {47, 0x7FC, EFFECT_SET_SPEED_OR_TEMPO, 255, 0, 0}, // (p + 4) >> 3 = 256: capped
        {47, 0x800, EFFECT_SET_SPEED_OR_TEMPO, 255, 0, 0},
        {8, 0x040, 0, 0, 0, 0},
        {40, 0x001, 0, 0, 0, 0},
    };
    module x = song();
    // One case per row of track 1, which the fixture's table places in pattern 1, channel 0. A
    // track has 64 cells, so the list must not grow past 64 cases. The cell song() put in row 5 is
    // overwritten.
    for (size_t r = 0; r < std::size(rows); r++)
        x.tracks[1][r] = cell(0, 0, rows[r].effect, rows[r].param);
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    for (size_t r = 0; r < std::size(rows); r++) {
        const note_event &e = l.event(1, int(r), 0);
        const row &t = rows[r];
        EXPECT_EQ(e.fx_type, t.type) << t.effect << " " << t.param;
        EXPECT_EQ(e.fx_param, t.value) << t.effect << " " << t.param;
        EXPECT_EQ(e.fx2_type, t.type2) << t.effect << " " << t.param;
        EXPECT_EQ(e.fx2_param, t.value2) << t.effect << " " << t.param;
    }
    // A cleared mask bit turns the effect off.
    x.mask[0] = 0xFD; // effect 1
    // The cell at the start of track 0 uses effect 1 with 0x305, which filled both columns in the
    // earlier test; with bit 1 of the mask clear, both must stay empty.
    loaded off(x);
    ASSERT_EQ(off.result, 0);
    EXPECT_EQ(off.event(0, 0, 0).fx_type, 0);
    EXPECT_EQ(off.event(0, 0, 0).fx2_type, 0);
}

TEST(DigitalSymphonyLoader, EdgeCases) {
    module longer = song();
    // 40 characters: 32 fit in the name, and the other 8 must still be stepped over or the data
    // after the title would be read from the wrong place.
    longer.title = std::string(32, 'T') + "skipped!";
    loaded l(longer);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(std::string(l.mod().name), std::string(32, 'T'));
    EXPECT_EQ(l.mod().samples[0].length, 64); // the 8 bytes after were skipped
    module one_word = song();
    // A loop of one word counts as no loop, so the flag must stay clear although the field is not
    // zero.
    one_word.instruments[0].loop_words = 1;
    loaded w(one_word);
    ASSERT_EQ(w.result, 0);
    EXPECT_FALSE(w.mod().samples[0].flags & SAMPLE_LOOP);
    module odd = song();
    odd.instruments[0].packing = 3;
    // Loading happens in the constructor, so the capture has to begin before the object is
    // declared. An unknown packing gives a message and not a failed load.
    testing::internal::CaptureStderr();
    loaded o(odd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libqel: unsupported sample type\n");
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.mod().samples[0].length, 64);
}

// Packed blocks near the most their codes can hold still load: 400 silent
// tracks pack into a few hundred bytes of codes.
TEST(DigitalSymphonyLoader, HighlyPackedTracksLoad) {
    module x = song();
    // 400 tracks of 64 four-byte cells unpack to 102,400 bytes from a file below 2,000. The one
    // note sits in the very last cell, so finding it (5 + 48 = 53) shows that unpacking reached
    // the end.
    x.tracks.assign(400, std::vector<uint32_t>(64, 0));
    x.tracks[399][63] = cell(5, 1, 0, 0);
    x.table = {{399, 0, 1, 0x1000}};
    x.instruments = {{}};
    std::vector<uint8_t> file = digital_symphony_fixture::write(x);
    EXPECT_LT(file.size(), 2000u);
    loaded_with l(digital_symphony_loader, file, 0);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 63, 0).note, 53);
}

TEST(DigitalSymphonyLoader, HostileFieldsFail) {
    // Each change is one step or more past a limit. Stored tracks are numbered 0 and 1, so 2 is
    // the first bad number, even though the loader keeps its own empty track at that index.
    // 0x80002 is the next size above 0x80000 that is a whole number of words.
    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"9 channels", [](module &x) { x.channels = 9; }},
        {"257 orders", [](module &x) { x.table.resize(257, {0x1000}); }},
        {"a track number past the stored ones", [](module &x) { x.table[1][3] = 2; }},
        {"65 535 tracks in a few packed bytes", [](module &x) { x.stored_tracks = 65535; }},
        {"65 535 tracks stored",
         [](module &x) {
             x.stored_tracks = 65535;
             x.pack_tracks = false;
         }},
        {"a sample above 0x80000 bytes",
         [](module &x) { x.instruments[0].data = std::vector<uint8_t>(0x80002, 1); }},
        {"a packed sample cut short",
         [](module &x) {
             // Dropping the third instrument leaves the shortened sample as the last one.
             x.instruments[1].data.resize(40);
             x.instruments.resize(2);
         }},
    };
    for (const row &t : rows) {
        module x = song();
        t.change(x);
        std::vector<uint8_t> file = digital_symphony_fixture::write(x);
        if (std::string(t.what) == "a packed sample cut short") {
            // The stored length still says 400 bytes.
            file[17 + 4 + 1 + 1] = 200;
        }
        EXPECT_LT(loaded_with(digital_symphony_loader, file, 0).result, 0) << t.what;
    }
    std::vector<uint8_t> file = digital_symphony_fixture::write(song());
    size_t table = 17 + 4 + 4 + 1 + 60 + 1 + 8 + 8; // the table's packing byte
    // Guards the offset added up by hand above: if the fixture's layout changes, the test stops
    // here and does not go on to damage some other byte.
    ASSERT_EQ(file[table], 1);
    // 0x81 has its lowest bit set like the valid value 1, so a loader that looked at that bit
    // alone would accept it.
    for (uint8_t packing : {2, 0x81}) {
        std::vector<uint8_t> bad = file;
        bad[table] = packing;
        EXPECT_LT(loaded_with(digital_symphony_loader, bad, 0).result, 0) << int(packing);
    }
}

TEST(DigitalSymphonyLoader, PlaysToItsEndAndSurvivesDamage) {
    companion_dir d;
    std::vector<uint8_t> file = digital_symphony_fixture::write(song());
    {
        qel_context_owner c;
        ASSERT_EQ(qel_load_module(c.ctx, d.write("a.dsym", file).c_str()), 0);
        qel_module_info_record mi{};
        qel_get_module_info(c.ctx, &mi);
        EXPECT_STREQ(mi.mod->type, "Digital Symphony");
        ASSERT_EQ(qel_start_player(c.ctx, 44100, 0), 0);
        qel_frame_info_record fi{};
        // The limit turns a song that never loops into a failed check where the test would
        // otherwise hang.
        int ticks = 0;
        for (; ticks < 100000; ticks++) {
            if (qel_play_frame(c.ctx) != 0) break;
            qel_get_frame_info(c.ctx, &fi);
            if (fi.loop_count > 0) break;
        }
        EXPECT_LT(ticks, 100000);
        qel_end_player(c.ctx);
    }
    testing::internal::CaptureStderr();
    // The step grows with the position: 1 for the first eight cuts, then 2, and 11 at byte 80.
    // Cuts are dense in the header, where the fields change quickly, and sparse in the sample
    // data. Either result is accepted; the loader just has to return.
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 8) {
        std::vector<uint8_t> part(file.begin(), file.begin() + long(cut));
        loaded_with l(digital_symphony_loader, part, 0);
        (void)l;
    }
    expect_survives_damage(file); // memory loads: refused by the test, never read
    testing::internal::GetCapturedStderr();
}

} // namespace
