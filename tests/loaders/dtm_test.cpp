// SPDX-License-Identifier: MIT
// Digital Tracker loader: header and title, orders, both cell layouts,
// instruments and big-endian samples, pattern creation by "DAPT" number,
// the chunk-order rules and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/dtm_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Checks the loader against files assembled from chunks. Most tests describe a module and let the
// fixture write it; the chunk-order test takes the finished chunk list instead and moves, repeats
// or adds entries before writing. Both routes end in loaded, which loads in its constructor and
// leaves result and the record to be checked. two_instruments() is the shared starting point, and
// its orders, patterns and empty middle instrument decide many of the expected values.
extern const loader_entry dtm_loader;

namespace {

using dtm_fixture::chunk;
using dtm_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const std::vector<uint8_t> &file, int start = 0)
        : loaded_with(dtm_loader, file, start) {}
    explicit loaded(const module &x, int start = 0) : loaded(dtm_fixture::write(x), start) {}
};

// Despite the name there are three slots, with an empty one in the middle, so sample and
// instrument numbers must stay in step across a gap.
module two_instruments() {
    module x;
    dtm_fixture::instrument a;
    a.name = "kick";
    a.length = 400;
    a.loop_start = 100;
    a.loop_length = 50;
    a.volume = 48;
    a.finetune = -3;
    dtm_fixture::instrument b;
    b.name = "pad";
    b.length = 600;
    b.bits = 16;
    // Twice 8363 Hz, one octave up, which arrives as transpose 12.
    b.rate = 16726;
    x.instruments = {a, {}, b};
    x.orders = {0, 1, 0};
    // Each entry is a pattern number and its row count.
    x.patterns = {{0, 16}, {1, 8}};
    return x;
}

TEST(DtmLoader, TestNeedsTheSettingsBeforeTheTitle) {
    module x;
    x.title = "A Title";
    std::vector<uint8_t> file = dtm_fixture::write(x);
    EXPECT_EQ(test_bytes(dtm_loader, file, 0, "A Title"), 0);
    EXPECT_EQ(test_bytes(dtm_loader, file, 77, "A Title"), 0);
    std::vector<uint8_t> short_header = file;
    // Byte 7 is the lowest byte of the big-endian chunk length that follows the tag. The settings
    // before the title take 14 bytes, so 13 is too short, and 18 leaves four characters: "A Ti".
    short_header[7] = 13; // a "D.T." chunk of 13 bytes
    EXPECT_LT(test_bytes(dtm_loader, short_header, 0, nullptr), 0);
    short_header[7] = 18; // four bytes of title inside the chunk
    EXPECT_EQ(test_bytes(dtm_loader, short_header, 0, "A Ti"), 0);
    file[2] = 'X';
    EXPECT_LT(test_bytes(dtm_loader, file, 0, nullptr), 0);
}

