// SPDX-License-Identifier: MIT
// Images Music System loader: recognition by field consistency (and the
// near misses it refuses), instruments and loops, the cell table with the
// break row rewritten to decimal digits, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/ims_writer.h"
#include "fixtures/loader_checks.h"
#include "core/effect_codes.h"

// Builds small modules in memory with the fixture writer and checks how the loader recognises,
// decodes and plays them. Each test starts from the same three-order song; its bytes go to the
// recognition check, through a full load, or to the shared playback and damage checks. Refusals
// are tested on both the recognition and the load path, so the two must agree.
extern const loader_entry ims_loader;

namespace {

using ims_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(ims_loader, ims_fixture::write(x), start) {}
};

module song() {
    module x;
    x.orders = {0, 2, 1};
    // The loop is counted in words: start 4 and length 8 come back as bytes 8 to 24 in the loaded
    // sample.
    x.instruments = {{"ramp", 40, 4, 8, std::vector<uint8_t>(64, 9)},
                     {"short", 64, 0, 1, std::vector<uint8_t>(16, 3)}};
    x.cells = {{0, 0, 0, 0x5A, 0x3D, 0x0C}, {2, 5, 3, 0x01, 0x10, 0}};
    return x;
}

TEST(ImsLoader, RecognitionAndNearMisses) {
    std::vector<uint8_t> file = ims_fixture::write(song());
    EXPECT_EQ(test_bytes(ims_loader, file, 0, "ims fixture"), 0);
    EXPECT_EQ(test_bytes(ims_loader, file, 17, "ims fixture"), 0);
    struct miss {
        const char *what;
        void (*change)(module &);
    } misses[] = {
        {"byte 1083", [](module &x) { x.byte_1083 = 0x3D; }},
        {"restart 2", [](module &x) { x.restart = 2; }},
        {"volume 65", [](module &x) { x.instruments[0].volume = 65; }},
        {"control byte in a name", [](module &x) { x.instruments[1].name = "a\x05"; }},
        {"loop start past the length", [](module &x) { x.instruments[1].loop_start = 9; }},
        {"order 127", [](module &x) { x.orders = {127}; }},
        {"no orders", [](module &x) { x.orders.clear(); }},
        {"samples of 6 bytes",
         [](module &x) {
             x.instruments = {{"tiny", 64, 0, 0, std::vector<uint8_t>(6, 1)}};
         }},
    };
    // Every miss starts from a fresh song, so one change alone has to cause the refusal.
    for (const miss &m : misses) {
        module x = song();
        m.change(x);
        EXPECT_LT(test_bytes(ims_loader, ims_fixture::write(x), 0, nullptr), 0) << m.what;
        EXPECT_LT(loaded(x).result, 0) << m.what;
    }
}

TEST(ImsLoader, LoadsInstrumentsAndPatterns) {
    loaded l(song(), 5);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Images Music System");
    EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
    EXPECT_EQ(mod.length, 3);
    // The highest order is 2, so patterns 0 to 2 exist.
    EXPECT_EQ(mod.num_patterns, 3);
    // The count stays 31 although the song describes only two instruments.
    ASSERT_EQ(mod.num_instruments, 31);
    EXPECT_STREQ(mod.instruments[0].name, "ramp");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 40);
    EXPECT_EQ(mod.instruments[0].subs[0].sample, 0);
    const sample &a = mod.samples[0];
    EXPECT_EQ(a.length, 64);
    EXPECT_EQ(a.loop_start, 8);
    EXPECT_EQ(a.loop_end, 24);
    EXPECT_TRUE(a.flags & SAMPLE_LOOP);
    EXPECT_FALSE(mod.samples[1].flags & SAMPLE_LOOP); // a loop of one word
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[1].data)[15], 3);
}

TEST(ImsLoader, TranslatesCells) {
    // The note sits in the low six bits of b0, and its 0x40 bit adds 16 to the instrument. So 0x5A
    // holds 26, which becomes note 59, and with the 3 on top of 0x3D the instrument is 19. The
    // break row 0x0C is 12, kept as the digits 0x12.
    struct row {
        uint8_t b0, b1, b2;
        note_event want;
    } rows[] = {
        {0x5A, 0x3D, 0x0C, {59, 19, 0, EFFECT_PATTERN_BREAK, 0x12, 0, 0, 0}},
        {0x3F, 0x00, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}}, // 63: no note
        {0x01, 0x10, 0x00, {34, 1, 0, 0, 0, 0, 0, 0}},
        {0x00, 0x01, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}}, // slide with 0 cleaned up
        {0x00, 0x0F, 0x06, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 6, 0, 0, 0}},
        {0x00, 0x0D, 0x3F, {0, 0, 0, EFFECT_PATTERN_BREAK, 0x63, 0, 0, 0}},
    };
    module x = song();
    int r = 0;
    // Pattern 1 is free of the song's own cells, which lie in patterns 0 and 2.
    for (const row &t : rows) x.cells.push_back({1, r++, 2, t.b0, t.b1, t.b2});
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(1, r++, 2);
        // The whole event is compared, so a stray value in a field the row leaves at zero fails
        // too.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.instrument) << " "
            << int(e.fx_type) << " " << int(e.fx_param);
    }
}

TEST(ImsLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = ims_fixture::write(song());
    expect_plays_to_end(file, "Images Music System");
    expect_survives_damage(file);
}

} // namespace
