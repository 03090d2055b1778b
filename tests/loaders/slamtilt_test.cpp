// SPDX-License-Identifier: MIT
// Slamtilt loader: recognition, header limits, channel-by-channel patterns
// with run-length coded empty rows, the sample table, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/loader_checks.h"
#include "fixtures/slamtilt_writer.h"
#include "core/effect_codes.h"

// Builds one small two-pattern module in memory, serializes it with the fixture writer and runs
// the bytes through the loader, first as a bare recognition check and then as a full load. The
// tests share the module from song(), so its bytes and the values expected in
// LoadsPatternsAndSamples must change together. The failure cases overwrite header bytes at fixed
// offsets in the written file and expect a negative result.
extern const loader_entry slamtilt_loader;

namespace {

using slamtilt_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(slamtilt_loader, slamtilt_fixture::write(x), start) {}
};

// Channel 0: a cell, four empty rows (0x83), then a cell on row 5 and the
// rest empty; channels 1 to 3 empty.
module song() {
    module x;
    x.orders = {0, 1};
    x.patterns = {
        {0x25, 0x4C, 0x07, 0x83, 0x42, 0x81, 0x20, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF},
        {0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}};
    // The first sample's loop is given in two-byte units, start 2 and length 4, which load as 4
    // and 4 + 8 = 12. The fine-tune nibble 0x0F is -1 as a signed four-bit value and loads as -16.
    x.samples = {{0x0F, 48, 2, 4, std::vector<uint8_t>(40, 7)}, {0, 64, 0, 0, {}}};
    return x;
}

TEST(SlamtiltLoader, Recognition) {
    std::vector<uint8_t> file = slamtilt_fixture::write(song());
    EXPECT_EQ(test_bytes(slamtilt_loader, file, 0, ""), 0);
    EXPECT_EQ(test_bytes(slamtilt_loader, file, 40, ""), 0);
    file[21] = 17; // 17 instruments
    EXPECT_LT(test_bytes(slamtilt_loader, file, 0, nullptr), 0);
    // Puts the true count back, so that the next rejection can come from byte 3 alone.
    file[21] = 2;
    file[3] = 'N';
    EXPECT_LT(test_bytes(slamtilt_loader, file, 0, nullptr), 0);
}

TEST(SlamtiltLoader, LoadsPatternsAndSamples) {
    loaded l(song(), 9);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Slamtilt");
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.length, 2);
    EXPECT_EQ(mod.orders[1], 1);
    const note_event &a = l.event(0, 0, 0);
    // The note is the low six bits of the second byte, 0x4C & 0x3F = 0x0C; the instrument is the
    // low five bits of the first, 0x25 & 0x1F = 5.
    EXPECT_EQ(a.note, 0x0C + 47);
    EXPECT_EQ(a.instrument, 5);
    // effect ((0x4C >> 4) & 12) | ((0x25 >> 5) & 3) = 4 | 1 = 5
    EXPECT_EQ(a.fx_type, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE);
    EXPECT_EQ(a.fx_param, 7);
    for (int r = 1; r <= 4; r++) EXPECT_EQ(l.event(0, r, 0).instrument, 0) << r;
    const note_event &b = l.event(0, 5, 0);
    EXPECT_EQ(b.note, 1 + 47);
    EXPECT_EQ(b.instrument, 2);
    EXPECT_EQ(b.fx_type, EFFECT_VOLUME_SLIDE); // (0x81 >> 4) & 12 = 8, (0x42 >> 5) & 3 = 2
    EXPECT_EQ(b.fx_param, 0x20);
    ASSERT_EQ(mod.num_instruments, 2);
    EXPECT_EQ(mod.instruments[0].fadeout, 4095);
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 48);
    EXPECT_EQ(mod.instruments[0].subs[0].finetune, -16);
    const sample &s = mod.samples[0];
    EXPECT_EQ(s.length, 40);
    EXPECT_EQ(s.loop_start, 4);
    EXPECT_EQ(s.loop_end, 12);
    EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    EXPECT_EQ(static_cast<const int8_t *>(s.data)[39], 7);
}

TEST(SlamtiltLoader, HostileFieldsFail) {
    struct row {
        const char *what;
        int offset, value; // a 16-bit field written at `offset`
    } rows[] = {
        {"129 orders", 22, 129},
        {"65 patterns", 24, 65},
        {"a pattern offset past 1 MiB", 154, 0x10},
        {"a pattern past the end", 154, 0x0F},
    };
    for (const row &t : rows) {
        std::vector<uint8_t> file = slamtilt_fixture::write(song());
        // High byte first. At 154 the two bytes are the upper half of a 32-bit pattern offset:
        // 0x10 gives at least 0x100000, while 0x0F stays under 1 MiB but lies beyond this file.
        file[size_t(t.offset)] = uint8_t(t.value >> 8);
        file[size_t(t.offset) + 1] = uint8_t(t.value);
        loaded_with l(slamtilt_loader, file, 0);
        EXPECT_LT(l.result, 0) << t.what;
    }
}

TEST(SlamtiltLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = slamtilt_fixture::write(song());
    expect_plays_to_end(file, "Slamtilt");
    expect_survives_damage(file);
}

} // namespace
