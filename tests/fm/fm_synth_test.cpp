// SPDX-License-Identifier: MIT
// The FM synthesizer table: channel claiming, patch, note and volume
// register writes, reset, stopped voices and rendering into the mix buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "mixer/fm_synth.h"

namespace {

// A sustained sine on the carrier; the modulator never attacks.
constexpr uint8_t SINE_PATCH[11] = {0x01, 0x21, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x00, 0, 0, 0x00};
// Additive: modulator and carrier both sound; fast release.
constexpr uint8_t ADDITIVE_PATCH[11] = {0x21, 0x21, 0x00, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0x01};

struct fm_fixture {
    qel_context ctx = qel_create_context();
    std::vector<virtual_voice> voices = std::vector<virtual_voice>(16);
    // The song time (ms) at the end of the next rendered tick, and its length.
    double now = 0, tick_ms = 0;
    explicit fm_fixture(int rate = 44100) {
        EXPECT_EQ(fm_synth_ops.init(ctx->mixer, rate), 1);
        EXPECT_EQ(fm_synth_ops.reset(ctx->mixer), 0);
        for (int v = 0; v < 16; ++v) {
            voices[v] = virtual_voice{};
            voices[v].channel = voices[v].root = v;
            voices[v].mix_flags = VOICE_SYNTH;
        }
        ctx->mixer.voices = voices.data();
        ctx->mixer.voice_count = 16;
    }
    ~fm_fixture() {
        fm_synth_ops.deinit(ctx->mixer);
        EXPECT_EQ(ctx->mixer.synth_state, nullptr);
        ctx->mixer.voices = nullptr;
        ctx->mixer.voice_count = 0;
        qel_free_context(ctx);
    }
    fm_synth_state &state() { return *static_cast<fm_synth_state *>(ctx->mixer.synth_state); }
    int reg(int r) { return state().chip.regs[r]; }
    std::vector<int32_t> render(int frames, bool stereo, int right = 256, int left = 256) {
        std::vector<int32_t> mix(size_t(frames) * (stereo ? 2 : 1));
        fm_synth_ops.render(ctx->mixer, mix.data(), mix_tick{frames, now - tick_ms, now}, right,
                            left, stereo);
        return mix;
    }
};

int32_t peak(const std::vector<int32_t> &m, size_t from = 0) {
    int32_t p = 0;
    for (size_t i = from; i < m.size(); ++i) p = std::max(p, std::abs(m[i]));
    return p;
}

TEST(FmSynth, NoteAndBendWriteFnumAndBlock) {
    struct c {
        int note, cents, a0, b0;
    };
    for (const c &t : {
             c{60, 0, 0x57, 0x2D},    // F-number 343, block 3
             c{61, 50, 0x76, 0x2D},   // halfway between 363 and 385: 374
             c{60, 99, 0x6A, 0x2D},   // 343 + 20 * 99 / 100 = 362
             c{71, 50, 0x9A, 0x2E},   // between 647 and 686: 666
             c{23, 0, 0x87, 0x22},    // below 24: block 0 (647)
             c{5, 0, 0xCA, 0x21},     // block 0 (458)
             c{0, 0, 0x57, 0x21},     // lowest C
             c{60, 100, 0x6B, 0x2D},  // a whole semitone moves into the note: 363
             c{60, 150, 0x76, 0x2D},  // as note 61 with 50 cents
             c{60, 1250, 0x61, 0x31}, // twelve semitones up: block 4
             c{60, -50, 0x9A, 0x2A},  // note 59 + 50 cents: 666, block 2
             c{60, -100, 0x87, 0x2A}, // note 59: 647
             c{119, 0, 0x87, 0x3E},   // B, block 7
             c{131, 0, 0x87, 0x3E},   // the block stays at 7
             c{0, -250, 0x57, 0x21},  // below the lowest C stays there
         }) {
        fm_fixture f;
        fm_synth_ops.set_note(f.ctx->mixer, 0, t.note, t.cents);
        EXPECT_EQ(f.reg(0xA0), t.a0) << t.note << " " << t.cents;
        EXPECT_EQ(f.reg(0xB0), t.b0) << t.note << " " << t.cents;
    }
}

TEST(FmSynth, PatchBytesGoToTheirRegisters) {
    fm_fixture f;
    uint8_t patch[11];
    for (int i = 0; i < 11; ++i) patch[i] = uint8_t(0x11 * (i + 1));
    // voices 0..4 take channels 0..4; voice 7 takes channel 5 (offsets 10, 13)
    for (int v : {0, 1, 2, 3, 4}) fm_synth_ops.set_volume(f.ctx->mixer, v, 64);
    fm_synth_ops.set_note(f.ctx->mixer, 7, 60, 0);
    fm_synth_ops.set_patch(f.ctx->mixer, 7, patch);
    const int regs[11] = {0x2A, 0x2D, 0x4A, 0x4D, 0x6A, 0x6D, 0x8A, 0x8D, 0xEA, 0xED, 0xC5};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(f.reg(regs[i]), patch[i]) << i;
    EXPECT_EQ(f.reg(0xB5), 0) << "key off after a new patch";
    EXPECT_EQ(f.state().opl_channel_map[5], 8);
}

TEST(FmSynth, VolumeWritesTheCarrierLevel) {
    struct c {
        int volume, level;
    };
    for (const c &t : {c{0, 63}, c{32, 31}, c{63, 0}, c{64, 0}, c{-5, 63}, c{1000, 0}}) {
        fm_fixture f;
        fm_synth_ops.set_volume(f.ctx->mixer, 3, t.volume);
        EXPECT_EQ(f.reg(0x43), t.level) << t.volume;
    }
}

TEST(FmSynth, VolumeZeroTurnsDownAnAdditiveModulator) {
    for (int connection : {0, 1}) {
        fm_fixture f;
        uint8_t patch[11];
        std::memcpy(patch, ADDITIVE_PATCH, 11);
        patch[2] = 0x85; // key-scale level 2, output level 5
        patch[10] = uint8_t(connection);
        fm_synth_ops.set_patch(f.ctx->mixer, 0, patch);
        fm_synth_ops.set_volume(f.ctx->mixer, 0, 0);
        EXPECT_EQ(f.reg(0x43), 63);
        EXPECT_EQ(f.reg(0x40), connection ? 0xBF : 0x85) << connection;
        fm_synth_ops.set_volume(f.ctx->mixer, 0, 40);
        EXPECT_EQ(f.reg(0x43), 23);
        EXPECT_EQ(f.reg(0x40), 0x85) << "the patch's level comes back";
    }
}

TEST(FmSynth, ChannelsAreClaimedInOrderAndATenthVoiceIsSilent) {
    fm_fixture f;
    for (int v = 0; v < 9; ++v) {
        fm_synth_ops.set_patch(f.ctx->mixer, v + 3, SINE_PATCH);
        EXPECT_EQ(f.state().opl_channel_map[v], v + 4);
    }
    const auto before = f.state().chip;
    fm_synth_ops.set_patch(f.ctx->mixer, 12, SINE_PATCH);
    fm_synth_ops.set_note(f.ctx->mixer, 12, 60, 0);
    fm_synth_ops.set_volume(f.ctx->mixer, 12, 64);
    EXPECT_EQ(std::memcmp(before.regs, f.state().chip.regs, 256), 0);
    EXPECT_EQ(peak(f.render(2000, false)), 0);
    // the voices already seen keep their channels and sound
    fm_synth_ops.set_note(f.ctx->mixer, 5, 60, 0);
    EXPECT_EQ(f.reg(0xB2), 0x2D);
    EXPECT_GT(peak(f.render(2000, false)), 0);
    // after a reset the map is free again
    fm_synth_ops.reset(f.ctx->mixer);
    fm_synth_ops.set_note(f.ctx->mixer, 12, 60, 0);
    EXPECT_EQ(f.state().opl_channel_map[0], 13);
}

TEST(FmSynth, ResetClearsTheChipAndEnablesWaveforms) {
    fm_fixture f;
    fm_synth_ops.set_patch(f.ctx->mixer, 0, ADDITIVE_PATCH);
    fm_synth_ops.set_note(f.ctx->mixer, 0, 60, 0);
    opl2_write(f.state().chip, 0xBD, 0xFF);
    fm_synth_ops.reset(f.ctx->mixer);
    EXPECT_EQ(f.reg(0x01), 0x20);
    for (int r = 0x20; r <= 0xFF; ++r) ASSERT_EQ(f.reg(r), 0) << r;
    for (int e : f.state().opl_channel_map) EXPECT_EQ(e, -1);
    EXPECT_TRUE(f.state().chip.wave_select_enable);
}

TEST(FmSynth, RenderedSinePitchAndGains) {
    for (bool stereo : {false, true}) {
        fm_fixture f(44100);
        fm_synth_ops.set_patch(f.ctx->mixer, 0, SINE_PATCH);
        fm_synth_ops.set_volume(f.ctx->mixer, 0, 64);
        fm_synth_ops.set_note(f.ctx->mixer, 0, 60, 0);
        const auto mix = f.render(44100, stereo, 100, 300);
        int rising = 0, first = -1, last = -1;
        const int step = stereo ? 2 : 1;
        for (size_t i = step; i < mix.size(); i += step)
            if (mix[i - step] < 0 && mix[i] >= 0) {
                if (first < 0) first = int(i / step);
                last = int(i / step);
                ++rising;
            }
        EXPECT_NEAR((rising - 1) * 44100.0 / (last - first), 130.1, 0.2);
        if (stereo) {
            // left entry first, with the left gain
            for (size_t i = 0; i < mix.size(); i += 2) ASSERT_EQ(mix[i], 3 * mix[i + 1]);
        }
        EXPECT_NEAR(peak(mix), (stereo ? 300 : 100) * 4095, 300 * 5);
    }
}

// vchan_stop: volume 0, then the voice is freed. With an additive patch the
// carrier level alone would leave the modulator sounding.
TEST(FmSynth, StoppedVoiceKeysItsChannelOff) {
    fm_fixture f;
    fm_synth_ops.set_patch(f.ctx->mixer, 2, ADDITIVE_PATCH);
    fm_synth_ops.set_volume(f.ctx->mixer, 2, 64);
    fm_synth_ops.set_note(f.ctx->mixer, 2, 60, 0);
    EXPECT_GT(peak(f.render(1000, false)), 4000 * 200);
    fm_synth_ops.set_volume(f.ctx->mixer, 2, 0);
    f.voices[2].channel = -1;
    const auto tail = f.render(4000, false);
    EXPECT_EQ(f.reg(0xB0) & 0x20, 0);
    EXPECT_EQ(peak(tail, 2000), 0);
}

TEST(FmSynth, VoiceRunningAtVolumeZeroKeepsItsKey) {
    fm_fixture f;
    fm_synth_ops.set_patch(f.ctx->mixer, 2, SINE_PATCH);
    fm_synth_ops.set_note(f.ctx->mixer, 2, 60, 0);
    fm_synth_ops.set_volume(f.ctx->mixer, 2, 0);
    f.render(1000, false);
    EXPECT_EQ(f.reg(0xB0) & 0x20, 0x20);
    fm_synth_ops.set_volume(f.ctx->mixer, 2, 64);
    EXPECT_GT(peak(f.render(2000, false)), 0);
    // rebound to a sampled sound: the channel is keyed off
    f.voices[2].mix_flags = 0;
    f.render(10, false);
    EXPECT_EQ(f.reg(0xB0) & 0x20, 0);
}

TEST(FmSynth, CallsWithoutStateOrBufferDoNothing) {
    qel_context ctx = qel_create_context();
    fm_synth_ops.set_patch(ctx->mixer, 0, SINE_PATCH);
    fm_synth_ops.set_note(ctx->mixer, 0, 60, 0);
    fm_synth_ops.set_volume(ctx->mixer, 0, 64);
    int32_t mix[4] = {};
    fm_synth_ops.render(ctx->mixer, mix, mix_tick{2, 0, 0}, 1, 1, true);
    EXPECT_EQ(fm_synth_ops.reset(ctx->mixer), 0);
    fm_synth_ops.deinit(ctx->mixer);
    EXPECT_EQ(fm_synth_ops.init(ctx->mixer, 0), -1);
    EXPECT_EQ(ctx->mixer.synth_state, nullptr);
    EXPECT_EQ(fm_synth_ops.init(ctx->mixer, 48000), 1);
    fm_synth_ops.set_patch(ctx->mixer, 0, nullptr);
    fm_synth_ops.render(ctx->mixer, nullptr, mix_tick{100, 0, 0}, 1, 1, true);
    fm_synth_ops.deinit(ctx->mixer);
    qel_free_context(ctx);
}

} // namespace

