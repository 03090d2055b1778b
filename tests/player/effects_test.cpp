// SPDX-License-Identifier: MIT
// Effect decoding: parameter memories per rule set (portamento, volume slide,
// vibrato, offset, retrigger), fine-parameter forms, flow and timing effects,
// checked on channel and player state after given ticks.
#include <gtest/gtest.h>

#include "core/effect_codes.h"
#include "fixtures/quirk_sets.h"
#include "player/pitch.h"
#include "player_fixture.h"

namespace {
// The channel stores the note byte minus one, so this is key 48.
constexpr int C4 = 49;

// One rule set under test: the style picks the event reader, the quirks refine its rules, and the
// name labels a failing case.
struct family {
    const char *name;
    int style;
    quirk_flags quirks;
};
// The memory tests run their rows against each entry, so a parameter used there must mean the same
// under all of these rules. A slide of 0x02 does, whereas a digit of F could select a fine form.
constexpr family families[] = {
    {"protracker", READ_EVENT_PROTRACKER, QF_PROTRACKER_RULES | QF_AMIGA_PERIOD_LIMITS},
    {"ft2", READ_EVENT_FT2, QF_FT2_RULES | QF_FINE_SLIDE_PARAMS},
    {"st3", READ_EVENT_ST3, QUIRKS_ST3 | QF_ST3_RULES},
    {"it", READ_EVENT_IT, QF_FINE_SLIDE_PARAMS},
    {"med", READ_EVENT_MED, 0},
};
} // namespace

// A portamento with parameter 0 continues at the remembered speed in every
// family (under Scream Tracker 3 rules the memory is shared with the other
// effects, tested below).
TEST(EffectMemory, TonePortamentoPerFamily) {
    for (const family &fam : families) {
        player_fixture f(fam.style, fam.quirks);
        f.row({ev(C4, 1)});
        double p0 = f.ch().period;
        // No instrument is given, so the note only sets the target. An octave leaves enough room
        // that three slides of 3 cannot reach it and stop early.
        f.row({ev(C4 + 12, 0, 0, EFFECT_TONE_PORTAMENTO, 3)});
        f.ticks(2);
        EXPECT_DOUBLE_EQ(f.ch().period, p0 - 6) << fam.name;
        f.row({ev(0, 0, 0, EFFECT_TONE_PORTAMENTO, 0)});
        // One tick at the remembered speed brings the total to 9. The row itself adds nothing,
        // because its first tick does not slide.
        f.tick();
        EXPECT_DOUBLE_EQ(f.ch().period, p0 - 9) << fam.name;
        EXPECT_EQ(f.ch().porta_speed, 3) << fam.name;
    }
}

// Volume byte 41 means 40. A low digit of 2 takes off 10 over five ticks, and the row with
// parameter 0 must take off the same again.
TEST(EffectMemory, VolumeSlidePerFamily) {
    for (const family &fam : families) {
        player_fixture f(fam.style, fam.quirks);
        f.row({ev(C4, 1, 41, EFFECT_VOLUME_SLIDE, 0x02)});
        f.ticks(5); // five slide ticks at speed 6
        EXPECT_EQ(f.ch().volume, 30) << fam.name;
        f.row({ev(0, 0, 0, EFFECT_VOLUME_SLIDE, 0)});
        f.ticks(5);
        EXPECT_EQ(f.ch().volume, 20) << fam.name;
    }
}

// The high digit is the rate and the low digit the depth times 4, so 0x4F gives 4 and 60. Each
// digit has its own memory: 0x20 changes the rate to 2, but its zero digit keeps the depth of 60.
TEST(EffectMemory, VibratoPerFamily) {
    for (const family &fam : families) {
        player_fixture f(fam.style, fam.quirks);
        f.row({ev(C4, 1, 0, EFFECT_VIBRATO, 0x4F)});
        f.row({ev(0, 0, 0, EFFECT_VIBRATO, 0)});
        EXPECT_EQ(f.ch().vibrato.rate, 4) << fam.name;
        EXPECT_EQ(f.ch().vibrato.depth, 60) << fam.name;
        EXPECT_TRUE(f.ch().row_effects & ROW_VIBRATO) << fam.name;
        f.row({ev(0, 0, 0, EFFECT_VIBRATO, 0x20)});
        EXPECT_EQ(f.ch().vibrato.rate, 2) << fam.name;
        EXPECT_EQ(f.ch().vibrato.depth, 60) << fam.name;
    }
}

