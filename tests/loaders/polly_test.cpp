// SPDX-License-Identifier: MIT
// Polly Tracker loader: the run-length coding, recognition by the order
// list, orders, tempo, cells, samples in the image (cut at its end), damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/loader_checks.h"
#include "fixtures/polly_writer.h"
#include "core/effect_codes.h"

extern const loader_entry polly_loader;

namespace {

using polly_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x) : loaded_with(polly_loader, polly_fixture::write(x), 0) {}
    explicit loaded(const std::vector<uint8_t> &file) : loaded_with(polly_loader, file, 0) {}
};

module song() {
    module x;
    x.orders = {0xE0, 0xE3, 0xE1};
    x.cells = {{0, 0, 0, 0x25}, {0, 1, 2, 0xF0}, {3, 63, 3, 0x1F}};
    x.samples = {{16, 2, 0x21}, {10, 4, 0x10}, {20, 1, 0xC0}};
    return x;
}

TEST(PollyLoader, DecodesTheRunLengthCoding) {
    // AE 05 33 is five 0x33; AE 01 one 0xAE; AE 00 xx nothing; others copied.
    std::vector<uint8_t> file = {0xAE, 0xAE, 0x05, 0x33, 0x07, 0xAE, 0x01, 0xAE, 0x00, 0x44, 0x09};
    // Zero runs up to the order list, then one order: pattern 0.
    for (int left = 0x1F00 - 8; left > 0; left -= 255)
        file.insert(file.end(), {0xAE, uint8_t(left < 255 ? left : 255), 0});
    file.push_back(0xE0);
    loaded l(file);
    ASSERT_EQ(l.result, 0);
    const uint8_t want[] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x07, 0xAE, 0x09};
    // Pattern 0 holds the first bytes: row 0 channels 0..3, row 1 ...
    for (int i = 0; i < 8; i++) {
        const note_event &e = l.event(0, i / 4, i % 4);
        uint8_t b = want[i];
        EXPECT_EQ(e.note, b & 15 ? 48 + (b & 15) : 0) << i;
        EXPECT_EQ(e.instrument, b >> 4) << i;
    }
}

TEST(PollyLoader, RecognitionByTheOrderList) {
    std::vector<uint8_t> file = polly_fixture::write(song());
    EXPECT_EQ(test_bytes(polly_loader, file, 0, "polly"), 0);
    EXPECT_EQ(test_bytes(polly_loader, file, 30, "polly"), 0);
    module bad = song();
    bad.orders = {0xE0, 0xDF};
    EXPECT_LT(test_bytes(polly_loader, polly_fixture::write(bad), 0, nullptr), 0);
    file[0] = 0xAF;
    EXPECT_LT(test_bytes(polly_loader, file, 0, nullptr), 0);
}

TEST(PollyLoader, LoadsOrdersCellsAndSamples) {
    loaded l(song());
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Polly Tracker");
    EXPECT_STREQ(mod.name, "polly");
    EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
    EXPECT_EQ(mod.initial_speed, 3);
    EXPECT_EQ(mod.initial_bpm, 125);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[1], 3);
    EXPECT_EQ(mod.num_patterns, 4);
    for (int c = 0; c < 4; c++) EXPECT_EQ(mod.channels[c].pan, 128);
    EXPECT_EQ(l.event(0, 0, 0).note, 53);
    EXPECT_EQ(l.event(0, 0, 0).instrument, 2);
    EXPECT_EQ(l.event(0, 1, 2).fx_type, EFFECT_PATTERN_BREAK);
    EXPECT_EQ(l.event(0, 1, 2).note, 0);
    EXPECT_EQ(l.event(3, 63, 3).note, 63);
    ASSERT_EQ(mod.num_instruments, 15);
    EXPECT_EQ(mod.instruments[0].fadeout, 4095);
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 64);
    EXPECT_EQ(mod.samples[0].length, 512);
    // Unsigned 0x21 * 4 = 0x84 becomes signed 4.
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[0], 4);
    EXPECT_EQ(mod.samples[1].length, 0); // start page 10: below the sample area
    EXPECT_EQ(mod.samples[2].length, 256);
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[2].data)[0], 0 - 128); // 0xC0 * 4 = 0x00
}

TEST(PollyLoader, EdgeCases) {
    struct row {
        const char *what;
        void (*change)(module &);
        void (*check)(const loaded &);
    } rows[] = {
        {"tempo 255", [](module &x) { x.tempo = 255; },
         [](const loaded &l) { EXPECT_EQ(l.mod().initial_bpm, 234); }},
        {"start page 255 with 255 pages: it starts past the image and is empty",
         [](module &x) {
             x.samples = {{255, 255, 1}};
         },
         [](const loaded &l) { EXPECT_EQ(l.mod().samples[0].length, 0); }},
        {"128 orders without an end", [](module &x) { x.orders = std::vector<uint8_t>(128, 0xE2); },
         [](const loaded &l) {
             EXPECT_EQ(l.mod().length, 128);
             EXPECT_EQ(l.mod().num_patterns, 3);
         }},
    };
    for (const row &t : rows) {
        module x = song();
        t.change(x);
        loaded l(x);
        ASSERT_EQ(l.result, 0) << t.what;
        t.check(l);
    }
}

TEST(PollyLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = polly_fixture::write(song());
    expect_plays_to_end(file, "Polly Tracker");
    expect_survives_damage(file);
    // The image decoder needs the end of the data: a block of unknown size
    // is not taken for a Polly file.
    std::vector<uint8_t> block = file;
    block.resize(file.size() + 65536);
    qel_context_owner c;
    EXPECT_LT(qel_load_module_from_memory(c.ctx, block.data(), 0), 0);
}

} // namespace
