// SPDX-License-Identifier: MIT
// The software mixer: tick length and buffer capacity, output conversion,
// sample ends, forward, bidirectional and loop-full loops against a 64-bit
// reference position (including the long-tick overflow case), click removal,
// gains and pans, the synthesizer hand-off and hostile voice values.
#include <gtest/gtest.h>

#include <numeric>

#include "mix_fixture.h"
#include "mixer/synth.h"

namespace {

constexpr int STEP_1 = 0x10000;

std::vector<int> ramp_frames(int n, int scale) {
    std::vector<int> f(n);
    for (int i = 0; i < n; ++i) f[i] = i * scale;
    return f;
}

// Where a voice stands after `frames` output frames from `start` (16.16) at
// `step`, computed in 64 bits: forward loop [ls, le) entered once the
// position reaches `first_end`.
// A tick can end with the position at or past the pass end; the wrap then
// happens at the start of the next tick. This is the position after the wrap.
int64_t wrapped(const virtual_voice &v, int64_t ls, int64_t le) {
    int64_t pos = v.position;
    if (pos >= le) pos = ls + (pos - ls) % (le - ls);
    return (pos << 16) | v.fraction;
}

int64_t reference_position(int64_t start, int64_t step, int64_t frames, int64_t ls, int64_t le,
                           int64_t first_end) {
    const int64_t total = start + step * frames;
    int64_t pos = total >> 16;
    if (pos >= first_end) pos -= le - ls;
    if (pos >= le) pos = ls + (pos - ls) % (le - ls);
    return (pos << 16) | (total & 0xFFFF);
}

TEST(Mixer, TickLengthAndCapacity) {
    mix_fixture f;
    const int s = f.add_sample({std::vector<int>(64, 100), false, 0, 64, SAMPLE_LOOP});
    f.start(1, 44100, 0);
    EXPECT_GE(f.ctx.mixer.buffer_capacity, 2 * 24585);
    f.tick();
    EXPECT_EQ(f.ctx.mixer.tick_frames, 882);
    // The longest tick: MED BPM mode, one line per beat, tempo 20 at 49170 Hz.
    mix_close(f.ctx.mixer);
    ASSERT_EQ(mix_open(f.ctx.mixer, 49170, 0, 8363), 0);
    f.ctx.module.time_factor = 40.0;
    f.ctx.player.tempo = 20;
    f.play(0, s, STEP_1, 1024);
    f.tick();
    EXPECT_EQ(f.ctx.mixer.tick_frames, 24585);
    EXPECT_EQ(f.mix()[2 * 24585 - 1], 100 * 128 * 1024); // the last stereo entry is mixed
    EXPECT_EQ(f.out16()[2 * 24585 - 1], (100 * 128 * 1024) >> 11);
    // A tempo of 0 from a damaged module cannot run past the buffers.
    f.ctx.player.tempo = 0;
    f.tick();
    EXPECT_EQ(f.ctx.mixer.tick_frames, 24585);
    f.ctx.player.tempo = -3;
    f.tick();
    EXPECT_EQ(f.ctx.mixer.tick_frames, 0);
    mix_close(f.ctx.mixer);
    EXPECT_EQ(f.ctx.mixer.buffer_capacity, 0);
    EXPECT_EQ(f.ctx.mixer.out_buffer, nullptr);
    f.tick(); // closed: nothing happens
}

// A constant 8-bit voice at pan 0 adds x * 128 * volume to each entry; the
// table lists mix values and their signed conversions for amplify 0..3.
TEST(Mixer, OutputConversionForEveryFormatAndAmplify) {
    struct row {
        std::vector<std::pair<int, int>> voices; // (frame value, volume)
        int mixed;
        int out16[4];
        int out8[4];
    };
    const row rows[] = {
        {{}, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{{127, 1024}}, 16646144, {4064, 8128, 16256, 32512}, {15, 31, 63, 127}},
        {{{-128, 1024}}, -16777216, {-4096, -8192, -16384, -32768}, {-16, -32, -64, -128}},
        {{{127, 1024}, {127, 1024}}, 33292288, {8128, 16256, 32512, 32767}, {31, 63, 127, 127}},
        {{{-128, 1024}, {-128, 1024}},
         -33554432,
         {-8192, -16384, -32768, -32768},
         {-32, -64, -128, -128}},
        {{{1, 1}}, 128, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{{-1, 1}}, -128, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
        {{{100, 700}}, 8960000, {2187, 4375, 8750, 17500}, {8, 17, 34, 68}},
    };
    for (int format = 0; format < 8; ++format) {
        for (const row &r : rows) {
            for (int amplify = 0; amplify < 4; ++amplify) {
                mix_fixture f;
                std::vector<int> samples;
                for (auto [x, vol] : r.voices)
                    samples.push_back(
                        f.add_sample({std::vector<int>(32, x), false, 0, 32, SAMPLE_LOOP}));
                f.start(4, 8000, format);
                f.ctx.mixer.interpolation = INTERP_NEAREST;
                f.ctx.mixer.amplify = amplify;
                f.ctx.player.tempo = 123; // 162 frames: the conversion has a tail
                for (size_t i = 0; i < samples.size(); ++i)
                    f.play(int(i), samples[i], STEP_1, r.voices[i].second);
                f.tick();
                const int entries = f.ctx.mixer.tick_frames * (format & FORMAT_MONO ? 1 : 2);
                SCOPED_TRACE(testing::Message() << "format " << format << " amplify " << amplify
                                                << " mixed " << r.mixed);
                ASSERT_EQ(f.mix()[0], r.mixed);
                for (int i = 0; i < entries; ++i) {
                    if (format & FORMAT_8BIT) {
                        const int expect =
                            (r.out8[amplify] + (format & FORMAT_UNSIGNED ? 0x80 : 0)) & 0xFF;
                        EXPECT_EQ(f.out8()[i], expect) << i;
                    } else {
                        const int expect =
                            (r.out16[amplify] + (format & FORMAT_UNSIGNED ? 0x8000 : 0)) & 0xFFFF;
                        EXPECT_EQ(static_cast<uint16_t>(f.out16()[i]), expect) << i;
                    }
                }
            }
        }
    }
}

TEST(Mixer, SampleEndFadesTheLastFrameOut) {
    for (bool reset : {false, true}) {
        mix_fixture f;
        const int s = f.add_sample({std::vector<int>(100, 64), false, 0, 0, 0});
        f.start(1, 44100, 0, reset ? QF_RESET_AT_SAMPLE_END : 0);
        f.play(0, s, STEP_1, 1024, 0);
        f.tick();
        // 101 frames are read (the last from the guard frame), then the last
        // frame's share ramps out linearly over the other 781 frames.
        const int32_t *m = f.mix();
        const int32_t full = 64 * 128 * 1024;
        EXPECT_EQ(m[2 * 100], full);
        const int remaining = 882 - 101;
        for (int i = 0; i < 10; ++i) {
            const int32_t expected = full - (i + 1) * (full / remaining);
            EXPECT_EQ(m[2 * (101 + i)], expected) << i;
            EXPECT_EQ(m[2 * (101 + i) + 1], expected) << i;
        }
        for (int i = 102; i < 882; ++i) EXPECT_LT(m[2 * i], m[2 * i - 2]) << i;
        EXPECT_GE(m[2 * 881], 0);
        EXPECT_LT(m[2 * 881], full / remaining + 1);
        EXPECT_TRUE(f.states[0].note_state & NOTE_SAMPLE_ENDED);
        EXPECT_EQ(vchan_lookup(f.ctx, 0) == -1, reset);
        if (!reset) {
            f.tick(); // stays silent
            for (int i = 0; i < 2 * 882; ++i) ASSERT_EQ(f.mix()[i], 0);
            // a new note clears the flag
            f.play(0, s, STEP_1, 1024, 0);
            EXPECT_FALSE(f.states[0].note_state & NOTE_SAMPLE_ENDED);
        }
    }
}

TEST(Mixer, ForwardLoopMatchesThe64BitReference) {
    mix_fixture f;
    const int s = f.add_sample({ramp_frames(1000, 30), true, 200, 700, SAMPLE_LOOP});
    f.start(1, 22050, FORMAT_MONO);
    f.ctx.mixer.interpolation = INTERP_NEAREST;
    const int step = 0x13456;
    const int v = f.play(0, s, step, 1024, 0);
    vchan_seek(f.ctx, 0, 150);
    int64_t frames = 0;
    const std::vector<int> x = ramp_frames(1000, 30);
    for (int t = 0; t < 40; ++t) {
        f.tick();
        const int n = f.ctx.mixer.tick_frames;
        for (int i = 0; i < n; i += 37) {
            const int64_t at = reference_position(150 << 16, step, frames + i, 200, 700, 700);
            ASSERT_EQ(f.mix()[i], x[at >> 16] * 512) << "tick " << t << " frame " << i;
        }
        frames += n;
        const int64_t ref = reference_position(150 << 16, step, frames, 200, 700, 700);
        ASSERT_EQ(wrapped(f.ctx.mixer.voices[v], 200, 700), ref) << "tick " << t;
    }
    EXPECT_EQ(f.ctx.mixer.voices[v].looped, 1);
}

// Long ticks at a high pitch advance a voice by more than 32768 frames in one
// segment, past the range of a 32-bit fraction: the tick still returns and the
// position matches the 64-bit reference.
TEST(Mixer, HighAndSlowLoopDoesNotOverflow) {
    mix_fixture f;
    const int len = 100000;
    std::vector<int> frames(len);
    for (int i = 0; i < len; ++i) frames[i] = (i % 251) * 100 - 12000;
    const int s = f.add_sample({frames, true, 0, len, SAMPLE_LOOP});
    f.start(1, 49170, 0);
    f.ctx.module.time_factor = 40.0;
    f.ctx.player.tempo = 20;
    f.ctx.mixer.interpolation = INTERP_NEAREST;
    const int step = 0x30000 + 0x123;
    const int v = f.play(0, s, step, 1024, 0);
    int64_t done = 0;
    for (int t = 0; t < 12; ++t) {
        f.tick();
        const int n = f.ctx.mixer.tick_frames;
        ASSERT_EQ(n, 24585);
        for (int i = 0; i < n; i += 1013) {
            const int64_t at = reference_position(0, step, done + i, 0, len, len);
            ASSERT_EQ(f.mix()[2 * i], frames[at >> 16] * 512) << t << " " << i;
        }
        done += n;
        ASSERT_EQ(wrapped(f.ctx.mixer.voices[v], 0, len),
                  reference_position(0, step, done, 0, len, len))
            << "tick " << t;
    }
}

// The largest step over a two-frame loop: each frame wraps, and each wrap is
// one modulo, so the tick ends at once.
TEST(Mixer, HugeStepOverATinyLoop) {
    mix_fixture f;
    const int s = f.add_sample({{5, -5, 7}, false, 1, 3, SAMPLE_LOOP});
    f.start(1, 4000, 0);
    f.ctx.module.time_factor = 40.0;
    f.ctx.player.tempo = 20;
    const int v = f.play(0, s, STEP_1, 1024, 0);
    f.ctx.mixer.pitch_base = int64_t(1) << 46;
    f.ctx.mixer.voices[v].period = 1; // step clamps to 2^31 - 1
    for (int interp : {INTERP_NEAREST, INTERP_LINEAR, INTERP_SPLINE}) {
        f.ctx.mixer.interpolation = interp;
        for (int t = 0; t < 3; ++t) f.tick();
    }
    const int64_t total = 9 * int64_t(f.ctx.mixer.tick_frames) * INT32_MAX;
    EXPECT_EQ(wrapped(f.ctx.mixer.voices[v], 1, 3),
              reference_position(0, INT32_MAX, 9 * 2000, 1, 3, 3));
    EXPECT_EQ(f.ctx.mixer.voices[v].fraction, total & 0xFFFF);
}

TEST(Mixer, BidirectionalLoopPlaysTheReversedCopy) {
    mix_fixture f;
    const int s =
        f.add_sample({ramp_frames(100, 100), true, 20, 60, SAMPLE_LOOP | SAMPLE_BIDI_LOOP});
    f.start(1, 8000, FORMAT_MONO);
    f.ctx.mixer.interpolation = INTERP_NEAREST;
    const int v = f.play(0, s, STEP_1, 1024, 0);
    f.tick(); // 160 frames
    ASSERT_EQ(f.ctx.mixer.tick_frames, 160);
    auto frame_at = [](int i) {
        if (i < 60) return i;
        const int k = (i - 60) % 80; // 40 down, 40 up
        return k < 40 ? 59 - k : 20 + (k - 40);
    };
    for (int i = 0; i < 160; ++i) ASSERT_EQ(f.mix()[i], frame_at(i) * 100 * 512) << i;
    // Position 160 = 60 + 80 + 20: in the reversed half, frame 60 + 20 - 80.
    EXPECT_EQ(f.ctx.mixer.voices[v].position, 80);
    EXPECT_EQ(mix_tell(f.ctx.mixer, v), 2 * 60 - 80 - 1);
    EXPECT_EQ(frame_at(160), 39);
}

TEST(Mixer, LoopFullPlaysTheWholeSampleFirst) {
    mix_fixture f;
    const int s = f.add_sample({ramp_frames(100, 1), false, 0, 50, SAMPLE_LOOP | SAMPLE_LOOP_FULL});
    f.start(1, 8000, FORMAT_MONO);
    f.ctx.mixer.interpolation = INTERP_NEAREST;
    const int v = f.play(0, s, STEP_1, 4, 0);
    EXPECT_EQ(f.ctx.mixer.voices[v].end, 100);
    f.tick();
    // As stored: frames 50..53 hold the loop-start copy, frame 100 the guard.
    auto stored = [](int j) { return j >= 50 && j < 54 ? j - 50 : j == 100 ? 99 : j; };
    for (int i = 0; i < 160; ++i) {
        // 101 frames of the first pass, then the loop from frame 1 (the
        // overshoot past the end carries into the loop).
        const int frame = i <= 100 ? i : 1 + (i - 101) % 50;
        ASSERT_EQ(f.mix()[i], stored(frame) * 128 * 4) << i;
    }
    EXPECT_EQ(f.ctx.mixer.voices[v].looped, 1);
    EXPECT_EQ(f.ctx.mixer.voices[v].end, 50);
    // After the first pass a seek past the loop end lands on the loop start.
    vchan_seek(f.ctx, 0, 70);
    EXPECT_EQ(f.ctx.mixer.voices[v].position, 0);
    EXPECT_EQ(f.ctx.mixer.voices[v].end, 50);
}

// The last frame's share of a voice is faded out over 16 frames when its
// gain drops between ticks or a new note replaces it; nearest interpolation
// does no click removal.
TEST(Mixer, DeclickRampsAfterGainChanges) {
    struct change {
        const char *what;
        int interp;
        int new_volume; // -1: a new note on the channel
    };
    for (const change &c :
         {change{"silence", INTERP_LINEAR, 0}, change{"half", INTERP_SPLINE, 512},
          change{"new note", INTERP_LINEAR, -1}, change{"nearest", INTERP_NEAREST, 0}}) {
        SCOPED_TRACE(c.what);
        mix_fixture f;
        const int s = f.add_sample({std::vector<int>(64, 90), false, 0, 64, SAMPLE_LOOP});
        const int quiet = f.add_sample({std::vector<int>(64, 0), false, 0, 64, SAMPLE_LOOP});
        f.start(1, 8000, 0);
        f.ctx.mixer.interpolation = c.interp;
        f.play(0, s, STEP_1, 1024, -64); // left gain 192 * 1024, right 64 * 1024
        f.tick();
        const int32_t left = 90 * 192 * 1024, right = 90 * 64 * 1024;
        ASSERT_EQ(f.mix()[2 * 159], left);
        ASSERT_EQ(f.mix()[2 * 159 + 1], right);
        int32_t rl = left, rr = right, steady_l = 0, steady_r = 0;
        if (c.new_volume < 0) {
            f.play(0, quiet, STEP_1, 1024, -64);
        } else {
            vchan_set_volume(f.ctx, 0, c.new_volume);
            rl -= int32_t(int64_t(left) * c.new_volume / 1024);
            rr -= int32_t(int64_t(right) * c.new_volume / 1024);
            steady_l = int32_t(int64_t(left) * c.new_volume / 1024);
            steady_r = int32_t(int64_t(right) * c.new_volume / 1024);
        }
        if (c.interp == INTERP_NEAREST) rl = rr = 0;
        f.tick();
        for (int i = 0; i < 20; ++i) {
            const int32_t ramp_l = i < 15 ? rl - (i + 1) * (rl / 16) : 0;
            const int32_t ramp_r = i < 15 ? rr - (i + 1) * (rr / 16) : 0;
            EXPECT_EQ(f.mix()[2 * i], steady_l + ramp_l) << i;
            EXPECT_EQ(f.mix()[2 * i + 1], steady_r + ramp_r) << i;
        }
    }
}

// The residual of a cut voice with nearest interpolation stays silent, and a
// note start ramps in over 16 frames except with nearest interpolation.
TEST(Mixer, NoteStartRampsIn) {
    for (int interp : {INTERP_NEAREST, INTERP_LINEAR, INTERP_SPLINE}) {
        mix_fixture f;
        const int s = f.add_sample({std::vector<int>(64, 50), false, 0, 64, SAMPLE_LOOP});
        f.start(1, 8000, FORMAT_MONO);
        f.ctx.mixer.interpolation = interp;
        f.play(0, s, STEP_1, 1024, 0);
        f.tick();
        const int32_t full = 50 * 128 * 1024;
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(f.mix()[i], interp == INTERP_NEAREST || i >= 16 ? full : (full * i) >> 4)
                << i;
    }
}

TEST(Mixer, PansAndSurround) {
    struct pan_case {
        int format, pan, left, right;
    };
    const int v = 300, x = -20;
    for (const pan_case &c :
         {pan_case{0, -128, 256 * v, 0}, pan_case{0, 127, v, 255 * v},
          pan_case{0, 40, 88 * v, 168 * v}, pan_case{0, PAN_SURROUND, 128 * v, -128 * v},
          pan_case{FORMAT_MONO, 0, 0, 128 * v}}) {
        mix_fixture f;
        const int s = f.add_sample({std::vector<int>(16, x), false, 0, 16, SAMPLE_LOOP});
        f.start(1, 8000, c.format);
        f.ctx.mixer.interpolation = INTERP_NEAREST;
        f.play(0, s, STEP_1, v, c.pan);
        f.tick();
        if (c.format & FORMAT_MONO) {
            EXPECT_EQ(f.mix()[5], x * c.right);
        } else {
            EXPECT_EQ(f.mix()[10], x * c.left) << c.pan;
            EXPECT_EQ(f.mix()[11], x * c.right) << c.pan;
        }
    }
}

// 128 full-scale voices hard left sum to -2^32: the mix buffer wraps.
TEST(Mixer, MixBufferAddsWrap) {
    mix_fixture f;
    const int s = f.add_sample({std::vector<int>(16, -128), false, 0, 16, SAMPLE_LOOP});
    f.start(128, 8000, 0);
    f.ctx.mixer.interpolation = INTERP_NEAREST;
    for (int k = 0; k < 128; ++k) f.play(k, s, STEP_1, 1024, -128);
    f.tick();
    EXPECT_EQ(f.mix()[0], 0);
    EXPECT_EQ(f.mix()[1], 0);
}

TEST(Mixer, FilterIsSkippedWhenFullyOpen) {
    for (int res : {0, 10}) {
        mix_fixture f;
        const int s = f.add_sample({std::vector<int>(16, 40), false, 0, 16, SAMPLE_LOOP});
        f.start(1, 8000, 0, QF_FILTER);
        f.ctx.mixer.interpolation = INTERP_LINEAR;
        const int v = f.play(0, s, STEP_1, 1024, 0);
        ASSERT_TRUE(f.ctx.mixer.voices[v].mix_flags & VOICE_FILTER);
        // Coefficients that silence everything show whether the filter ran.
        vchan_set_filter_param(f.ctx, 0, FILTER_CUTOFF, 255);
        vchan_set_filter_param(f.ctx, 0, FILTER_RESONANCE, res);
        vchan_set_filter_param(f.ctx, 0, FILTER_A0, 0);
        f.tick();
        EXPECT_EQ(f.mix()[2 * 50], res == 0 ? 40 * 128 * 1024 : 0);
    }
    // Without DSP_LOWPASS the voice is never filtered.
    mix_fixture f;
    const int s = f.add_sample({std::vector<int>(16, 40), false, 0, 16, SAMPLE_LOOP});
    f.start(1, 8000, 0, QF_FILTER);
    f.ctx.mixer.dsp = 0;
    const int v = f.play(0, s, STEP_1, 1024, 0);
    EXPECT_FALSE(f.ctx.mixer.voices[v].mix_flags & VOICE_FILTER);
}

// A split channel plays a looping sample once.
TEST(Mixer, SplitChannelsIgnoreLoops) {
    mix_fixture f;
    const int s = f.add_sample({std::vector<int>(40, 30), false, 0, 40, SAMPLE_LOOP});
    f.start(1, 8000, 0);
    f.states[0].split_group = 1;
    f.play(0, s, STEP_1, 1024, 0);
    f.tick();
    EXPECT_TRUE(f.states[0].note_state & NOTE_SAMPLE_ENDED);
    // 41 frames, then the fade over the other 119.
    EXPECT_EQ(f.mix()[2 * 40], 30 * 128 * 1024);
    EXPECT_LT(f.mix()[2 * 159], 30 * 128 * 1024 / 100);
}

// The mixer on its own: the loop it plays is the one bound into the voice,
// not the sample's flags, and what happens at the end is only reported in
// the voice's `ended` (the channel records stay untouched).
TEST(Mixer, BoundRulesDecideAndTheEndIsReported) {
    struct c {
        const char *what;
        voice_rules rules;
        int period;
        int ended;
    };
    const c cases[] = {
        {"loop kept", {true, 0, 40, false, false}, 1, VOICE_PLAYING},
        {"loop refused by the binder", {false, 0, 0, false, false}, 1, VOICE_SAMPLE_ENDED},
        {"one-shot over a loop", {true, 0, 40, true, false}, 1, VOICE_SAMPLE_ENDED},
        {"no pitch", {true, 0, 40, false, false}, 0, VOICE_DROPPED},
    };
    for (const c &t : cases) {
        mix_fixture f;
        const int s = f.add_sample({std::vector<int>(40, 30), false, 0, 40, SAMPLE_LOOP});
        f.start(1, 8000, 0);
        mixer_state &m = f.ctx.mixer;
        m.voices[0].channel = m.voices[0].root = 0;
        mix_bind_sample(m, 0, s, t.rules);
        mix_set_volume(m, 0, 1024);
        f.set_step(0, STEP_1);
        if (!t.period) m.voices[0].period = 0;
        mix_render_tick(m, mix_tick{160, 0, 0});
        EXPECT_EQ(m.voices[0].ended, t.ended) << t.what;
        EXPECT_EQ(f.states[0].note_state, 0u) << t.what;
        if (t.ended == VOICE_PLAYING) {
            EXPECT_EQ(f.mix()[2 * 159], 30 * 128 * 1024) << t.what;
        }
        if (t.ended == VOICE_DROPPED) {
            EXPECT_EQ(m.voices[0].volume, 0) << t.what;
        }
    }
}

// Positions, loop points and flags that no loader produces still keep every
// read inside the sample data (the sanitizer build checks the reads).
TEST(Mixer, HostileVoiceAndSampleValues) {
    mix_fixture f;
    const int bidi =
        f.add_sample({ramp_frames(100, 1), false, 80, 100, SAMPLE_LOOP | SAMPLE_BIDI_LOOP});
    const int bad_loop = f.add_sample({ramp_frames(50, 1), true, 10, 10, 0});
    const int fwd = f.add_sample({ramp_frames(50, 1), false, 10, 30, SAMPLE_LOOP});
    f.start(4, 4000, 0);
    f.samples[bad_loop].flags |= SAMPLE_LOOP | SAMPLE_BIDI_LOOP; // inconsistent loop
    f.samples[bad_loop].loop_end = 500;
    f.ctx.player.active_flags = PF_HALF_LOOP_START;
    f.ctx.module.time_factor = 40.0;
    f.ctx.player.tempo = 20;
    for (int interp : {INTERP_NEAREST, INTERP_LINEAR, INTERP_SPLINE}) {
        f.ctx.mixer.interpolation = interp;
        f.play(0, bidi, 0x50000, 1024, 0);
        f.play(1, bad_loop, 0x28000, 1024, 0);
        f.play(2, fwd, 0x4000, 1024, 0);
        f.play(3, 99, STEP_1, 1024, 0); // no such sample
        vchan_seek(f.ctx, 2, -5);       // negative: past the end
        EXPECT_EQ(f.voice_on(2).position, 10);
        vchan_seek(f.ctx, 1, 1 << 30);
        for (int t = 0; t < 4; ++t) f.tick();
        EXPECT_GE(f.voice_on(0).position, 0);
        EXPECT_LT(f.voice_on(0).position, 120); // the stored frames
        f.voice_on(2).position = -7;
        f.voice_on(2).end = 1 << 30;
        vchan_set_pan(f.ctx, 2, 128); // outside the pan range
        vchan_set_volume(f.ctx, 2, 1 << 20);
        f.tick();
        EXPECT_GE(f.voice_on(2).position, 5); // half the loop start
        EXPECT_LT(f.voice_on(2).position, 30);
    }
    // Odd pitch bases and periods give no step or a clamped one.
    f.ctx.mixer.pitch_base = -5;
    f.tick();
    EXPECT_EQ(mix_open(f.ctx.mixer, 0, 0, 8363), -1);
}

struct synth_log {
    int patches = 0, renders = 0, last_volume = -1, render_right = 0, render_left = 0;
    const uint8_t *regs = nullptr;
} g_synth;

const synth_ops test_synth = {
    nullptr,
    nullptr,
    nullptr,
    [](mixer_state &, int, const uint8_t *regs) {
        ++g_synth.patches;
        g_synth.regs = regs;
    },
    nullptr,
    [](mixer_state &, int, int volume) { g_synth.last_volume = volume; },
    [](mixer_state &, int32_t *mix, const mix_tick &tick, int right, int left, bool) {
        const int frames = tick.frames;
        ++g_synth.renders;
        g_synth.render_right = right;
        g_synth.render_left = left;
        for (int i = 0; i < frames; ++i) mix[2 * i] += 1;
    },
};

TEST(Mixer, SynthesizerVoicesRenderOncePerTick) {
    g_synth = {};
    mix_fixture f;
    const int fm = f.add_sample({std::vector<int>(11, 3), false, 0, 0, 0});
    f.start(3, 8000, 0);
    f.samples[fm].flags |= SAMPLE_SYNTH;
    f.ctx.mixer.synth = &test_synth;
    f.play(0, fm, STEP_1, 1024, 0);
    f.play(1, fm, STEP_1, 512, 0);
    EXPECT_EQ(g_synth.patches, 2);
    EXPECT_EQ(g_synth.regs, f.samples[fm].data);
    EXPECT_EQ(g_synth.last_volume, 512 >> 4);
    EXPECT_TRUE(f.voice_on(0).mix_flags & VOICE_SYNTH);
    f.tick();
    EXPECT_EQ(g_synth.renders, 1);
    EXPECT_EQ(g_synth.render_right, (128 * 1024) >> 7);
    EXPECT_EQ(f.mix()[0], 1);
    EXPECT_EQ(mix_tell(f.ctx.mixer, vchan_lookup(f.ctx, 0)), 0);
    vchan_stop(f.ctx, 1);
    EXPECT_EQ(g_synth.last_volume, 0);
}

} // namespace

// Middle C (period 428 x 4096) advances at exactly c4_rate frames per second
// of output: the base keeps its fraction and the voice carries what the
// 16.16 step drops, so over many ticks the position is exact to 0.001 % at
// every output rate, also where the step has only a few thousand units.
TEST(Mixer, MiddleCAdvancesAtTheExactRate) {
    for (int c4 : {8287, 8363, 44734})
        for (int rate : {4000, 11025, 22050, 44100, 48000, 49170}) {
            mix_fixture f;
            f.ctx.module.c4_rate = c4;
            const int s =
                f.add_sample({std::vector<int>(1 << 16, 1), false, 0, 1 << 16, SAMPLE_LOOP});
            f.start(1, rate, 0);
            vchan_start_note(f.ctx, 0, 0, s, 60, NNA_CUT, DCT_OFF, 0);
            vchan_set_volume(f.ctx, 0, 1024);
            const int v = vchan_lookup(f.ctx, 0);
            ASSERT_EQ(f.ctx.mixer.voices[v].period, 428 * 4096);
            int64_t frames = 0, advance = 0;
            for (int t = 0; t < 50; ++t) {
                const int64_t before =
                    int64_t(f.voice_on(0).position) * 65536 + f.voice_on(0).fraction;
                f.tick();
                int64_t after = int64_t(f.voice_on(0).position) * 65536 + f.voice_on(0).fraction;
                if (after < before) after += int64_t(1 << 16) * 65536; // wrapped the loop
                advance += after - before;
                frames += f.ctx.mixer.tick_frames;
            }
            const double exact = double(frames) * c4 / rate * 65536;
            EXPECT_NEAR(advance / exact, 1.0, 1e-5) << c4 << " Hz at " << rate;
        }
}
