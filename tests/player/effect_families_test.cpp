// SPDX-License-Identifier: MIT
// The remaining effect families, one table per family: note slides,
// persistent effects, pan and channel/global volume slides, key-off and
// envelope control, glissando, pitch fall/rise and the invert loop.
#include <gtest/gtest.h>

#include <cmath>

#include "core/effect_codes.h"
#include "player/pitch.h"
#include "player_fixture.h"

namespace {
// Note bytes are one higher than the key the channel stores, so this plays key 48 and the expected
// notes below count from 48.
constexpr int C4 = 49;
}

// The timed forms pack an interval in the high digit and a step in the low one. Over five ticks
// 0x23 moves 3 keys on ticks 2 and 4, giving +6, while 0x31 fits only one step of 1 on tick 3,
// giving 47. The plain forms step on each of the five ticks, and the fine forms act once on the
// row's first tick.
TEST(EffectNoteSlide, StepsAndIntervals) {
    struct {
        int type, param, ticks, note;
    } cases[] = {
        {EFFECT_NOTE_SLIDE_UP, 2, 5, 48 + 10},         {EFFECT_NOTE_SLIDE_DOWN, 1, 5, 48 - 5},
        {EFFECT_NOTE_SLIDE_UP_TIMED, 0x23, 5, 48 + 6}, {EFFECT_NOTE_SLIDE_DOWN_TIMED, 0x31, 5, 47},
        {EFFECT_FINE_NOTE_SLIDE_UP, 3, 5, 51},         {EFFECT_FINE_NOTE_SLIDE_DOWN, 3, 5, 45},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER);
        f.row({ev(C4, 1, 0, c.type, c.param)});
        f.ticks(c.ticks);
        EXPECT_EQ(f.ch().note, c.note) << c.type;
        // The slide has to move note and period together, or a later effect that starts from the
        // period would be off key.
        EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(c.note, false)) << c.type;
    }
}

// Volume byte 31 means volume 30, and 4 per tick over five ticks gives 50. The next row carries no
// effect, yet the slide goes on and would reach 70, so it is clamped at 64 and clears its own
// flag.
TEST(EffectPersistent, LastAcrossRowsUntilCancelled) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1, 31, EFFECT_PERSISTENT_VOLUME_SLIDE_UP, 4)});
    f.ticks(5);
    EXPECT_EQ(f.ch().volume, 50);
    f.row({ev(0)});
    f.ticks(5);
    EXPECT_EQ(f.ch().volume, 64); // stopped itself at the top
    EXPECT_FALSE(f.ch().persistent_effects & PERSIST_VOLUME_SLIDE);
    double p = f.ch().period;
    f.row({ev(0, 0, 0, EFFECT_PERSISTENT_SLIDE_DOWN, 2)});
    f.ticks(5);
    f.row({ev(0)});
    f.ticks(5);
    // Two rows with five sliding ticks each, at 2 per tick, add 20. The first tick of a row does
    // not slide.
    EXPECT_DOUBLE_EQ(f.ch().period, p + 20);
    f.row({ev(0, 0, 0, EFFECT_CANCEL_PERSISTENT, 0)});
    f.ticks(5);
    EXPECT_DOUBLE_EQ(f.ch().period, p + 20);
    f.row({ev(0, 0, 0, EFFECT_PERSISTENT_VIBRATO, 0x42)});
    f.row({ev(0)});
    EXPECT_TRUE(f.ch().persistent_effects & PERSIST_VIBRATO);
    // One effect does two jobs here: it sets the speed to 4 and clears the persistent flags,
    // including the vibrato that had just survived an empty row.
    f.row({ev(0, 0, 0, EFFECT_SET_SPEED_CANCEL_PERSISTENT, 4)});
    EXPECT_EQ(f.ch().persistent_effects, 0u);
    EXPECT_EQ(f.ctx.player.speed, 4);
}

// Pan starts at 128, the high digit moves left and the low digit right. With both digits set, 0x12
// nets +1 per tick and ends at 133. The fine-aware type reads an F digit as a single step, so 0xF4
// gives 132, while the plain type takes 0xF0 as 15 left on each of five ticks.
TEST(EffectPanSlide, Forms) {
    struct {
        int type, param, pan;
    } cases[] = {
        {EFFECT_PAN_SLIDE, 0x03, 128 + 15},           {EFFECT_PAN_SLIDE_NO_MEMORY, 0x20, 128 - 10},
        {EFFECT_PAN_SLIDE_FINE_AWARE, 0xF4, 132},     {EFFECT_PAN_SLIDE_FINE_AWARE, 0x3F, 125},
        {EFFECT_PAN_SLIDE_FINE_AWARE, 0x12, 128 + 5}, {EFFECT_PAN_SLIDE, 0xF0, 128 - 75},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_IT);
        f.row({ev(C4, 1, 0, c.type, c.param)});
        f.ticks(5);
        EXPECT_EQ(f.ch().pan, c.pan) << c.type << " " << c.param;
    }
}