TEST(EffectMemory, SampleOffsetPerFamily) {
    for (const family &fam : families) {
        player_fixture f(fam.style, fam.quirks);
        f.row({ev(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 3)});
        f.row({ev(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 0)});
        // The parameter counts blocks of 256 frames, so the remembered 3 starts at 0x300. This
        // holds for the ProTracker entry too, although its rules let the stored offset grow after
        // use.
        EXPECT_EQ(f.ctx.mixer.voices[f.voice_of(0)].position, 0x300) << fam.name;
    }
}

TEST(EffectMemory, RetriggerPerFamily) {
    // S3M retrigger counts fire when the count reaches 0 or less.
    for (const family &fam : families) {
        player_fixture f(fam.style, fam.quirks);
        f.row({ev(C4, 1, 0, EFFECT_MULTI_RETRIGGER, 0x02)});
        EXPECT_EQ(f.ch().retrigger_param, 2) << fam.name;
        f.row({ev(C4, 1, 0, EFFECT_MULTI_RETRIGGER, 0x00)});
        EXPECT_EQ(f.ch().retrigger_param, 2) << fam.name;
        EXPECT_TRUE(f.ch().row_effects & ROW_RETRIGGER) << fam.name;
        int v = f.voice_of(0);
        // An arbitrary mark that shows a restart, which sets the position to 0. It works because
        // the fixture's ticks do not advance the voice position themselves.
        f.ctx.mixer.voices[v].position = 777;
        f.tick(); // countdown 3, then 2 and 1: fires on the third tick of the row
        EXPECT_EQ(f.ctx.mixer.voices[v].position, 777) << fam.name;
        f.tick();
        EXPECT_EQ(f.ctx.mixer.voices[v].position, 0) << fam.name;
        // Firing reloads the countdown with the interval.
        EXPECT_EQ(f.ch().retrigger_countdown, 2) << fam.name;
    }
}

// The volume slide has no parameter of its own and takes the vibrato's 0x48. As a slide this reads
// up 4 and down 8, and up wins, so two ticks raise 40 to 48.
TEST(EffectMemory, St3SharedMemoryCarriesVibratoIntoVolumeSlide) {
    player_fixture f(READ_EVENT_ST3, QF_ST3_RULES);
    f.row({ev(C4, 1, 41, EFFECT_VIBRATO, 0x48)});
    f.row({ev(0, 0, 0, EFFECT_VOLUME_SLIDE, 0)});
    EXPECT_EQ(f.ch().volume_slide, 4);
    f.ticks(2);
    EXPECT_EQ(f.ch().volume, 48);
}

// A positive slide raises the period and so lowers the pitch. An up slide with parameter 0 and
// nothing remembered turns the running 5 into -5 instead of stopping it.
TEST(EffectPitchSlide, ZeroWithEmptyMemoryReversesADownSlide) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1)});
    f.ch().pitch_slide = 5; // left by an earlier down slide
    f.row({ev(0, 0, 0, EFFECT_PITCH_SLIDE_UP, 0)});
    EXPECT_EQ(f.ch().pitch_slide, -5);
    double p = f.ch().period;
    f.tick();
    EXPECT_DOUBLE_EQ(f.ch().period, p - 5);
}

// An F digit gives whole period units and an E digit quarters, so 0xE8 is 8 / 4 = 2. The extra
// fine effect also counts quarters and takes its direction from the high digit: 0x26 is down by 6
// / 4 = 1.5.
TEST(EffectPitchSlide, FineParameterForms) {
    struct {
        int type, param;
        double fine;
    } cases[] = {
        {EFFECT_PITCH_SLIDE_UP, 0xF4, -4},   {EFFECT_PITCH_SLIDE_DOWN, 0xF4, 4},
        {EFFECT_PITCH_SLIDE_UP, 0xE4, -1},   {EFFECT_PITCH_SLIDE_DOWN, 0xE8, 2},
        {EFFECT_FINE_PITCH_SLIDE_UP, 3, -3}, {EFFECT_EXTRA_FINE_PITCH_SLIDE, 0x26, 1.5},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_ST3, QF_FINE_SLIDE_PARAMS);
        f.row({ev(C4, 1)});
        double p = f.ch().period;
        f.row({ev(0, 0, 0, c.type, c.param)});
        EXPECT_DOUBLE_EQ(f.ch().period, p + c.fine) << c.type << " " << c.param;
        // The fine step belongs to the first tick alone, so the rest of the row must not move the
        // period.
        f.ticks(5);
        EXPECT_DOUBLE_EQ(f.ch().period, p + c.fine) << c.type << " " << c.param;
    }
}