TEST(DtmLoader, LoadsHeaderOrdersInstrumentsAndSamples) {
    module x = two_instruments();
    x.restart = 1;
    // A start other than 0 must change nothing in the result.
    for (int start : {0, 40}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "Digital Tracker DTM");
        EXPECT_STREQ(mod.name, "dtm fixture");
        EXPECT_EQ(mod.initial_speed, 6);
        EXPECT_EQ(mod.initial_bpm, 125);
        EXPECT_EQ(mod.length, 3);
        EXPECT_EQ(mod.restart, 1);
        EXPECT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.num_channels, 4);
        // 2 patterns of 4 channels each.
        EXPECT_EQ(mod.num_tracks, 8);
        EXPECT_EQ(mod.patterns[0]->rows, 16);
        EXPECT_EQ(mod.patterns[1]->rows, 8);
        ASSERT_EQ(mod.num_instruments, 3);
        ASSERT_EQ(mod.num_samples, 3);
        const sample &a = mod.samples[0];
        EXPECT_EQ(a.length, 400);
        EXPECT_EQ(a.loop_start, 100);
        EXPECT_EQ(a.loop_end, 150);
        EXPECT_TRUE(a.flags & SAMPLE_LOOP);
        std::vector<uint8_t> stored = dtm_fixture::sample_bytes(x.instruments[0]);
        EXPECT_EQ(std::memcmp(a.data, stored.data(), 100), 0);
        const instrument &ia = mod.instruments[0];
        EXPECT_STREQ(ia.name, "kick");
        EXPECT_EQ(ia.num_subs, 1);
        EXPECT_EQ(ia.subs[0].volume, 48);
        EXPECT_EQ(ia.subs[0].pan, 128);
        // One stored step is 16 units: -3 * 16 = -48.
        EXPECT_EQ(ia.subs[0].finetune, -48); // -3/8 semitone
        EXPECT_EQ(mod.instruments[1].num_subs, 0);
        const sample &b = mod.samples[2];
        EXPECT_TRUE(b.flags & SAMPLE_16BIT);
        // 600 stored bytes are 300 frames of 16 bits.
        EXPECT_EQ(b.length, 300);
        stored = dtm_fixture::sample_bytes(x.instruments[2]);
        const auto *frames = static_cast<const int16_t *>(b.data);
        // Frame 1 comes from bytes 2 and 3 with the high byte first; the cast then restores the
        // sign.
        EXPECT_EQ(frames[1], static_cast<int16_t>(stored[2] << 8 | stored[3])); // big-endian
        EXPECT_EQ(mod.instruments[2].subs[0].transpose, 12);
        EXPECT_EQ(mod.instruments[2].subs[0].sample, 2);
    }
}

TEST(DtmLoader, TranslatesBothCellLayouts) {
    // With the nonzero format, 0x25 is octave 2, key 5: 2 * 12 + 5 + 12 = 41. In 0x8D the upper
    // six bits are the volume, 35, and the lower two join the upper digit of 0x3C as instrument
    // 0x13 = 19. With format 0 the bytes 0x11 0xAC hold period 0x1AC = 428, note 61, and the upper
    // digits of bytes 0 and 2 form instrument 0x12.
    struct row {
        uint32_t format;
        uint8_t b[4];
        note_event want;
    } rows[] = {
        {0x322E3034, {0x25, 0x8D, 0x3C, 0x10}, {41, 19, 35, 0x0C, 0x10, 0, 0, 0}},
        {0x322E3034, {0x01, 0x00, 0x00, 0x00}, {13, 0, 0, 0, 0, 0, 0, 0}},
        {0x322E3034, {0x41, 0x00, 0x00, 0x00}, {61, 0, 0, 0, 0, 0, 0, 0}}, // as period 428
        {0x322E3034, {0x9C, 0x04, 0x10, 0x00}, {0, 1, 1, 0, 0, 0, 0, 0}},  // past the keys
        {0x322E3034, {0x00, 0x00, 0x0F, 0x06}, {0, 0, 0, 0x0F, 0x06, 0, 0, 0}},
        {0, {0x11, 0xAC, 0x2C, 0x20}, {61, 0x12, 0, 0x0C, 0x20, 0, 0, 0}}, // period 428
        {0, {0x00, 0x00, 0x0B, 0x02}, {0, 0, 0, 0x0B, 0x02, 0, 0, 0}},
    };
    for (const row &t : rows) {
        module x;
        x.pattern_format = t.format;
        x.patterns[0].cells.assign(t.b, t.b + 4);
        loaded l(x);
        ASSERT_EQ(l.result, 0);
        const note_event &e = l.event(0, 0, 0);
        // Compares the whole event at once, so a stray value in a field the row does not mention
        // fails too.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << std::hex << int(t.b[0]) << ": " << std::dec << int(e.note) << " "
            << int(e.instrument) << " " << int(e.volume) << " " << int(e.fx_type) << " "
            << int(e.fx_param);
    }
}

