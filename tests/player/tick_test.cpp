// SPDX-License-Identifier: MIT
// Per-tick channel processing: envelopes (interpolation, sustain, loops,
// bad indices from files), release and fade-out, LFOs, tremor, retrigger,
// arpeggio limits, final volume with the volume curve, and pan.
#include <gtest/gtest.h>

#include <cmath>

#include "core/effect_codes.h"
#include "mixer/routines.h"
#include "player/pitch.h"
#include "player/tick_steps.h"
#include "player_fixture.h"

namespace {
// Checks one tick of the player at a time, in two ways. The envelope and LFO waveform tests mostly
// call their functions directly on records built by hand. The others put an instrument, quirks or
// player settings into a player_fixture, play a row, which already runs the row's first tick, step
// further ticks, and compare the channel or its voice with a worked-out number. Settings that a
// note picks up must therefore be in place before row(), while values the test forces come after
// it. Case tables that play notes build a new fixture per case, so no state carries over.
constexpr int C4 = 49;

// Everything not given stays zero, so sustain and loop indices point at the first point until a
// test sets them. The count grows with each point and is not checked against the size of the
// record.
envelope make_envelope(std::initializer_list<envelope_point> pts, int flags = ENV_ON) {
    envelope e{};
    e.flags = flags;
    for (const envelope_point &p : pts) e.points[e.num_points++] = p;
    return e;
}
} // namespace

// A tick between two points gives the first value plus the truncated share of the rise: tick 9
// lies 9/10 of the way from 0 to 64, 57.6, so 57. Past the last point its value holds.
TEST(Envelope, ValueInterpolates) {
    envelope e = make_envelope({{0, 0}, {10, 64}, {20, 32}});
    struct {
        // Tick -1 lies before the envelope has started and gives the caller's default, 7, as does
        // an envelope that is switched off.
        int tick, value;
    } cases[] = {{-1, 7}, {0, 0}, {5, 32}, {9, 57}, {10, 64}, {15, 48}, {20, 32}, {500, 32}};
    for (auto &c : cases) EXPECT_EQ(envelope_value(e, c.tick, 7), c.value) << c.tick;
    envelope off = e;
    off.flags = 0;
    EXPECT_EQ(envelope_value(off, 5, 7), 7);
    envelope one = make_envelope({{4, 12}});
    EXPECT_EQ(envelope_value(one, 0, 7), 12);
    // Two points on one tick make a segment of zero width; the later point wins, and nothing may
    // be divided by that width.
    envelope flat = make_envelope({{0, 10}, {0, 50}, {8, 50}});
    EXPECT_EQ(envelope_value(flat, 0, 7), 50);
    // The extremes of the 16-bit fields: the rise of 65535 over 32767 ticks gives 65532 at tick
    // 32766, and -32768 + 65532 = 32764.
    envelope wide = make_envelope({{0, -32768}, {32767, 32767}});
    EXPECT_EQ(envelope_value(wide, 32766, 0), 32764);
    // Points out of order, as a file may hold them. Tick 31000 is read from the segment that
    // starts at the second point: 61000 of its 62767 ticks have passed, so the value is 32767 -
    // 31844 = 923.
    envelope backwards = make_envelope({{30000, -32768}, {-30000, 32767}, {32767, 0}});
    EXPECT_EQ(envelope_value(backwards, 31000, 0), 32767 + (-32767 * 61000LL) / 62767);
    envelope bad = e;
    bad.num_points = 1000; // more points than the record holds
    EXPECT_EQ(envelope_value(bad, 31000, 7), e.points[31].y);
}

