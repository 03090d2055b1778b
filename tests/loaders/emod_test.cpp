// SPDX-License-Identifier: MIT
// Quadra Composer loader: recognition and title, song and instrument
// records, patterns by stored number, cell and effect translation, samples
// from 8SMP, the chunk-order rules and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/emod_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Builds small modules with the fixture writer, from a description, edited bytes or a rearranged
// chunk list, and runs them through emod_loader. The loaded wrapper does the load while it is
// constructed, so a test checks result first and then reads the records through mod() and event().
// Expected values follow from the numbers given to the writer, which ties the tests to its units
// and field order.
extern const loader_entry emod_loader;

namespace {

using emod_fixture::chunk;
using emod_fixture::module;

// The module form writes the file and delegates to the byte form. A non-zero start has to give the
// same records as 0.
struct loaded : loaded_with {
    explicit loaded(const std::vector<uint8_t> &file, int start = 0)
        : loaded_with(emod_loader, file, start) {}
    explicit loaded(const module &x, int start = 0) : loaded(emod_fixture::write(x), start) {}
};

module two_samples() {
    module x;
    // Lengths and loop fields count two-byte words: bass has 150 words, so 300 bytes, and loops
    // from word 10 for 20 words, which is bytes 20 to 60. The 0x01 in the second name has to come
    // out as a dot.
    x.instruments = {{"bass", 40, 150, 1, -2, 10, 20}, {"snare\x01", 64, 60, 0, 3, 0, 0}};
    // The stored numbers 2 and 5 differ from the indices 0 and 1, so a loader that used an order
    // entry as an index would be noticed.
    x.patterns = {{2, 16}, {5, 32}};
    x.orders = {5, 2};
    return x;
}

TEST(EmodLoader, TestReadsTheTitleFromAFirstEmic) {
    module x;
    x.title = "Quadra Song";
    std::vector<uint8_t> file = emod_fixture::write(x);
    EXPECT_EQ(test_bytes(emod_loader, file, 0, "Quadra Song"), 0);
    EXPECT_EQ(test_bytes(emod_loader, file, 21, "Quadra Song"), 0);
    std::vector<chunk> c = emod_fixture::chunks(x);
    c.insert(c.begin(), {"ANNO", {1, 2}});
    EXPECT_EQ(test_bytes(emod_loader, emod_fixture::write(c), 0, ""), 0);
    // This file was written before ANNO was inserted, so the one changed byte is what gets it
    // refused.
    file[11] = 'C';
    EXPECT_LT(test_bytes(emod_loader, file, 0, nullptr), 0);
}

TEST(EmodLoader, LoadsRecordsOrdersAndSamples) {
    module x = two_samples();
    for (int start : {0, 9}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "Quadra Composer EMOD v1");
        EXPECT_STREQ(mod.name, "emod fixture");
        EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
        EXPECT_EQ(mod.initial_bpm, 125);
        EXPECT_EQ(mod.num_channels, 4);
        ASSERT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.num_tracks, 8);
        EXPECT_EQ(mod.patterns[0]->rows, 16);
        EXPECT_EQ(mod.patterns[1]->rows, 32);
        ASSERT_EQ(mod.length, 2);
        EXPECT_EQ(mod.orders[0], 1); // stored 5: the second record
        EXPECT_EQ(mod.orders[1], 0);
        ASSERT_EQ(mod.num_instruments, 2);
        EXPECT_STREQ(mod.instruments[0].name, "bass");
        EXPECT_STREQ(mod.instruments[1].name, "snare.");
        const sub_instrument &sub = mod.instruments[0].subs[0];
        EXPECT_EQ(sub.volume, 40);
        // The stored -2 is scaled by 16.
        EXPECT_EQ(sub.finetune, -32);
        EXPECT_EQ(sub.pan, 128);
        EXPECT_EQ(mod.instruments[1].subs[0].sample, 1);
        const sample &a = mod.samples[0];
        EXPECT_EQ(a.length, 300);
        EXPECT_EQ(a.loop_start, 20);
        EXPECT_EQ(a.loop_end, 60);
        EXPECT_TRUE(a.flags & SAMPLE_LOOP);
        std::vector<uint8_t> stored = emod_fixture::sample_bytes(x.instruments[0]);
        // The looped sample is compared up to its loop end, not over its 300 bytes; the unlooped
        // one below is compared whole.
        EXPECT_EQ(std::memcmp(a.data, stored.data(), 60), 0);
        const sample &b = mod.samples[1];
        EXPECT_EQ(b.length, 120);
        EXPECT_FALSE(b.flags & SAMPLE_LOOP);
        stored = emod_fixture::sample_bytes(x.instruments[1]);
        EXPECT_EQ(std::memcmp(b.data, stored.data(), 120), 0);
    }
    x.orders = {9, 5}; // no record numbered 9
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    // An unknown number falls back to index 0, here the record numbered 2, and the load goes on.
    EXPECT_EQ(l.mod().orders[0], 0);
}