// Starting at 40, a high digit raises and a low digit lowers the volume. The fine effect applies
// both digits once, so 0x52 gives 40 + 5 - 2 = 43. Setting 65 is out of range and leaves 40 in
// place instead of clamping.
TEST(EffectChannelVolume, SlidesAndSet) {
    struct {
        int type, param, after;
    } cases[] = {
        {EFFECT_CHANNEL_VOLUME_SLIDE, 0x02, 30},      {EFFECT_CHANNEL_VOLUME_SLIDE, 0x10, 45},
        {EFFECT_CHANNEL_VOLUME_SLIDE, 0xF3, 37},      {EFFECT_CHANNEL_VOLUME_SLIDE, 0x3F, 43},
        {EFFECT_FINE_CHANNEL_VOLUME_SLIDE, 0x52, 43}, {EFFECT_SET_CHANNEL_VOLUME, 12, 12},
        {EFFECT_SET_CHANNEL_VOLUME, 65, 40},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_IT, QF_FINE_SLIDE_PARAMS);
        f.ctx.module.mod.channels[0].volume = 40;
        // The start comes after the module's channel volume is changed, so that the channel begins
        // at 40.
        f.start();
        f.row({ev(C4, 1, 0, c.type, c.param)});
        f.ticks(5);
        EXPECT_EQ(f.ch().channel_volume, c.after) << c.type << " " << c.param;
    }
}

// Unlike the channel volume, a global volume set above the range is clamped: 80 becomes 64. The
// slides follow the same digit rules, so 0x01 takes 1 on each of five ticks, and 0x2F adds 2 once.
TEST(EffectGlobalVolume, SlidesAndSet) {
    struct {
        int type, param, after;
    } cases[] = {
        {EFFECT_GLOBAL_VOLUME_SLIDE, 0x01, 35}, {EFFECT_GLOBAL_VOLUME_SLIDE, 0x2F, 42},
        {EFFECT_GLOBAL_VOLUME_SLIDE, 0xF2, 38}, {EFFECT_SET_GLOBAL_VOLUME, 80, 64},
        {EFFECT_SET_GLOBAL_VOLUME, 7, 7},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_IT, QF_FINE_SLIDE_PARAMS);
        f.ctx.player.global_volume = 40;
        f.row({ev(C4, 1, 0, c.type, c.param)});
        f.ticks(5);
        EXPECT_EQ(f.ctx.player.global_volume, c.after) << c.type << " " << c.param;
    }
}

TEST(EffectEnvelopes, KeyOffPositionAndPause) {
    player_fixture f(READ_EVENT_IT);
    envelope &e = f.ins(0).volume_envelope;
    e.flags = ENV_ON;
    e.num_points = 2;
    e.points[0] = {0, 64};
    e.points[1] = {100, 0};
    f.row({ev(C4, 1, 0, EFFECT_KEY_OFF, 2)});
    f.ticks(1);
    // Parameter 2 is the tick of the release: the note is still held after tick 1 and released
    // after tick 2.
    EXPECT_FALSE(f.ch().note_state & NOTE_RELEASED);
    f.ticks(1);
    EXPECT_TRUE(f.ch().note_state & NOTE_RELEASED);
    f.row({ev(0, 0, 0, EFFECT_SET_ENVELOPE_POSITION, 50)});
    // The position is set to 50 and the same tick then advances it, hence 51. The pan envelope's
    // position moves too, although the test sets up only the volume envelope.
    EXPECT_EQ(f.ch().volume_envelope_tick, 51);
    EXPECT_EQ(f.ch().pan_envelope_tick, 51);
    // Control 7 holds the volume envelope from the row's first tick on, so four ticks leave it at
    // 51. Control 8 lets it run again within its own row, which gives 52.
    f.row({ev(0, 0, 0, EFFECT_INSTRUMENT_CONTROL, 7)});
    f.ticks(3);
    EXPECT_EQ(f.ch().volume_envelope_tick, 51);
    f.row({ev(0, 0, 0, EFFECT_INSTRUMENT_CONTROL, 8)});
    EXPECT_EQ(f.ch().volume_envelope_tick, 52);
}

TEST(EffectPitch, GlissandoRoundsToSemitones) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1, 0, EFFECT_EXTENDED, 0x31)});
    // The slide runs from period 856 to 836 and then 816. These are about 0.41 and 0.83 semitones
    // up, which round to bends of 0 and 100.
    f.row({ev(C4 + 2, 0, 0, EFFECT_TONE_PORTAMENTO, 20)});
    f.ticks(2); // the pitch of a tick uses the period before its slide: 0.4 semitones up
    EXPECT_EQ(f.ch().final_bend, 0);
    f.ticks(1); // 0.8 semitones up: the next semitone
    EXPECT_EQ(f.ch().final_bend, 100);
}