TEST(EffectVolumeSlide, FineForms) {
    struct {
        int param;
        // Both values are written before clamping, and the checks below cut them to 64. For 0xF0
        // this shows the sum: 40 + 6 * 15 = 130, because here the first tick slides as well.
        int after_first, after_row;
    } cases[] = {
        {0x3F, 43, 43},  // fine up 3
        {0xF2, 38, 38},  // fine down 2
        {0xF0, 55, 130}, // up 15 on every tick, clamped to 64
        {0x20, 40, 50},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_ST3, QF_FINE_SLIDE_PARAMS);
        f.row({ev(C4, 1, 41, EFFECT_VOLUME_SLIDE, c.param)});
        EXPECT_EQ(f.ch().volume, c.after_first > 64 ? 64 : c.after_first) << c.param;
        f.ticks(5);
        EXPECT_EQ(f.ch().volume, c.after_row > 64 ? 64 : c.after_row) << c.param;
    }
}

// With both digits set, 0x21 would slide up by 2. The quirk gives the low digit precedence, so the
// slide is 1 down.
TEST(EffectVolumeSlide, DownFirstQuirk) {
    player_fixture f(READ_EVENT_ST3, QF_VOLSLIDE_DOWN_FIRST);
    f.row({ev(C4, 1, 41, EFFECT_VOLUME_SLIDE, 0x21)});
    EXPECT_EQ(f.ch().volume_slide, -1);
}

// A tempo of 5 is raised to the minimum of 20, and the tick time must follow it: 2500 / 20 = 125
// milliseconds. The combined effect takes 0x7D as tempo and 3 as speed, and ignores 0, since a row
// needs at least one tick.
TEST(EffectFlow, TempoSpeedAndBreaks) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(0, 0, 0, EFFECT_SET_TEMPO, 5)});
    EXPECT_EQ(f.ctx.player.tempo, 20);
    EXPECT_DOUBLE_EQ(f.ctx.player.tick_time, 2500.0 / 20);
    f.row({ev(0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 0x7D)});
    EXPECT_EQ(f.ctx.player.tempo, 125);
    f.row({ev(0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 3)});
    EXPECT_EQ(f.ctx.player.speed, 3);
    f.row({ev(0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 0)});
    EXPECT_EQ(f.ctx.player.speed, 3);
    // The break parameter is read as two decimal digits, so 0x12 means row 12 and not 18.
    f.row({ev(0, 0, 0, EFFECT_PATTERN_BREAK, 0x12)});
    EXPECT_EQ(f.ctx.player.break_pending, 1);
    EXPECT_EQ(f.ctx.player.break_row, 12);
    // The two digits are the two speeds, and each is stored in a byte of its own.
    f.row({ev(0, 0, 0, EFFECT_ALTERNATING_SPEED, 0x35)});
    EXPECT_EQ(f.ctx.player.alternating_speed, 0x0305);
}

// The slide takes 5 per tick after the first: 45, 40, 35, then 32, where it is held instead of
// falling to 30 and below.
TEST(EffectFlow, TempoSlideStopsAt32) {
    player_fixture f(READ_EVENT_IT);
    f.ctx.player.tempo = 45;
    f.row({ev(0, 0, 0, EFFECT_SET_TEMPO_OR_SLIDE, 0x05)});
    EXPECT_EQ(f.ctx.player.tempo, 45);
    f.ticks(5);
    EXPECT_EQ(f.ctx.player.tempo, 32);
}

// With the vblank flag the combined effect has no tempo range, so 0x40 becomes a speed of 64 ticks
// and the tempo keeps its 125.
TEST(EffectFlow, VblankKeepsTempo) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.ctx.player.active_flags = PF_VBLANK;
    f.row({ev(0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 0x40)});
    EXPECT_EQ(f.ctx.player.tempo, 125);
    EXPECT_EQ(f.ctx.player.speed, 0x40);
}

TEST(EffectExtended, PatternLoop) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    // The test feeds events directly, so it sets the row number that the loop command will record.
    f.ctx.player.row = 4;
    f.row({ev(0, 0, 0, EFFECT_EXTENDED, 0x60)});
    EXPECT_EQ(f.ctx.player.pattern_loops[0].start_row, 4);
    EXPECT_EQ(f.ctx.player.break_row, 4); // the next pattern starts at the loop row
    f.ctx.player.row = 7;
    f.row({ev(0, 0, 0, EFFECT_EXTENDED, 0x62)});
    // The loop channel is stored as index plus one, so that 0 can mean that no jump is wanted.
    EXPECT_EQ(f.ctx.player.loop_channel, 1);
    EXPECT_EQ(f.ctx.player.pattern_loops[0].remaining, 2);
    // Clearing the request by hand lets the next read show whether it asks for another jump. With
    // a count of 2 the first two reads do, and the third finds the count used up and lets the song
    // go on.
    f.ctx.player.loop_channel = 0;
    f.row({ev(0, 0, 0, EFFECT_EXTENDED, 0x62)});
    EXPECT_EQ(f.ctx.player.loop_channel, 1);
    f.ctx.player.loop_channel = 0;
    f.row({ev(0, 0, 0, EFFECT_EXTENDED, 0x62)});
    EXPECT_EQ(f.ctx.player.loop_channel, 0);
    EXPECT_EQ(f.ctx.player.pattern_loops[0].remaining, 0);
}