// Sustain sits at tick 10 and the loop runs from tick 20 to 30. A held note that has stepped to 11
// goes back to 10. A released one passes, and on reaching 30 it jumps to 20 at once, so tick 30
// itself is not kept.
TEST(Envelope, SustainAndLoop) {
    envelope e =
        make_envelope({{0, 0}, {10, 64}, {20, 32}, {30, 0}}, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    e.sustain_start = 1;
    e.loop_start = 2;
    e.loop_end = 3;
    struct {
        int tick;
        bool released;
        int after;
    } cases[] = {{11, false, 10}, {11, true, 11}, {30, true, 20}, {29, true, 29}};
    for (auto &c : cases) {
        int t = c.tick;
        // The tick is corrected in place, not stepped: a released note at 11 stays at 11. The
        // caller has already moved it on.
        envelope_advance(e, t, c.released);
        EXPECT_EQ(t, c.after) << c.tick << c.released;
    }
    // Sustain at the loop end: the loop plays until release, then runs on.
    e.sustain_start = 3;
    int t = 30;
    envelope_advance(e, t, false);
    EXPECT_EQ(t, 20);
    t = 30;
    envelope_advance(e, t, true);
    EXPECT_EQ(t, 30);
}

// With two points the indices 7, -3 and 40 name nothing. Both advance functions must then leave
// the tick alone, and the points themselves still interpolate: tick 5 gives 32.
TEST(Envelope, BadIndicesDropOnlySustainAndLoop) {
    envelope e = make_envelope({{0, 0}, {10, 64}}, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    e.sustain_start = 7;
    e.loop_start = -3;
    e.loop_end = 40;
    int t = 15;
    envelope_advance(e, t, false);
    EXPECT_EQ(t, 15);
    envelope_advance_it(e, t, false, false);
    EXPECT_EQ(t, 15);
    EXPECT_EQ(envelope_value(e, 5, 0), 32);
}

// The sustain loop covers ticks 4 to 8 and the normal loop 0 to 12. Here the wrap comes one tick
// after the end (9 to 4, 13 to 0), where envelope_advance wraps on the end tick itself.
TEST(Envelope, ImpulseTrackerSustainLoop) {
    envelope e = make_envelope({{0, 0}, {4, 64}, {8, 32}, {12, 0}},
                               ENV_ON | ENV_SUSTAIN | ENV_SUSTAIN_LOOP | ENV_LOOP);
    e.sustain_start = 1;
    e.sustain_end = 2;
    e.loop_start = 0;
    e.loop_end = 3;
    struct {
        int tick;
        // While the note is held the normal loop is not used, so 13 stays 13. With key_off set
        // along with released, the sustain loop still applies and 9 returns to 4; with released
        // alone, 9 runs on.
        bool released, key_off;
        int after;
    } cases[] = {{9, false, false, 4}, {7, false, false, 7}, {13, false, false, 13},
                 {9, true, true, 4},   {9, true, false, 9},  {13, true, false, 0}};
    for (auto &c : cases) {
        int t = c.tick;
        envelope_advance_it(e, t, c.released, c.key_off);
        EXPECT_EQ(t, c.after) << c.tick << c.released << c.key_off;
    }
}

// The last point is at tick 2, and four more ticks carry the note past it. Ending at 0 ends the
// note; ending at 20 leaves it sounding, or starts a fade under QF_FADE_AT_ENVELOPE_END.
// NOTE_ENVELOPE_DONE is set in all three cases.
TEST(Envelope, VolumeEnvelopeEndingAtZeroEndsTheNote) {
    struct {
        quirk_flags q;
        int last;
        uint32_t state;
    } cases[] = {{0, 0, NOTE_ENDED}, {QF_FADE_AT_ENVELOPE_END, 20, NOTE_FADING}, {0, 20, 0}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_FT2, c.q);
        f.ins(0).volume_envelope = make_envelope({{0, 64}, {2, static_cast<int16_t>(c.last)}});
        f.row({ev(C4, 1)});
        f.ticks(4);
        EXPECT_EQ(f.ch().note_state & (NOTE_ENDED | NOTE_FADING), c.state) << c.last;
        EXPECT_TRUE(f.ch().note_state & NOTE_ENVELOPE_DONE);
    }
}

// Without the quirk a key-off drops the fade level to 0. With it the note fades by its fadeout,
// once in the key-off row's first tick and once in the tick after: 65536 - 2 * 1000 = 63536.
TEST(Fade, KeyOffWithoutEnvelopeSilencesNextTick) {
    struct {
        quirk_flags q;
        int fade_after;
    } cases[] = {{0, 0}, {QF_KEYOFF_RULES_ALT, 65536 - 2 * 1000}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER, c.q);
        f.ins(0).fadeout = 1000;
        f.row({ev(C4, 1)});
        f.row({ev(NOTE_KEY_OFF)});
        f.tick();
        EXPECT_EQ(f.ch().fade_level, c.fade_after) << c.q;
    }
}

// The level goes 65536, 35536, 5536 and then stops at 0 instead of going negative. Reaching 0 is
// also what ends the note.
TEST(Fade, FadingRunsDownAndEnds) {
    player_fixture f(READ_EVENT_IT);
    f.ins(0).fadeout = 30000;
    f.row({ev(C4, 1)});
    f.row({ev(NOTE_FADE)});
    EXPECT_EQ(f.ch().fade_level, 65536 - 30000);
    f.ticks(2);
    EXPECT_EQ(f.ch().fade_level, 0);
    EXPECT_TRUE(f.ch().note_state & NOTE_ENDED);
    EXPECT_EQ(f.ch().final_volume, 0);
}

