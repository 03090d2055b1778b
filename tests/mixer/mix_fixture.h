// SPDX-License-Identifier: MIT
// A context with hand-made samples laid out as the sample loader stores them
// (guard frames, unrolled bidirectional loops), an open mixer and voice layer,
// and the player's channel array, for the voice-layer and mixer tests.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "player/tick_length.h"
#include "player/voices.h"

struct sample_spec {
    std::vector<int> frames;
    bool wide = false;
    int loop_start = 0, loop_end = 0;
    int flags = 0; // SAMPLE_LOOP, SAMPLE_BIDI_LOOP, SAMPLE_LOOP_FULL
};

struct mix_fixture {
    std::unique_ptr<engine_context> owner = std::make_unique<engine_context>();
    engine_context &ctx = *owner;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<sample> samples;
    std::vector<channel_state> states;

    mix_fixture() {
        ctx.module.time_factor = 10.0;
        ctx.module.reference_rate = 250.0;
        ctx.module.c4_rate = 8287;
        ctx.player.tempo = 125;
    }
    ~mix_fixture() {
        vchan_close(ctx);
        mix_close(ctx.mixer);
    }

    // Adds a sample and returns its index; call before start().
    int add_sample(const sample_spec &s) {
        const int fs = s.wide ? 2 : 1;
        const int len = static_cast<int>(s.frames.size());
        const bool loop = s.flags & SAMPLE_LOOP, bidi = loop && (s.flags & SAMPLE_BIDI_LOOP);
        std::vector<int> f = s.frames;
        // A bidirectional loop is unrolled: its frames reversed after loop_end.
        if (bidi) {
            f.resize(std::max(len, 2 * s.loop_end - s.loop_start));
            for (int i = 0; i < s.loop_end - s.loop_start; ++i)
                f[s.loop_end + i] = s.frames[s.loop_end - 1 - i];
        }
        const int stored = static_cast<int>(f.size());
        f.resize(stored + 4, stored ? f[stored - 1] : 0);
        if (loop) {
            const int at = bidi ? 2 * s.loop_end - s.loop_start : s.loop_end;
            f.resize(std::max<int>(f.size(), at + 4));
            for (int i = 0; i < 4; ++i) f[at + i] = f[s.loop_start + i];
        }
        std::vector<uint8_t> buf(4 + f.size() * fs);
        auto put = [&](int index, int value) {
            if (s.wide) {
                const int16_t v = static_cast<int16_t>(value);
                std::memcpy(&buf[4 + index * 2], &v, 2);
            } else {
                buf[4 + index] = static_cast<uint8_t>(static_cast<int8_t>(value));
            }
        };
        for (size_t i = 0; i < f.size(); ++i) put(static_cast<int>(i), f[i]);
        if (len) put(-1, f[0]);
        buffers.push_back(std::move(buf));
        sample rec{};
        rec.length = len;
        rec.loop_start = s.loop_start;
        rec.loop_end = s.loop_end;
        rec.flags = s.flags | (s.wide ? SAMPLE_16BIT : 0);
        samples.push_back(rec);
        return static_cast<int>(samples.size()) - 1;
    }

    void start(int track_channels, int rate = 44100, int format = 0, uint32_t quirks = 0) {
        for (size_t i = 0; i < samples.size(); ++i) samples[i].data = buffers[i].data() + 4;
        ctx.module.mod.samples = samples.data();
        ctx.module.mod.num_samples = static_cast<int>(samples.size());
        ctx.module.quirks = quirks;
        ASSERT_EQ(mix_open(ctx.mixer, rate, format, ctx.module.c4_rate), 0);
        ASSERT_EQ(vchan_open(ctx, track_channels), 0);
        states.assign(ctx.player.channel_count, channel_state{});
        ctx.player.channel_states = states.data();
    }

    virtual_voice &voice_on(int channel) { return ctx.mixer.voices[vchan_lookup(ctx, channel)]; }

    // Renders one tick at the current tempo, as the player does.
    void tick() { vchan_render_tick(ctx, tick_to_render(ctx)); }

    // Plays `smp` on `channel` at a fixed step, volume and pan.
    int play(int channel, int smp, int step, int volume, int pan = 0) {
        vchan_start_note(ctx, channel, 0, smp, 60, NNA_CUT, DCT_OFF, 0);
        const int v = vchan_lookup(ctx, channel);
        set_step(v, step);
        vchan_set_volume(ctx, channel, volume);
        vchan_set_pan(ctx, channel, pan);
        return v;
    }

    // Chooses the period that gives exactly `step` (2^13..2^22) under a pitch
    // base of 2^20 (2^36 in its 16.16 form).
    void set_step(int v, int step) {
        ctx.mixer.pitch_base = int64_t(1) << 36;
        const int64_t num = ctx.mixer.pitch_base << 8;
        ctx.mixer.voices[v].period = static_cast<int>(num / step);
        ASSERT_EQ(num / ctx.mixer.voices[v].period, step) << "choose another step";
    }

    const int32_t *mix() const { return ctx.mixer.mix_buffer; }
    const int16_t *out16() const { return ctx.mixer.out_buffer; }
    const uint8_t *out8() const { return reinterpret_cast<const uint8_t *>(ctx.mixer.out_buffer); }
};