namespace {

// The mixer renders the chip only in ticks with an FM voice: a note stopped
// before a gap must have released during it, not ring again afterwards.
TEST(FmSynth, ReleaseRunsOnAcrossTicksWithoutFmVoices) {
    // release rates 8 (307 ms for 96 dB) and 1 (39 s)
    for (int rr : {8, 1}) {
        fm_fixture f;
        uint8_t patch[11];
        std::memcpy(patch, ADDITIVE_PATCH, 11);
        patch[6] = patch[7] = uint8_t(rr);
        f.tick_ms = 20;
        f.now = 20;
        fm_synth_ops.set_patch(f.ctx->mixer, 0, patch);
        fm_synth_ops.set_note(f.ctx->mixer, 0, 60, 0);
        EXPECT_GT(peak(f.render(882, false)), 1000);
        // the voice stops; 150 ticks (3 s) pass without FM voices
        fm_synth_ops.set_volume(f.ctx->mixer, 0, 0);
        f.voices[0].channel = -1;
        f.now += 150 * 20;
        // a new, silent FM voice on another channel brings the chip back
        fm_synth_ops.set_patch(f.ctx->mixer, 1, SINE_PATCH);
        fm_synth_ops.set_volume(f.ctx->mixer, 1, 0);
        EXPECT_EQ(peak(f.render(882, false)), 0) << "release rate " << rr;
    }
}

} // namespace