TEST(Lfo, VibratoPeakMovesThePeriod) {
    // Vibrato 0x4F: depth 60; at phase 16 (the sine peak) 255 x 60 / 512 = 29.
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1, 0, EFFECT_VIBRATO, 0x4F)});
    f.ticks(4); // the phase advances 4 per tick after the first
    EXPECT_EQ(f.ch().vibrato.phase, 16);
    // The phase is used before it is advanced, so the peak at 16 reaches the pitch only in this
    // further tick.
    f.tick();
    int bend = 0;
    // The channel's period stays free of the vibrato, so the swing is added here. Key 48 is event
    // note 49, as events count notes from 1.
    ASSERT_TRUE(bend_of_period(48, false, f.ch().period + 29, 0, &bend));
    // The shift takes the bend from 12800 units a semitone down to 100.
    EXPECT_EQ(f.ch().final_bend, bend >> 7);
}

// Depth 2 doubles a wave that peaks at 255. Phase 16 is the peak of waveform 0 and lies on the
// slope of waveform 1; phase 40 is in the second half, where the square is negative. A rate of 0
// gives 0 whatever the phase.
TEST(Lfo, Waveforms) {
    player_fixture f(READ_EVENT_PROTRACKER);
    lfo l{0, 1, 2, 16};
    EXPECT_EQ(lfo_value(f.ctx, l, true), 510);
    l.waveform = 1;
    EXPECT_EQ(lfo_value(f.ctx, l, true), (255 - 128) * 2);
    l.waveform = 2;
    l.phase = 40;
    EXPECT_EQ(lfo_value(f.ctx, l, true), -510);
    l.rate = 0;
    EXPECT_EQ(lfo_value(f.ctx, l, true), 0);
    player_fixture it(READ_EVENT_IT);
    // The rate has to be back above 0, or the zero expected next could come from the rate and not
    // from the missing negative half.
    l.rate = 1;
    EXPECT_EQ(lfo_value(it.ctx, l, true), 0); // square without negative half
    l.waveform = 3;
    for (int i = 0; i < 20; i++) {
        int v = lfo_value(it.ctx, l, true);
        EXPECT_GE(v, -512);
        EXPECT_LE(v, 510);
    }
}

// Parameter 0x21 means two audible ticks and one silent, repeating.
TEST(Tremor, OnOffPattern) {
    struct {
        int style;
        std::vector<bool> audible;
    } cases[] = {
        {READ_EVENT_PROTRACKER, {true, true, false, true, true, false}},
    };
    for (auto &c : cases) {
        player_fixture f(c.style);
        f.row({ev(C4, 1, 0, EFFECT_TREMOR, 0x21)});
        for (size_t i = 0; i < c.audible.size(); i++) {
            if (i) f.tick();
            EXPECT_EQ(f.ch().final_volume > 0, c.audible[i]) << i;
        }
    }
}

// The event's 41 is volume 40, and the high digit picks the change: 40 - 1 = 39, 40 * 2 / 3 = 26,
// half = 20, 40 + 4 = 44, 40 * 3 / 2 = 60. The last would double to 80 and is held at 64.
TEST(Retrigger, KindsChangeTheVolume) {
    struct {
        int param, volume;
    } cases[] = {{0x11, 39}, {0x61, 26}, {0x71, 20}, {0xB1, 44}, {0xE1, 60}, {0xF1, 64}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER);
        f.row({ev(C4, 1, 41, EFFECT_MULTI_RETRIGGER, c.param)});
        f.tick(); // countdown 2: fires on the second tick
        EXPECT_EQ(f.ch().volume, c.volume) << c.param;
    }
}

// From C4 + 24, a step of 12 semitones lands just past the top of the range and silences the
// voice, though the bend is still 1200. A step of 13 wraps 36 semitones down, to -2300.
TEST(Arpeggio, ProtrackerWrapsAndSilences) {
    struct {
        int note, param;
        bool silent;
        int semitones;
    } cases[] = {{C4 + 24, 0x0D, false, 13 - 36}, {C4 + 24, 0x0C, true, 12}, {C4, 0x04, false, 4}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER, QF_PROTRACKER_RULES);
        // The second step takes its offset from the high digit of the parameter.
        f.row({ev(c.note, 1, 0, EFFECT_ARPEGGIO, c.param << 4)});
        f.tick(); // second step of the arpeggio
        int v = f.voice_of(0);
        EXPECT_EQ(f.ctx.mixer.voices[v].volume == 0, c.silent) << c.note << " " << c.param;
        EXPECT_EQ(f.ch().final_bend, c.semitones * 100) << c.note << " " << c.param;
    }
}

