// SPDX-License-Identifier: MIT
// The module model: defaults, post-load clamps and fix-ups, the known-module
// flags, the order check and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fixtures/module_builder.h"

namespace {

// Each test builds a small module in a test_module, disturbs some of its fields, runs one load or
// release step on it and checks what that step left behind. The normalise tests mostly pass 0 as
// the incoming player flags, so that the fields set by the test decide the result. Table-driven
// tests build a fresh module for every row, which keeps a clamp made for one row from hiding a
// failure in the next. The order-check and release tests also depend on heap ownership: pointers
// they replace by hand are freed and nulled first.
TEST(ModuleDefaults, FullWidthPansFollowTheAmigaOrder) {
    test_module t(4);
    const int expected[8] = {0, 255, 255, 0, 0, 255, 255, 0};
    for (int c = 0; c < 8; c++) {
        EXPECT_EQ(t.mod().channels[c].pan, expected[c]) << "channel " << c;
        EXPECT_EQ(t.mod().channels[c].volume, 64);
    }
    EXPECT_EQ(t.module().c4_rate, 8287);
    EXPECT_EQ(t.mod().initial_speed, 6);
    EXPECT_EQ(t.mod().initial_bpm, 125);
    // At 125 BPM a tick lasts 20 ms, so the product of the two factors has to be 2500. Only the
    // product is pinned here, not either factor.
    EXPECT_DOUBLE_EQ(t.module().reference_rate * t.module().time_factor / 125, 20.0);
    EXPECT_EQ(t.module().synth_kind, SYNTH_NONE);
}

// The setting is a percentage of the distance from the centre, 128. At 50, the left pan is 128 -
// 128 * 50 / 100 = 64 and the right one is 128 + 127 * 50 / 100 = 191, with the half dropped.
TEST(ModuleDefaults, DefaultPanParameterNarrowsThePans) {
    context_ptr ctx = make_context();
    ASSERT_EQ(qel_set_player(ctx.get(), QEL_PARAM_DEFAULT_PAN, 50), 0);
    // The parameter has to be set before the fixture takes over the context, because the pans are
    // worked out from it while the module is being set up.
    test_module t(std::move(ctx), 4);
    EXPECT_EQ(t.mod().channels[0].pan, 64);
    EXPECT_EQ(t.mod().channels[1].pan, 191);
    EXPECT_EQ(t.mod().channels[2].pan, 191);
    EXPECT_EQ(t.mod().channels[3].pan, 64);
    EXPECT_EQ(t.module().default_pan, 50) << "the load used the setting";
}

struct clamp_case {
    const char *what;
    // A pointer to member lets one table drive checks on different int fields of the record.
    int module_record::*field;
    int value;
    int expected;
};

// Tempo, channel count and length go to the nearest limit, but a speed outside 1 to 255 falls back
// to the default 6: 256 gives 6, not 255. The rows sit on both sides of the limits to catch
// off-by-one changes.
TEST(ModuleNormalise, ClampsHeaderValues) {
    const clamp_case cases[] = {
        {"bpm 19", &module_record::initial_bpm, 19, 20},
        {"bpm 20", &module_record::initial_bpm, 20, 20},
        {"bpm 255", &module_record::initial_bpm, 255, 255},
        {"bpm 300", &module_record::initial_bpm, 300, 255},
        {"speed 0", &module_record::initial_speed, 0, 6},
        {"speed 255", &module_record::initial_speed, 255, 255},
        {"speed 256", &module_record::initial_speed, 256, 6},
        {"speed -3", &module_record::initial_speed, -3, 6},
        {"channels 65", &module_record::num_channels, 65, 64},
        {"channels -1", &module_record::num_channels, -1, 0},
        {"length 300", &module_record::length, 300, 256},
        {"length -5", &module_record::length, -5, 0},
    };
    for (const clamp_case &c : cases) {
        test_module t(4);
        t.mod().*c.field = c.value;
        module_normalise(t.module(), 0);
        EXPECT_EQ(t.mod().*c.field, c.expected) << c.what;
    }
}

TEST(ModuleNormalise, RestartOutsideTheOrderListBecomesZero) {
    // Each row is length, restart, expected restart. With length 4 the last valid restart is 3,
    // and an empty list accepts only 0.
    const int cases[][3] = {{4, 3, 3}, {4, 4, 0}, {4, 9, 0}, {4, -1, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        test_module t(4);
        t.mod().length = c[0];
        t.mod().restart = c[1];
        module_normalise(t.module(), 0);
        EXPECT_EQ(t.mod().restart, c[2]) << "length " << c[0] << " restart " << c[1];
    }
}

TEST(ModuleNormalise, InstrumentCountAbove255IsCutWithoutLeaking) {
    test_module t(4);
    for (int i = 0; i < 300; i++) t.add_instrument(0);
    module_normalise(t.module(), 0);
    EXPECT_EQ(t.mod().num_instruments, 255);
    // The instruments cut off must have lost their sub-instruments already;
    // the leak checker of the sanitizer build sees any that did not.
    EXPECT_EQ(t.mod().instruments[299].subs, nullptr);
    // Index 254 is the last instrument kept. Reading slot 299 above relies on the array keeping
    // its size when the count is cut.
    EXPECT_NE(t.mod().instruments[254].subs, nullptr);
}

TEST(ModuleNormalise, SampleAndPatternCountsAboveTheLimitsAreCut) {
    test_module t(1);
    for (int i = 0; i < 260; i++) t.add_pattern(1);
    // Zeroed records carry no sample data, so this part exercises the count alone.
    t.mod().samples = static_cast<sample *>(std::calloc(1030, sizeof(sample)));
    t.mod().num_samples = 1030;
    module_normalise(t.module(), 0);
    EXPECT_EQ(t.mod().num_patterns, 256);
    // Patterns past the limit must be freed and their slots nulled, not merely left out of the
    // count.
    EXPECT_EQ(t.mod().patterns[259], nullptr);
    EXPECT_EQ(t.mod().num_samples, 1024);
}

// Without the quirk flag, both the instrument volume and the sub-instrument global volume are
// overwritten with volume_base, whatever the file held. With it, 40 and 12 survive.
TEST(ModuleNormalise, InstrumentVolumesFollowTheVolumeBaseUnlessKept) {
    for (bool keep : {false, true}) {
        test_module t(4);
        t.module().volume_base = 255;
        int i = t.add_instrument(0, 40);
        t.mod().instruments[i].subs[0].global_volume = 12;
        if (keep) t.module().quirks |= QF_INSTRUMENT_VOLUME;
        module_normalise(t.module(), 0);
        EXPECT_EQ(t.mod().instruments[i].volume, keep ? 40 : 255);
        EXPECT_EQ(t.mod().instruments[i].subs[0].global_volume, keep ? 12 : 255);
    }
}

// A bad sustain point or point count clears ENV_ON, while a bad loop marker clears only ENV_LOOP.
// Markers are point indexes, so with 4 points the highest valid one is 3. With no points even
// index 0 is out of range, which is why that row loses both flags. ENV_SUSTAIN stays set
// throughout.
TEST(ModuleNormalise, EnvelopesWithMarkersOutsideTheirPointsAreSwitchedOff) {
    struct env_case {
        const char *what;
        int num_points, sustain_start, loop_start, loop_end;
        int expected_flags;
    };
    const int all = ENV_ON | ENV_SUSTAIN | ENV_LOOP;
    const env_case cases[] = {
        {"valid", 4, 1, 0, 3, all},
        {"sustain at end", 4, 4, 0, 3, all & ~ENV_ON},
        {"sustain past end", 4, 7, 0, 3, all & ~ENV_ON},
        {"33 points", 33, 1, 0, 3, all & ~ENV_ON},
        {"no points", 0, 0, 0, 0, all & ~(ENV_ON | ENV_LOOP)},
        {"loop end at end", 4, 1, 0, 4, all & ~ENV_LOOP},
        {"loop start past end", 4, 1, 5, 3, all & ~ENV_LOOP},
        {"negative loop start", 4, 1, -1, 3, all & ~ENV_LOOP},
    };
    for (const env_case &c : cases) {
        test_module t(4);
        int i = t.add_instrument(0);
        // All three envelopes get the same values, so a check applied to only one or two of them
        // fails.
        for (envelope *env :
             {&t.mod().instruments[i].volume_envelope, &t.mod().instruments[i].pan_envelope,
              &t.mod().instruments[i].pitch_envelope}) {
            env->flags = all;
            env->num_points = c.num_points;
            env->sustain_start = c.sustain_start;
            env->loop_start = c.loop_start;
            env->loop_end = c.loop_end;
        }
        module_normalise(t.module(), 0);
        EXPECT_EQ(t.mod().instruments[i].volume_envelope.flags, c.expected_flags) << c.what;
        EXPECT_EQ(t.mod().instruments[i].pan_envelope.flags, c.expected_flags) << c.what;
        EXPECT_EQ(t.mod().instruments[i].pitch_envelope.flags, c.expected_flags) << c.what;
    }
}

// The digest selects flags that are added to the ones passed in: the fourth row keeps its initial
// PF_OFFSET_RULE and gains PF_VBLANK. The last row differs from the third only in its final byte
// and must not match.
TEST(ModuleNormalise, KnownModulesGetTheirPlayerFlags) {
    struct md5_case {
        const char *hex;
        int initial, expected;
    };
    const md5_case cases[] = {
        {"366ec0fa962aebee034aa2dbaa49aaea", 0, PF_OFFSET_RULE},
        {"93f146aeb758c39d8b5fbc98bf237a43", 0, PF_HALF_LOOP_START},
        {"70aa034dfb2f1f73d9fdbafe131bb701", 0, PF_VBLANK},
        {"e998012c700eb43af0321711305829b2", PF_OFFSET_RULE, PF_OFFSET_RULE | PF_VBLANK},
        {"12191c9041e3fd70b7e6b3948b210763", 0, PF_VBLANK},
        {"00000000000000000000000000000000", PF_HALF_LOOP_START, PF_HALF_LOOP_START},
        {"70aa034dfb2f1f73d9fdbafe131bb700", 0, 0},
    };
    for (const md5_case &c : cases) {
        test_module t(4);
        for (int i = 0; i < 16; i++) {
            // Two hex digits and a terminator make one byte, so "36" becomes 0x36.
            char byte[3] = {c.hex[2 * i], c.hex[2 * i + 1], 0};
            t.module().md5[i] = static_cast<uint8_t>(std::strtoul(byte, nullptr, 16));
        }
        EXPECT_EQ(module_normalise(t.module(), c.initial), c.expected) << c.hex;
    }
}

TEST(ModuleNormalise, GlobalVolumeComesFromTheScale) {
    test_module t(4);
    t.module().global_volume_scale = 128;
    // The 3 is a value that must be overwritten, showing that the scale wins over what was stored.
    t.mod().global_volume = 3;
    module_normalise(t.module(), 0);
    EXPECT_EQ(t.mod().global_volume, 128);
}

TEST(ModuleCheckOrders, MissingArraysFailTheLoad) {
    test_module t(4);
    std::free(t.mod().tracks);
    // Nulling the pointer after the free keeps later cleanup from freeing the tracks again.
    t.mod().tracks = nullptr;
    EXPECT_EQ(module_check_orders(t.module()), -ERR_LOAD);
}

TEST(ModuleCheckOrders, OrdersNamingOnlyMissingPatternsLeaveNothingToPlay) {
    test_module t(4);
    t.add_pattern(64);
    // Only pattern 0 exists, so none of these orders can be played. That is not a load error: the
    // call returns 0 and the length drops to 0.
    t.set_orders({1, 7, 254});
    EXPECT_EQ(module_check_orders(t.module()), 0);
    EXPECT_EQ(t.mod().length, 0);
}

TEST(ModuleCheckOrders, UnallocatedPatternBecomesEmptyWithOneCounter) {
    test_module t(4);
    t.add_pattern(64);
    t.add_pattern(32);
    std::free(t.mod().patterns[1]);
    t.mod().patterns[1] = nullptr;
    // Order 0 is playable, so the list survives. Pattern 1 has lost its memory and 200 names no
    // pattern, yet both orders still need a counter of at least one byte, which the writes at the
    // end touch.
    t.set_orders({0, 1, 200});
    ASSERT_EQ(module_check_orders(t.module()), 0);
    ASSERT_NE(t.mod().patterns[1], nullptr);
    EXPECT_EQ(t.mod().patterns[1]->rows, 0);
    for (int c = 0; c < 4; c++) EXPECT_EQ(t.mod().patterns[1]->track_index[c], 0);
    ASSERT_NE(t.module().scan_counts, nullptr);
    for (int o = 0; o < 3; o++) ASSERT_NE(t.module().scan_counts[o], nullptr) << o;
    // Row counters are sized by the pattern: the last byte of a 64-row
    // pattern's counter is addressable (the sanitizer build checks this).
    t.module().scan_counts[0][63] = 1;
    t.module().scan_counts[1][0] = 1;
    t.module().scan_counts[2][0] = 1;
}

TEST(ModuleFree, LeavesAnEmptyModuleAndIsHarmlessTwice) {
    test_module t(4);
    int p = t.add_pattern(16);
    t.add_sample(100);
    t.add_instrument(0);
    t.set_orders({p});
    t.module().comment = static_cast<char *>(std::calloc(8, 1));
    t.module().dir_name = static_cast<char *>(std::calloc(8, 1));
    t.module().base_name = static_cast<char *>(std::calloc(8, 1));
    t.module().extras = std::calloc(1, 100);
    // The optional strings and extras are filled in beforehand so that the release has something
    // to free in every one of them.
    ASSERT_EQ(t.load(), 0);
    module_free(t.module());
    const module_record &m = t.mod();
    EXPECT_EQ(m.patterns, nullptr);
    EXPECT_EQ(m.tracks, nullptr);
    EXPECT_EQ(m.instruments, nullptr);
    EXPECT_EQ(m.samples, nullptr);
    EXPECT_EQ(m.num_patterns + m.num_tracks + m.num_instruments + m.num_samples + m.length, 0);
    EXPECT_EQ(t.module().scan_counts, nullptr);
    EXPECT_EQ(t.module().comment, nullptr);
    EXPECT_EQ(t.module().extras, nullptr);
    // A second call sees only null pointers and zero counts, so it must do nothing. The public
    // release is then repeated on the same emptied module.
    module_free(t.module());
    qel_release_module(t.get());
    qel_release_module(t.get());
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_STATE), QEL_STATE_UNLOADED);
}

} // namespace