// The parameter is the distance to the target, not the speed. Five ticks cover 10 of the 30 units,
// 2 per tick, while the rise of 4 arrives after two ticks and then stays, with the direction back
// at 0.
TEST(EffectPitch, FallAndRiseTargets) {
    player_fixture f(READ_EVENT_MED);
    f.row({ev(C4, 1, 0, EFFECT_PITCH_FALL, 30)});
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(48, false));
    EXPECT_DOUBLE_EQ(f.ch().porta_target, period_of_note(48, false) + 30);
    f.ticks(5);
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(48, false) + 10);
    f.row({ev(C4, 1, 0, EFFECT_PITCH_RISE, 4)});
    f.ticks(5);
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(48, false) - 4);
    EXPECT_EQ(f.ch().porta_direction, 0);
}

// The from-default forms start at the instrument's default of 48 and ignore the volume column's
// 20: 48 + 30 is clamped to 64, and 48 - 8 gives 40. The other effects start from 20.
TEST(EffectVolume, FromDefaultAndSecondSlides) {
    struct {
        int type, param, after;
    } cases[] = {
        {EFFECT_VOLUME_FROM_DEFAULT_UP, 30, 64}, {EFFECT_VOLUME_FROM_DEFAULT_DOWN, 8, 40},
        {EFFECT_SECOND_VOLUME_SLIDE_UP, 2, 30},  {EFFECT_SECOND_FINE_VOLUME_SLIDE_DOWN, 3, 17},
        {EFFECT_VOLUME_SLIDE_UP, 1, 25},         {EFFECT_FINE_VOLUME_SLIDE, 0x04, 16},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER);
        f.row({ev(C4, 1, 21, c.type, c.param)});
        f.ticks(5);
        EXPECT_EQ(f.ch().volume, c.after) << c.type;
    }
}

// A flip inverts the bits of a byte, so 0 becomes -1 and a second flip restores 0. The position
// steps before it flips, which is why byte 100 is reached only after the wrap.
TEST(EffectInvertLoop, FlipsLoopBytes) {
    player_fixture f(READ_EVENT_PROTRACKER, QF_PROTRACKER_RULES);
    sample &s = f.ctx.module.mod.samples[0];
    s.flags = SAMPLE_LOOP;
    s.loop_start = 100;
    s.loop_end = 104;
    f.row({ev(C4, 1, 0, EFFECT_EXTENDED, 0xFF)}); // speed 128: one byte per tick
    f.ticks(2);                                   // three ticks: loop positions 1, 2, 3
    const int8_t *d = static_cast<const int8_t *>(s.data);
    int flipped = 0;
    for (int i = 101; i < 104; i++) flipped += d[i] == -1;
    EXPECT_EQ(flipped, 3);
    EXPECT_EQ(d[100], 0);
    f.ticks(2); // positions 0 and 1: byte 101 flips back
    EXPECT_EQ(d[100], -1);
    EXPECT_EQ(d[101], 0);
    // The loop end is exclusive, so byte 104 must stay untouched.
    EXPECT_EQ(d[104], 0);
}

// The first Amiga limit, 856, is the period of key 48. The other is that of key 83, counted in
// semitones from 13696, which is 856 times 16 and so belongs to key 0.
TEST(EffectPitchSlide, LimitsPerPeriodSystem) {
    struct {
        const char *name;
        int style;
        quirk_flags q;
        int type, param;
        double expect; // period after a long slide
    } cases[] = {
        {"amiga limits down", READ_EVENT_PROTRACKER, QF_AMIGA_PERIOD_LIMITS,
         EFFECT_PITCH_SLIDE_DOWN, 0xFF, 856.0},
        {"amiga limits up", READ_EVENT_PROTRACKER, QF_AMIGA_PERIOD_LIMITS, EFFECT_PITCH_SLIDE_UP,
         0xFF, 13696.0 / std::exp2(83.0 / 12)},
        {"linear up", READ_EVENT_FT2, QF_LINEAR_PERIODS, EFFECT_PITCH_SLIDE_UP, 0xFF, 0},
        {"linear down", READ_EVENT_FT2, QF_LINEAR_PERIODS, EFFECT_PITCH_SLIDE_DOWN, 0xFF, 7680},
    };
    for (auto &c : cases) {
        player_fixture f(c.style, c.q);
        f.row({ev(C4 + 12, 1, 0, c.type, c.param)});
        // Eight rounds give 40 sliding ticks at parameter 255, enough to run into each limit from
        // key 60.
        for (int r = 0; r < 8; r++) {
            f.ticks(5);
            f.row({ev(0, 0, 0, c.type, c.param)});
        }
        EXPECT_NEAR(f.ch().period, c.expect, 1e-9) << c.name;
        // Even where the linear period has reached 0, the period handed on for playback must stay
        // above 0.
        EXPECT_GT(f.ch().final_period, 0) << c.name;
    }
}