TEST(Pitch, PitchlessPeriodSilencesTheVoice) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1, 0, EFFECT_PITCH_SLIDE_DOWN, 0)});
    // Set after the row, since the note has by then written its own period. The first tick slides
    // 3 to -7; the second starts from a period that has no pitch.
    f.ch().period = 3;
    f.ch().pitch_slide = -10; // slides below 0 without period limits
    f.ch().row_effects |= ROW_PITCH_SLIDE;
    f.tick();
    EXPECT_LT(f.ch().period, 0);
    f.tick();
    EXPECT_EQ(f.ctx.mixer.voices[f.voice_of(0)].volume, 0);
    EXPECT_EQ(f.ch().final_volume, 0);
}

// All factors at full give 1024, and each scales it in proportion: a global volume of 16 out of 64
// leaves 256.
TEST(Volume, FinalVolumeCombinesFactors) {
    struct {
        int volume, channel_volume, global, percent, expect;
    } cases[] = {{64, 64, 64, 100, 1024}, {32, 64, 64, 100, 512}, {64, 32, 64, 100, 512},
                 {64, 64, 16, 100, 256},  {64, 64, 64, 50, 512},  {0, 64, 64, 100, 0}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER);
        f.ctx.module.mod.channels[0].volume = c.channel_volume;
        f.start();
        f.ctx.player.global_volume = c.global;
        f.ctx.player.channel_volume[0] = c.percent;
        // Event volumes are stored one higher, so that 0 can mean no volume given and 1 is volume
        // 0.
        f.row({ev(C4, 1, c.volume + 1)});
        EXPECT_EQ(f.ch().final_volume, c.expect) << c.volume << " " << c.channel_volume;
    }
}

// Index 256 must be held to the last entry, 127, which scales to 127 * 1024 / 256 = 508. The
// 65-entry curve has an entry for 64 and still reaches 1024. The vectors own the tables and are
// declared before their fixtures, so they outlive them.
TEST(Volume, CurveAtFullVolumeStaysInTheTable) {
    // A 256-entry curve for volumes 0..255: full volume reaches index 256.
    std::vector<int> curve(256);
    for (int i = 0; i < 256; i++) curve[i] = i / 2;
    player_fixture f(READ_EVENT_PROTRACKER);
    f.ctx.module.volume_base = 255;
    f.ctx.module.volume_table = curve.data();
    f.sub(0).volume = 255;
    f.row({ev(C4, 1)});
    EXPECT_EQ(f.ch().final_volume, 127 * 4);
    std::vector<int> curve65(65);
    for (int i = 0; i < 65; i++) curve65[i] = i;
    player_fixture g(READ_EVENT_PROTRACKER);
    g.ctx.module.volume_table = curve65.data();
    g.sub(0).volume = 64;
    g.row({ev(C4, 1)});
    EXPECT_EQ(g.ch().final_volume, 1024);
}

TEST(Volume, NoVoiceStillSlides) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(0, 0, 0, EFFECT_VOLUME_SLIDE, 0x30, EFFECT_GLOBAL_VOLUME_SLIDE, 0x20)});
    // Written after the row's first tick, so only the two ticks below count: 10 + 2 * 3 = 16 for
    // the channel and 10 + 2 * 2 = 14 for the global volume.
    f.ctx.player.global_volume = 10;
    f.ch().volume = 10;
    f.ticks(2);
    EXPECT_LT(f.voice_of(0), 0);
    EXPECT_EQ(f.ch().volume, 16);
    EXPECT_EQ(f.ctx.player.global_volume, 14);
}

// The envelope's distance from 32 is scaled by the room left to the nearer side: for pan 192 and
// value 48, 192 + 16 * 64 / 32 = 224. In the centre at 64 the sum is 256, held to 255.
TEST(Pan, EnvelopeNarrowsAtTheSides) {
    struct {
        int pan, env, final_pan;
    } cases[] = {{0, 64, 0}, {128, 64, 255}, {128, 32, 128}, {64, 0, 0}, {192, 48, 224}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_FT2);
        f.ins(0).pan_envelope = make_envelope({{0, static_cast<int16_t>(c.env)}});
        f.sub(0).pan = c.pan;
        f.row({ev(C4, 1)});
        EXPECT_EQ(f.ch().final_pan, c.final_pan) << c.pan << " " << c.env;
    }
}