TEST(EmodLoader, TranslatesCells) {
    // Notes gain 49, so 11 becomes 60. Vibrato doubles the low nibble without a carry: 0x47 gives
    // 0x4E, but 0x3C gives 0x38. A sample offset doubles, 0x40 to 0x80. An order jump is recoded
    // as decimal digits, 12 to 0x12. Effect 0xFC still comes out as set volume, so its high nibble
    // does not count.
    struct row {
        uint8_t instrument, note, effect, param;
        note_event want;
    } rows[] = {
        {1, 11, 0, 0, {60, 1, 0, 0, 0, 0, 0, 0}},
        {0, 255, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 72, 0, 0, {121, 0, 0, 0, 0, 0, 0, 0}},
        {0, 73, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, // past the key range
        {2, 0, 0x04, 0x47, {49, 2, 0, EFFECT_VIBRATO, 0x4E, 0, 0, 0}},
        {0, 255, 0x04, 0x3C, {0, 0, 0, EFFECT_VIBRATO, 0x38, 0, 0, 0}},
        {0, 255, 0x09, 0x40, {0, 0, 0, EFFECT_SAMPLE_OFFSET, 0x80, 0, 0, 0}},
        {0, 255, 0x09, 0x90, {0, 0, 0, EFFECT_SAMPLE_OFFSET, 255, 0, 0, 0}}, // capped
        {0, 255, 0x0B, 12, {0, 0, 0, EFFECT_ORDER_JUMP, 0x12, 0, 0, 0}},
        {0, 255, 0x0B, 255, {0, 0, 0, EFFECT_ORDER_JUMP, 255, 0, 0, 0}}, // capped
        {0, 255, 0xFC, 0x20, {0, 0, 0, EFFECT_SET_VOLUME, 0x20, 0, 0, 0}},
        {0, 255, 0x0F, 0x06, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 6, 0, 0, 0}},
    };
    module x;
    x.instruments = {{"a", 64, 10}};
    int r = 0;
    for (const row &t : rows)
        x.cells.push_back({0, r++, 3, t.instrument, t.note, t.effect, t.param});
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(0, r++, 3);
        // Comparing the whole event also requires the fields a row leaves at 0, such as the second
        // effect, to stay clear.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param);
    }
}

TEST(EmodLoader, ChunkOrder) {
    module x = two_samples();
    // Index 0 is EMIC, 1 is PATT and 2 is 8SMP in the table below.
    const std::vector<chunk> usual = emod_fixture::chunks(x);
    struct row {
        const char *what;
        std::vector<chunk> chunks;
        bool loads;
    } rows[] = {
        {"usual", usual, true},
        {"second EMIC", {usual[0], usual[1], usual[0], usual[2]}, false},
        {"PATT before EMIC", {usual[1], usual[0], usual[2]}, false},
        {"8SMP before EMIC", {usual[2], usual[0], usual[1]}, false},
        {"no EMIC", {usual[1], usual[2]}, false},
        {"second 8SMP ignored", {usual[0], usual[1], usual[2], usual[2]}, true},
        {"no samples", {usual[0], usual[1]}, true},
        {"cut cells", {usual[0], {"PATT", {1, 2, 3}}, usual[2]}, true},
        {"cut EMIC",
         {{"EMIC", std::vector<uint8_t>(usual[0].body.begin(), usual[0].body.end() - 2)}},
         false},
        {"a chunk above 4 MiB", {usual[0], {"XXXX", std::vector<uint8_t>(0x400001)}}, false},
    };
    for (const row &t : rows)
        EXPECT_EQ(loaded(emod_fixture::write(t.chunks)).result == 0, t.loads) << t.what;
    // The data ends inside bass, which wants 300 bytes and gets 100, so nothing is left for snare.
    loaded cut(emod_fixture::write({usual[0], usual[1], {"8SMP", std::vector<uint8_t>(100, 5)}}));
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.mod().samples[0].length, 100); // cut to the data there
    EXPECT_EQ(cut.mod().samples[1].length, 0);
}

TEST(EmodLoader, DamagedFilesAndPlayback) {
    module x = two_samples();
    x.cells = {{0, 0, 0, 1, 20, 0, 0}, {0, 3, 1, 2, 30, 0x04, 0x47}, {1, 5, 2, 1, 11, 0x0A, 0x04}};
    std::vector<uint8_t> file = emod_fixture::write(x);
    expect_plays_to_end(file, "Quadra Composer EMOD v1");
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