TEST(DtmLoader, PatternsCreatedUpToEachStoredNumber) {
    module x;
    // Order 9 is the highest, so ten patterns must exist although three are stored.
    x.orders = {0, 3, 9};
    x.patterns = {{0, 64}, {3, 32}, {6, 10}};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    ASSERT_EQ(mod.num_patterns, 10);
    // Patterns missing before a stored number take the row count of that stored one: 1 and 2 get
    // 32 rows like 3, and 4 and 5 get 10 like 6. Those after the last stored number get 64.
    const int rows[10] = {64, 32, 32, 32, 10, 10, 10, 64, 64, 64};
    for (int p = 0; p < 10; p++) {
        ASSERT_NE(mod.patterns[p], nullptr) << p;
        EXPECT_EQ(mod.patterns[p]->rows, rows[p]) << p;
    }
    x.patterns = {};
    loaded none(x);
    ASSERT_EQ(none.result, 0) << "no DAPT: empty 64-row patterns";
    for (int p = 0; p < 10; p++) EXPECT_EQ(none.mod().patterns[p]->rows, 64);
}

// In the usual list, index 1 is S.Q., 2 is PATT, 3 is INST and 4 the first DAPT; the edits below
// depend on these positions.
TEST(DtmLoader, ChunkOrderAndLimits) {
    module x = two_instruments();
    const std::vector<chunk> usual = dtm_fixture::chunks(x);
    // Takes the list by value, so each case works on its own copy.
    auto with = [&](std::vector<chunk> list) { return loaded(dtm_fixture::write(list)).result; };
    auto changed = [&](auto change) {
        module y = two_instruments();
        change(y);
        return loaded(y).result;
    };
    EXPECT_EQ(with(usual), 0);
    std::vector<chunk> list = usual;
    // Placed ahead of the first DAPT, so the load fails because the chunk is repeated and not
    // because it comes too late.
    list.insert(list.begin() + 4, list[2]);
    EXPECT_LT(with(list), 0) << "second PATT";
    list = usual;
    list.push_back(dtm_fixture::pattern_settings_chunk(x));
    EXPECT_LT(with(list), 0) << "PATT after a DAPT";
    list = usual;
    std::swap(list[2], list[4]);
    EXPECT_LT(with(list), 0) << "DAPT before PATT";
    list = usual;
    list.push_back(list[3]);
    EXPECT_LT(with(list), 0) << "second INST";
    list = usual;
    list.push_back(list[1]);
    EXPECT_LT(with(list), 0) << "second S.Q.";
    list = usual;
    // Patterns 0 and 1 are already in the list, so number 0 would go backwards.
    list.push_back(dtm_fixture::pattern_chunk(x, {0, 4}));
    EXPECT_LT(with(list), 0) << "a pattern number already passed";
    list = usual;
    // A complete sample after the last instrument has received its data is an error, whereas the
    // empty chunk further down is let through.
    list.push_back(dtm_fixture::sample_chunk(x.instruments[0], 0));
    EXPECT_LT(with(list), 0) << "more sample data than instruments";
    list = usual;
    list.push_back({"DAIT", {0, 0}});
    EXPECT_EQ(with(list), 0) << "an empty surplus DAIT";
    EXPECT_LT(changed([](module &y) { y.channels = 0; }), 0);
    EXPECT_LT(changed([](module &y) { y.channels = 65; }), 0);
    EXPECT_EQ(changed([](module &y) { y.channels = 64; }), 0);
    EXPECT_LT(changed([](module &y) { y.orders.assign(257, 0); }), 0);
    EXPECT_LT(changed([](module &y) { y.restart = 256; }), 0);
    EXPECT_LT(changed([](module &y) { y.patterns = {{0, 257}}; }), 0);
    // The orders go no higher than pattern 1, so just numbers 0 and 1 are in range.
    EXPECT_LT(changed([](module &y) { y.patterns = {{2, 4}}; }), 0) << "beyond the orders";
}

TEST(DtmLoader, DamagedFilesAndPlayback) {
    module x = two_instruments();
    // Three cells of four bytes. Read in the layout of the nonzero format above, the first plays
    // instrument 1 and the third instrument 3, so the 8-bit and the 16-bit sample are both used.
    x.patterns[0].cells = {0x25, 0x84, 0x10, 0x00, 0, 0, 0, 0, 0x31, 0x84, 0x3C, 0x20};
    std::vector<uint8_t> file = dtm_fixture::write(x);
    expect_plays_to_end(file, "Digital Tracker DTM");
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