// FT2 rules center the digit at 8, so the result is (d - 8) * 16 and 8 gives 0. ProTracker rules
// treat it as a signed digit: 7 gives 112, and 8 stands for -8 and gives -128. Without either rule
// set, 0 gives -128, as the centered form would.
TEST(EffectExtended, FinetunePerFamily) {
    struct {
        quirk_flags q;
        int d, finetune;
    } cases[] = {
        {QF_FT2_RULES, 8, 0},
        {QF_PROTRACKER_RULES, 8, -128},
        {QF_PROTRACKER_RULES, 0, 0},
        {QF_PROTRACKER_RULES, 7, 112},
        {0, 0, -128},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER, c.q);
        f.row({ev(C4, 1, 0, EFFECT_EXTENDED, 0x50 | c.d)});
        EXPECT_EQ(f.ch().finetune, c.finetune) << c.q << " " << c.d;
    }
}

// The cut waits for tick 2, so the volume is still 40 after one tick. The fine changes act on the
// first tick: 40 + 3 = 43, then 43 - 4 = 39.
TEST(EffectExtended, NoteCutAndFineVolume) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1, 41, EFFECT_EXTENDED, 0xC2)});
    f.tick();
    EXPECT_EQ(f.ch().volume, 40);
    f.tick();
    EXPECT_EQ(f.ch().volume, 0);
    EXPECT_TRUE(f.ch().note_state & NOTE_ENDED);
    f.row({ev(C4, 1, 41, EFFECT_EXTENDED, 0xA3)});
    EXPECT_EQ(f.ch().volume, 43);
    f.row({ev(0, 0, 0, EFFECT_EXTENDED, 0xB4)});
    EXPECT_EQ(f.ch().volume, 39);
}

TEST(EffectMisc, FilterCutoffNeedsResonanceAbove253) {
    player_fixture f(READ_EVENT_IT);
    f.ch().filter_cutoff = 100;
    f.row({ev(0, 0, 0, EFFECT_SET_FILTER_CUTOFF, 255)});
    EXPECT_EQ(f.ch().filter_cutoff, 100);
    // The resonance stands in the first effect slot, so it is nonzero when the cutoff of 255 is
    // read. Without it the same cutoff was ignored and 100 stayed.
    f.row({ev(0, 0, 0, EFFECT_SET_FILTER_RESONANCE, 5, EFFECT_SET_FILTER_CUTOFF, 255)});
    EXPECT_EQ(f.ch().filter_cutoff, 255);
}

// The digits of 0x37 are the offsets 3 and 7. The down variants negate the first digit, and the
// repeat form uses only the second. Lengths differ, so the cycle length is checked along with the
// steps.
TEST(EffectMisc, ArpeggioVariants) {
    struct {
        int type;
        std::vector<int> steps;
    } cases[] = {
        {EFFECT_ARPEGGIO, {0, 3, 7}},
        {EFFECT_ARPEGGIO_DOWN_UP, {-3, 0, 7}},
        {EFFECT_ARPEGGIO_UP_DOWN, {0, 7, 0, -3}},
        {EFFECT_ARPEGGIO_REPEAT, {7, 7, 0}},
    };
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER);
        f.row({ev(C4, 1, 0, c.type, 0x37)});
        // The length must match before the loop below compares the steps one by one.
        ASSERT_EQ(f.ch().arpeggio_length, static_cast<int>(c.steps.size())) << c.type;
        for (size_t i = 0; i < c.steps.size(); i++) EXPECT_EQ(f.ch().arpeggio_steps[i], c.steps[i]);
    }
}

TEST(EffectMisc, UnhandledCodesAreHarmless) {
    player_fixture f(READ_EVENT_PROTRACKER);
    for (int code : {0x12, 0x40, 0x77, 0x90, 0xB1, 0xB2, 0xBF, 0xC4, 0xFF}) {
        // The code fills both effect slots with the largest parameter, and a fresh note on each
        // row shows that the channel still gets a voice.
        f.row({ev(C4, 1, 0, code, 0xFF, code, 0xFF)});
        EXPECT_GE(f.voice_of(0), 0) << code;
    }
}
