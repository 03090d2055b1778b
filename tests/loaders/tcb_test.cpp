// SPDX-License-Identifier: MIT
// TCB Tracker loader: recognition, header, names and samples at their
// offsets, the cell table (notes past the key range dropped, the break kept,
// other effects reported on the error stream), hostile counts and damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/loader_checks.h"
#include "fixtures/tcb_writer.h"
#include "core/effect_codes.h"

// Builds small TCB files in memory and checks what the loader makes of them. A test changes a few
// fields of a fixture module, the writer turns it into bytes, and these go to the recognition call
// or, through the loaded wrapper, to a full load whose module is then read. A result of 0 means
// success and a negative one refusal, so the result has to be asserted before the module is looked
// at.
extern const loader_entry tcb_loader;

namespace {

using tcb_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(tcb_loader, tcb_fixture::write(x), start) {}
};

// Slot 1 is empty between two filled slots, so a loader that closes up the gap instead of keeping
// slot numbers is caught. A cell reads pattern, row, channel, note byte, then the instrument and
// effect byte.
module two_samples() {
    module x;
    x.patterns = 2;
    x.orders = {1, 0, 1};
    x.samples = {{100, std::vector<uint8_t>(40, 0x90), -1}, {}, {64, {1, 2, 3, 4}, -1}};
    x.cells = {{0, 0, 0, 0x25, 0x10}, {1, 3, 2, 0x12, 0x3D}};
    return x;
}

TEST(TcbLoader, RecognisesBothTags) {
    module x;
    for (const char *tag : {"AN COOL.", "AN COOL!"}) {
        x.tag = tag;
        std::vector<uint8_t> file = tcb_fixture::write(x);
        EXPECT_EQ(test_bytes(tcb_loader, file, 0, ""), 0);
        EXPECT_EQ(test_bytes(tcb_loader, file, 70, ""), 0);
    }
    x.tag = "AN COOL?";
    EXPECT_LT(test_bytes(tcb_loader, tcb_fixture::write(x), 0, nullptr), 0);
}

TEST(TcbLoader, LoadsHeaderPatternsAndSamples) {
    module x = two_samples();
    // The start of 33 shows that offsets count from the module's own first byte.
    for (int start : {0, 33}) {
        loaded l(x, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "TCB Tracker");
        EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
        EXPECT_EQ(mod.num_channels, 4);
        EXPECT_EQ(mod.num_patterns, 2);
        EXPECT_EQ(mod.length, 3);
        EXPECT_EQ(mod.orders[0], 1);
        ASSERT_EQ(mod.num_instruments, 16);
        EXPECT_STREQ(mod.instruments[0].name, "bass");
        EXPECT_STREQ(mod.instruments[1].name, "lead");
        ASSERT_EQ(mod.instruments[0].num_subs, 1);
        // The stored volume of 100 comes out halved.
        EXPECT_EQ(mod.instruments[0].subs[0].volume, 50);
        EXPECT_EQ(mod.instruments[0].subs[0].pan, 128);
        EXPECT_EQ(mod.instruments[1].num_subs, 0); // length 0
        EXPECT_EQ(mod.samples[0].length, 40);
        EXPECT_FALSE(mod.samples[0].flags & SAMPLE_LOOP);
        // Unsigned 0x90 becomes signed 0x10.
        EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[5], 0x10);
        EXPECT_EQ(mod.samples[2].length, 4);
        EXPECT_EQ(static_cast<const int8_t *>(mod.samples[2].data)[3], 4 - 128);
    }
}

TEST(TcbLoader, TranslatesCells) {
    // The high digit of n is the octave and the low one the key: 0x25 gives 2 * 12 + 5 + 36 = 65,
    // and a zero byte means no note. In d the high digit is the instrument, raised by one unless
    // it is zero (0xF0 gives 16), and the low digit is the effect.
    struct row {
        uint8_t n, d;
        note_event want;
    } rows[] = {
        {0x25, 0x00, {65, 0, 0, 0, 0, 0, 0, 0}},
        {0x00, 0x0D, {0, 0, 0, EFFECT_PATTERN_BREAK, 0, 0, 0, 0}},
        {0x10, 0xF0, {48, 16, 0, 0, 0, 0, 0, 0}},
        {0x73, 0x20, {0, 3, 0, 0, 0, 0, 0, 0}},   // 7 * 12 + 3 + 36 = 123: dropped
        {0x6D, 0x00, {121, 0, 0, 0, 0, 0, 0, 0}}, // the last key
        {0xFF, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}},   // 231: dropped
        {0x00, 0x1A, {0, 2, 0, 0, 0, 0, 0, 0}},   // effect A: reported, dropped
    };
    module x;
    int r = 0;
    for (const row &t : rows) x.cells.push_back({0, r++, 1, t.n, t.d});
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(0, r++, 1);
        // Comparing the whole struct also catches stray values in the volume and second effect
        // fields.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param);
    }
}

TEST(TcbLoader, UnknownEffectsGoToTheErrorStreamOnly) {
    module x;
    x.cells = {{0, 0, 0, 0, 0x0A}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loaded l(x);
    // Both captures end before the first assertion that can leave the test, since a capture left
    // open would break the next one.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "---> 0a\n");
}

TEST(TcbLoader, HostileFieldsFailOrLoadMended) {
    module big;
    big.stored_patterns = 60000; // no allocation from the count
    EXPECT_LT(loaded(big).result, 0);
    module too_many;
    too_many.stored_patterns = 257;
    EXPECT_LT(loaded(too_many).result, 0);
    module long_song;
    long_song.length = 200; // cut to the 128 stored orders
    loaded l(long_song);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().length, 128);
    module far_sample;
    // The offset is 15 below the largest signed 32-bit value, so adding more than that to it as an
    // int would overflow. The song still loads, with this sample empty.
    far_sample.samples = {{64, {1, 2, 3}, 0x7FFFFFF0}};
    loaded f(far_sample);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.mod().samples[0].length, 0);
    module short_patterns;
    short_patterns.stored_patterns = 3; // two patterns missing
    EXPECT_LT(loaded(short_patterns).result, 0);
}

TEST(TcbLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = tcb_fixture::write(two_samples());
    expect_plays_to_end(file, "TCB Tracker");
    // Damaged cells can hold effects that the loader reports, so the error stream is captured and
    // thrown away.
    testing::internal::CaptureStderr();
    expect_survives_damage(file);
    testing::internal::GetCapturedStderr();
    expect_unknown_size_fails(file);
}

} // namespace
