// SPDX-License-Identifier: MIT
// Reading a converted module back: the reduced Protracker reading.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fixtures/mod_writer.h"
#include "loaders/mod_converted.h"
#include "loading/loader_helpers.h"

namespace {

// Builds small modules in memory, runs them through the converted-module loader and inspects the
// resulting record. Each test declares a holder, which initialises the module before loading and
// frees it even when an ASSERT returns early. read_converted fills that holder and passes on the
// loader's result: 0 for success, negative for a refusal.
struct module_holder {
    loaded_module m{};
    module_holder() { module_init(m); }
    ~module_holder() { module_free(m); }
};

int read_converted(module_holder &h, const std::vector<uint8_t> &bytes) {
    data_handle *d = handle_open_memory(bytes.data(), static_cast<int>(bytes.size()));
    int result = mod_load_converted(h.m, d, "Some Packer");
    handle_close(d);
    return result;
}

TEST(ConvertedReading, EveryOrderByteCountsAndEffect8IsDropped) {
    mod_writer_spec s;
    s.song_length = 1;
    s.orders = {0, 0, 0, 4}; // past the song length, still counted
    mod_writer_instrument ins;
    ins.length = 8;
    ins.volume = 50;
    ins.finetune = 0x0F;
    ins.loop_start = 2;
    ins.loop_length = 4;
    s.instruments.push_back(ins);
    s.cells.push_back({0, 0, 0, 428, 1, 8, 0x80});
    s.cells.push_back({0, 1, 0, 428, 1, 0xC, 0x20});
    module_holder h;
    ASSERT_EQ(read_converted(h, write_mod(s)), 0);
    const module_record &mod = h.m.mod;
    EXPECT_STREQ(mod.type, "Some Packer");
    // The highest order byte is 4, which gives 4 + 1 = 5 patterns and 5 * 4 = 20 tracks.
    EXPECT_EQ(mod.num_patterns, 5);
    EXPECT_EQ(mod.num_tracks, 20);
    EXPECT_EQ(mod.num_channels, 4);
    EXPECT_EQ(mod.length, 1);
    EXPECT_EQ(mod.instruments[0].fadeout, 4095);
    EXPECT_EQ(mod.instruments[0].num_subs, 1);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    // The nibble 0x0F counts as signed, -1, and is scaled by 16.
    EXPECT_EQ(mod.instruments[0].subs[0].finetune, -16);
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 50);
    // Loops are written in words and read back in bytes: start 2 * 2 = 4, end (2 + 4) * 2 = 12.
    EXPECT_EQ(mod.samples[0].loop_start, 4);
    EXPECT_EQ(mod.samples[0].loop_end, 12);
    EXPECT_TRUE(mod.samples[0].flags & SAMPLE_LOOP);
    EXPECT_TRUE(h.m.quirks & QF_AMIGA_PERIOD_LIMITS);
    const note_event &e0 = mod.tracks[mod.patterns[0]->track_index[0]]->events[0];
    EXPECT_EQ(e0.fx_type, 0) << "effect 8 dropped";
    EXPECT_EQ(e0.fx_param, 0);
    EXPECT_EQ(e0.instrument, 1);
    EXPECT_NE(e0.note, 0);
    // Row 1 is the counterpart: its effect 0xC must survive.
    const note_event &e1 = mod.tracks[mod.patterns[0]->track_index[0]]->events[1];
    EXPECT_NE(e1.fx_type, 0);
}

TEST(ConvertedReading, OnlyMKIsRead) {
    mod_writer_spec s;
    s.tag = "M!K!";
    module_holder h;
    EXPECT_LT(read_converted(h, write_mod(s)), 0);
}

} // namespace