TEST(Pan, SeparationMonoAndSurround) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.ctx.mixer.separation = 50;
    f.row({ev(C4, 1, 0, EFFECT_SET_PAN, 228)});
    // Pan 228 is 100 right of centre, and a separation of 50 percent halves that.
    EXPECT_EQ(f.ch().final_pan, 128 + 50);
    f.ctx.mixer.format = FORMAT_MONO;
    f.tick();
    EXPECT_EQ(f.ch().final_pan, 128);
    f.ctx.mixer.format = 0;
    f.ch().surround = 1;
    f.tick();
    EXPECT_EQ(f.ctx.mixer.voices[f.voice_of(0)].pan, PAN_SURROUND);
}

TEST(Limits, TracksBeyondSixtyFourChannels) {
    // Sound-effect channels after 64 module channels: every per-channel
    // array must cover them.
    player_fixture f(READ_EVENT_PROTRACKER, 0, MAX_CHANNELS);
    instrument sfx{};
    sub_instrument sfx_sub{};
    sample sfx_sample{};
    std::vector<int8_t> data(100, 0);
    sfx.num_subs = 1;
    sfx.subs = &sfx_sub;
    sfx_sample.length = 100;
    sfx_sample.data = data.data();
    // The effect channels are declared before start(), so that the player opens with all 68
    // channels.
    f.ctx.smix = {4, 1, 1, &sfx, &sfx_sample};
    f.start();
    // These channels have no pattern track, so the events are handed to read_event directly. The
    // effect's own volume is 0; the 65 in the event supplies 64.
    for (int c = MAX_CHANNELS; c < MAX_CHANNELS + 4; c++) read_event(f.ctx, ev(C4, 3, 65), c);
    f.ticks(3);
    for (int c = MAX_CHANNELS; c < MAX_CHANNELS + 4; c++) EXPECT_EQ(f.ch(c).final_volume, 1024);
}

// The second note pushes the first to the channel just past the tracks. Both must keep channel 0's
// 50 percent and the master's 50 percent, 1024 / 4 = 256. Treating the moved note as a sound
// effect would bring in the 10 percent instead.
TEST(Volume, MovedNoteKeepsItsTrackChannelsPercentages) {
    player_fixture f(READ_EVENT_IT, QF_VIRTUAL_CHANNELS);
    f.sub(0).new_note_action = NNA_CONTINUE;
    f.row({ev(C4, 1, 65)});
    f.row({ev(C4, 1, 65)});
    int moved = f.ctx.player.track_channels;
    ASSERT_GE(f.voice_of(moved), 0);
    f.ctx.player.master_volume = 50;
    f.ctx.player.effects_volume = 10;
    f.ctx.player.channel_volume[0] = 50;
    f.tick();
    EXPECT_EQ(f.ch(0).final_volume, 256);
    EXPECT_EQ(f.ch(moved).final_volume, 256);
}

TEST(Filter, CutoffAndCoefficientsReachTheVoice) {
    struct {
        int cutoff, env;
        bool filtered;
    } cases[] = {{255, -1, false}, {100, -1, true}, {200, 128, true}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_IT, QF_FILTER);
        f.ctx.mixer.rate = 44100;
        if (c.env >= 0) {
            f.ins(0).pitch_envelope =
                make_envelope({{0, static_cast<int16_t>(c.env)}}, ENV_ON | ENV_FILTER);
        }
        // Bit 0x80 marks the value as set, and the low bits hold half the cutoff: 100 is stored as
        // 0x80 | 50. A plain 0 leaves the filter fully open at 255.
        f.sub(0).filter_cutoff = c.cutoff == 255 ? 0 : 0x80 | (c.cutoff / 2);
        f.sub(0).filter_resonance = 0x80 | 10;
        f.row({ev(C4, 1)});
        const virtual_voice &v = f.ctx.mixer.voices[f.voice_of(0)];
        // The envelope scales the cutoff in 256ths: 128 * 200 / 256 = 100.
        int expect = c.env >= 0 ? c.env * c.cutoff / 256 : c.cutoff;
        EXPECT_EQ(v.filter_cutoff, expect) << c.cutoff;
        filter_coeffs k = filter_coefficients(44100, expect, 20);
        if (c.filtered) {
            EXPECT_EQ(v.filter_a0, k.a0) << c.cutoff;
            EXPECT_EQ(v.filter_b0, k.b0) << c.cutoff;
            EXPECT_EQ(v.filter_resonance, 20);
        } else {
            EXPECT_EQ(v.filter_a0, 0);
        }
    }
}
