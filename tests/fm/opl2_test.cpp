// SPDX-License-Identifier: MIT
// The OPL2 emulation measured from its output: pitch, envelope times,
// attenuation, waveforms, LFOs, connection, rhythm section and saturation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "mixer/opl2.h"

namespace {

constexpr double CHIP_RATE = double(OPL2_CLOCK) / OPL2_CLOCK_DIVIDER;

struct chip_fixture {
    std::unique_ptr<opl2_chip> chip = std::make_unique<opl2_chip>();
    explicit chip_fixture(int rate = 44100) {
        EXPECT_EQ(opl2_init(*chip, rate), 0);
        w(0x01, 0x20);
    }
    void w(int reg, int value) { opl2_write(*chip, reg, value); }
    // A carrier-only tone on channel c: the modulator never attacks.
    void tone(int c, int fnum, int block, int car20 = 0x21, int car40 = 0, int car60 = 0xF0,
              int car80 = 0x00) {
        static constexpr int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
        const int m = mod[c], k = mod[c] + 3;
        w(0x20 + m, 0x01);
        w(0x60 + m, 0x00);
        w(0x20 + k, car20);
        w(0x40 + k, car40);
        w(0x60 + k, car60);
        w(0x80 + k, car80);
        w(0xA0 + c, fnum & 0xFF);
        w(0xB0 + c, 0x20 | block << 2 | fnum >> 8);
    }
    std::vector<int16_t> render(int frames) {
        std::vector<int16_t> out(frames);
        opl2_render(*chip, out.data(), frames);
        return out;
    }
    std::vector<int16_t> native(int samples) {
        std::vector<int16_t> out(samples);
        for (int16_t &s : out) s = opl2_generate(*chip);
        return out;
    }
};

double frequency(const std::vector<int16_t> &s, double rate) {
    int rising = 0, first = -1, last = -1;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = int(i);
            last = int(i);
            ++rising;
        }
    }
    if (rising < 2) return 0;
    return (rising - 1) * rate / (last - first);
}

int peak(const std::vector<int16_t> &s, size_t from = 0, size_t to = SIZE_MAX) {
    int p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(int(s[i])));
    return p;
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

TEST(Opl2Pitch, FrequencyFollowsFnumBlockAndMultiplier) {
    struct c {
        int fnum, block, mult;
        double hz;
    };
    // f = fnum * 2^block * mult * (clock / 72) / 2^20
    for (const c &t : {c{343, 3, 1, 130.1}, c{343, 4, 1, 260.2}, c{343, 3, 2, 260.2},
                       c{343, 3, 0, 65.05}, c{686, 2, 1, 130.1}, c{577, 5, 3, 2626.3}}) {
        chip_fixture f;
        f.tone(0, t.fnum, t.block, 0x20 | t.mult);
        const double hz = frequency(f.render(44100 * 2), 44100);
        EXPECT_NEAR(hz, t.hz, t.hz * 0.002) << t.fnum << " block " << t.block << " x" << t.mult;
    }
}

TEST(Opl2Pitch, SineAt343Block3MeasuresAtTheMixerRates) {
    for (int rate : {8000, 22050, 44100, 48000, 96000}) {
        chip_fixture f(rate);
        f.tone(4, 343, 3);
        EXPECT_NEAR(frequency(f.render(rate * 2), rate), 130.1, 0.2) << rate;
    }
}

// Samples the envelope spends in the attack: the documented full attack
// time (rate 4: 2826.24 ms, halving every four rates).
TEST(Opl2Envelope, AttackTimesMatchTheRateTable) {
    for (int ar : {1, 4, 8, 12}) {
        chip_fixture f;
        f.tone(0, 343, 0, 0x21, 0, ar << 4);
        const opl2_operator &car = f.chip->op[1];
        int n = 0;
        while (car.phase_of_envelope == EG_ATTACK && n < 10 * 49716) {
            opl2_generate(*f.chip);
            ++n;
        }
        const double expected = 2826.24 / std::ldexp(1.0, ar - 1);
        EXPECT_NEAR(n / CHIP_RATE * 1000, expected, expected * 0.03 + 0.05) << "AR " << ar;
    }
}

// The decay runs at 96 dB per documented decay time (rate 4: 39280.64 ms):
// measured as the output level after a known time.
TEST(Opl2Envelope, DecayFallsAtTheDocumentedRate) {
    for (int dr : {6, 8, 10}) {
        chip_fixture f;
        f.tone(0, 343, 0, 0x2F, 0, 0xF0 | dr, 0xF0); // key-scale number 0
        const double full = 39280.64 / std::ldexp(1.0, dr - 1) / 1000 * CHIP_RATE;
        const auto out = f.native(int(full * 0.3) + 400);
        // windows of 400 samples at the start and the end, 30 % of the
        // decay time apart: 28.8 dB down
        const int start = peak(out, 0, 400);
        const int end = peak(out, out.size() - 400);
        EXPECT_NEAR(db(double(end) / start), -96.0 * (out.size() - 400) / full, 1.0) << "DR " << dr;
    }
}

TEST(Opl2Envelope, KeyScaleRateSpeedsUpHighNotes) {
    auto attack_samples = [](int car20, int block) {
        chip_fixture f;
        f.tone(0, 0x200, block, car20, 0, 0x40);
        int n = 0;
        while (f.chip->op[1].phase_of_envelope == EG_ATTACK && n < 49716) {
            opl2_generate(*f.chip);
            ++n;
        }
        return n;
    };
    // Key-scale number block * 2 + F-number bit 9. Block 7: 15 with KSR
    // (rate 16 + 15) against 15 >> 2 without (16 + 3), eight times faster.
    // Block 0: 1 against 0, rates 17 and 16, 1.25 times faster.
    EXPECT_NEAR(double(attack_samples(0x01, 7)) / attack_samples(0x11, 7), 8.0, 0.4);
    EXPECT_NEAR(double(attack_samples(0x01, 0)) / attack_samples(0x11, 0), 1.25, 0.05);
}

TEST(Opl2Envelope, PercussiveToneReleasesWhileKeyHeld) {
    // No sustain bit: after the decay to the sustain level the release runs
    // although the key stays on; with the bit the level holds.
    for (bool sustained : {false, true}) {
        chip_fixture f;
        f.tone(0, 686, 4, sustained ? 0x21 : 0x01, 0, 0xFF, 0x1F); // SL 3 dB, fast rates
        const auto out = f.native(49716 / 4);
        if (sustained)
            EXPECT_GT(peak(out, out.size() - 1000), 2000);
        else
            EXPECT_EQ(peak(out, out.size() - 1000), 0);
    }
}

TEST(Opl2Envelope, KeyOffReleasesToSilence) {
    chip_fixture f;
    f.tone(0, 686, 4, 0x21, 0, 0xF0, 0x0A);
    f.native(1000);
    f.w(0xB0, 0x10 | 2); // key off, block 4
    // release rate 10: 96 dB in 76.7 ms
    const auto out = f.native(int(0.08 * CHIP_RATE));
    EXPECT_GT(peak(out, 0, 200), 3000);
    EXPECT_EQ(peak(out, out.size() - 200), 0);
    EXPECT_EQ(f.chip->op[1].phase_of_envelope, EG_OFF);
}

TEST(Opl2Level, TotalLevelAndKeyScaleLevelAttenuate) {
    struct c {
        int car40, block, fnum;
        double expected_db;
    };
    for (const c &t : {c{0, 4, 686, 0}, c{16, 4, 686, -12}, c{40, 4, 686, -30},
                       c{0x40, 7, 0x3FF, -21}, c{0x80, 7, 0x3FF, -10.5}, c{0xC0, 7, 0x3FF, -42},
                       c{0xC0, 0, 0x3FF, 0}, c{0x40, 5, 0x3FF, -15}}) {
        chip_fixture f;
        f.tone(0, t.fnum, t.block, 0x21, t.car40);
        const int p = peak(f.native(20000), 2000);
        EXPECT_NEAR(db(p / 4095.0), t.expected_db, 0.3)
            << std::hex << t.car40 << " block " << t.block;
    }
}

TEST(Opl2Waveform, SelectionNeedsTheEnableBit) {
    struct c {
        int wave;
        bool enabled;
        bool negative; // any sample below zero
        double silent; // share of zero samples
    };
    for (const c &t : {c{1, false, true, 0.0}, c{0, true, true, 0.0}, c{1, true, false, 0.5},
                       c{2, true, false, 0.0}, c{3, true, false, 0.5}}) {
        chip_fixture f;
        f.w(0x01, t.enabled ? 0x20 : 0);
        f.w(0xE3, t.wave);
        f.tone(0, 343, 4);
        const auto out = f.native(49716);
        const auto zeros = std::count(out.begin() + 1000, out.end(), 0);
        EXPECT_EQ(*std::min_element(out.begin() + 1000, out.end()) < 0, t.negative) << t.wave;
        EXPECT_NEAR(double(zeros) / (out.size() - 1000), t.silent, 0.05) << t.wave;
    }
}

TEST(Opl2Lfo, TremoloDepthBit) {
    for (bool deep : {false, true}) {
        chip_fixture f;
        f.w(0xBD, deep ? 0x80 : 0);
        f.tone(0, 686, 6, 0xA1); // AM on
        const auto out = f.native(int(CHIP_RATE));
        int lo = 99999, hi = 0;
        for (size_t w = 0; w + 400 <= out.size(); w += 400) {
            const int p = peak(out, w, w + 400);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        EXPECT_NEAR(db(double(hi) / lo), deep ? 4.8 : 1.0, 0.3) << deep;
    }
}

TEST(Opl2Lfo, VibratoDepthBit) {
    for (bool deep : {false, true}) {
        chip_fixture f;
        f.w(0xBD, deep ? 0x40 : 0);
        f.tone(0, 686, 7, 0x61); // vibrato on, 8.3 kHz
        const auto out = f.native(int(CHIP_RATE));
        // Frequency over windows of a tenth of the vibrato period.
        double lo = 1e9, hi = 0;
        for (size_t w = 0; w + 800 <= out.size(); w += 800) {
            std::vector<int16_t> part(out.begin() + w, out.begin() + w + 800);
            const double hz = frequency(part, CHIP_RATE);
            lo = std::min(lo, hz);
            hi = std::max(hi, hz);
        }
        const double cents = 1200 * std::log2(hi / lo) / 2;
        EXPECT_NEAR(cents, deep ? 14 : 7, 3) << deep;
    }
}

TEST(Opl2Connection, AdditiveSoundsTheModulatorFmDoesNot) {
    for (int connection : {0, 1}) {
        chip_fixture f;
        f.w(0x20, 0x21);
        f.w(0x60, 0xF0);
        f.w(0x40, 0);
        f.w(0x23, 0x21);
        f.w(0x63, 0xF0);
        f.w(0x43, 63 | 0); // carrier at its quietest level
        f.w(0xC0, connection);
        f.w(0xA0, 0x57);
        f.w(0xB0, 0x2D);
        const int p = peak(f.native(5000), 1000);
        if (connection)
            EXPECT_GT(p, 3500); // the modulator on its own
        else
            EXPECT_LT(p, 60); // only the carrier, 47 dB down
    }
}

TEST(Opl2Connection, FeedbackAddsHarmonics) {
    // A sine crosses zero twice per period; strong feedback bends the
    // modulator towards a sawtooth-like shape with a different spectrum.
    auto energy_of_difference = [](int fb) {
        chip_fixture f;
        f.w(0x20, 0x21);
        f.w(0x60, 0xF0);
        f.w(0xC0, fb << 1 | 1);
        f.w(0x43, 63);
        f.w(0xA0, 0x57);
        f.w(0xB0, 0x2D);
        const auto out = f.native(5000);
        double e = 0;
        for (size_t i = 1001; i < out.size(); ++i) e += std::abs(out[i] - out[i - 1]);
        return e;
    };
    EXPECT_GT(energy_of_difference(7), 1.3 * energy_of_difference(0));
}

TEST(Opl2Rhythm, BassDrumNeedsRhythmMode) {
    for (int bd : {0x10, 0x30, 0x20}) {
        chip_fixture f;
        f.w(0x30, 0x01);
        f.w(0x70, 0xF0);
        f.w(0x33, 0x21);
        f.w(0x73, 0xF0);
        f.w(0xC6, 0);
        f.w(0xA6, 0x57);
        f.w(0xB6, 0x0D); // channel key off
        f.w(0xBD, bd);
        const int p = peak(f.native(5000), 1000);
        if (bd == 0x30)
            EXPECT_GT(p, 4000) << "bass drum sounds at double level";
        else
            EXPECT_EQ(p, 0) << std::hex << bd;
    }
}

TEST(Opl2Rhythm, EachPercussionBitKeysItsOperator) {
    struct c {
        int bit, op, reg_offset;
    };
    for (const c &t :
         {c{0x01, 14, 0x11}, c{0x02, 17, 0x15}, c{0x04, 16, 0x12}, c{0x08, 15, 0x14}}) {
        chip_fixture f;
        f.w(0x60 + t.reg_offset, 0xF0);
        f.w(0x80 + t.reg_offset, 0x00);
        f.w(0x20 + t.reg_offset, 0x21);
        f.w(0xA7, 0x57);
        f.w(0xB7, 0x09);
        f.w(0xA8, 0x00);
        f.w(0xB8, 0x0A);
        f.w(0xBD, 0x20 | t.bit);
        EXPECT_EQ(f.chip->op[t.op].key, 2);
        EXPECT_GT(peak(f.native(3000), 500), 1000) << t.bit;
        f.w(0xBD, 0x20);
        EXPECT_EQ(f.chip->op[t.op].phase_of_envelope, EG_RELEASE);
    }
}

TEST(Opl2Output, SumSaturatesAtSixteenBits) {
    chip_fixture f;
    for (int c = 0; c < 9; ++c) {
        static constexpr int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
        f.w(0x20 + mod[c], 0x21);
        f.w(0x60 + mod[c], 0xF0);
        f.w(0x23 + mod[c], 0x21);
        f.w(0x63 + mod[c], 0xF0);
        f.w(0xC0 + c, 1);
        f.w(0xA0 + c, 0x57);
        f.w(0xB0 + c, 0x2D);
    }
    const auto out = f.native(2000);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
    // a clipped sine stays on the clipping level, it never wraps around
    for (size_t i = 1; i < out.size(); ++i) ASSERT_LT(std::abs(out[i] - out[i - 1]), 20000);
}

TEST(Opl2Registers, OffsetsMapToOperatorsOfTheNineChannels) {
    const int expected[22] = {0, 2, 4,  1,  3,  5,  -1, -1, 6,  8,  10,
                              7, 9, 11, -1, -1, 12, 14, 16, 13, 15, 17};
    for (int off = 0; off < 22; ++off)
        EXPECT_EQ(opl2_operator_of_offset(off), expected[off]) << off;
    EXPECT_EQ(opl2_operator_of_offset(0x16), -1);
    EXPECT_EQ(opl2_operator_of_offset(-1), -1);
}

TEST(Opl2Registers, ResetSilencesAndInitRefusesBadRates) {
    chip_fixture f;
    f.tone(0, 343, 4);
    EXPECT_GT(peak(f.native(2000)), 1000);
    opl2_reset(*f.chip);
    EXPECT_EQ(peak(f.native(2000)), 0);
    opl2_chip other;
    EXPECT_EQ(opl2_init(other, 0), -1);
    EXPECT_EQ(opl2_init(other, -44100), -1);
}

} // namespace

namespace {

// A small fixed generator, so the register sequences are the same each run.
struct lcg {
    uint32_t state = 12345;
    int next(int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    }
};

// Random patches on all nine channels (feedback or not, vibrato and tremolo
// bits, all rates and both envelope types), rhythm mode now and then, keys
// pressed and released.
void random_writes(opl2_chip &a, opl2_chip &b, lcg &r) {
    for (int k = 0; k < 24; ++k) {
        int reg = 0;
        switch (r.next(6)) {
        case 0: reg = 0x20 + r.next(0x16); break;
        case 1: reg = 0x40 + r.next(0x16); break;
        case 2: reg = 0x60 + r.next(0x16); break;
        case 3: reg = 0x80 + r.next(0x16); break;
        case 4: reg = 0xA0 + r.next(9) + 0x10 * r.next(3); break; // A0, B0, C0
        default: reg = r.next(4) ? 0xE0 + r.next(0x16) : 0xBD; break;
        }
        const int value = r.next(256);
        opl2_write(a, reg, value);
        opl2_write(b, reg, value);
    }
}

// Two chips fed the same register writes: one skipped, one generated.
struct chip_pair {
    std::unique_ptr<opl2_chip> a = std::make_unique<opl2_chip>();
    std::unique_ptr<opl2_chip> b = std::make_unique<opl2_chip>();
    chip_pair() {
        opl2_init(*a, 44100);
        opl2_init(*b, 44100);
    }
    void write(int reg, int value) {
        opl2_write(*a, reg, value);
        opl2_write(*b, reg, value);
    }
    bool same() const { return std::memcmp(a.get(), b.get(), sizeof(opl2_chip)) == 0; }
};

} // namespace

// Skipping runs the chip to exactly the state (every field of it) that
// generating the same samples one by one gives.
TEST(Opl2Skip, LeavesTheStateSampleBySampleGenerationLeaves) {
    chip_pair pair;
    auto &a = pair.a, &b = pair.b;
    pair.write(0x01, 0x20);
    lcg r;
    for (int round = 0; round < 400; ++round) {
        random_writes(*a, *b, r);
        const int samples = r.next(4) == 0 ? r.next(4) : r.next(20000);
        opl2_skip(*a, samples);
        for (int i = 0; i < samples; ++i) {
            b->previous = b->current;
            b->current = opl2_generate(*b);
        }
        ASSERT_TRUE(pair.same()) << "round " << round;
    }
    // And over output frames: the state rendering leaves.
    std::vector<int16_t> out(3000);
    for (int round = 0; round < 50; ++round) {
        random_writes(*a, *b, r);
        const int frames = r.next(3000);
        opl2_advance(*a, frames);
        opl2_render(*b, out.data(), frames);
        ASSERT_TRUE(pair.same()) << "round " << round;
    }
}

namespace {

// Skips `samples` on `a` and generates them one by one on `b`.
void skip_and_generate(opl2_chip &a, opl2_chip &b, int samples) {
    opl2_skip(a, samples);
    for (int i = 0; i < samples; ++i) {
        b.previous = b.current;
        b.current = opl2_generate(b);
    }
}

} // namespace

// Long skips across every envelope stage (slow and fast attacks, decay,
// sustain, release to silence), with the feedback strengths a skip bounds
// and those it works out sample by sample, the tremolo, the vibrato, the
// pulse-sine wave and the rhythm section with its noise: the same state as
// generating every sample.
TEST(Opl2Skip, LongSkipsAcrossEnvelopeStagesLeaveTheGeneratedState) {
    struct patch {
        int attack, decay, sustain, release, feedback, wave;
        bool tremolo, vibrato, rhythm;
    };
    for (const patch &p :
         {patch{1, 3, 2, 4, 3, 0, false, false, false}, patch{2, 5, 6, 6, 7, 1, true, false, false},
          patch{5, 2, 4, 3, 1, 3, true, false, false}, patch{9, 7, 1, 8, 5, 2, false, true, true},
          patch{15, 12, 3, 12, 2, 0, true, true, true},
          patch{4, 0, 0, 2, 6, 3, false, false, true}}) {
        chip_pair pair;
        auto &a = pair.a, &b = pair.b;
        auto w = [&](int reg, int value) { pair.write(reg, value); };
        w(0x01, 0x20);
        w(0xBD, p.rhythm ? 0xFF : 0xC0);
        static constexpr int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
        for (int c = 0; c < 9; ++c) {
            for (int op : {mod[c], mod[c] + 3}) {
                w(0x20 + op, (p.tremolo ? 0x80 : 0) | (p.vibrato ? 0x40 : 0) | 0x20 | (1 + c % 3));
                w(0x40 + op, op == mod[c] ? 4 * c : 0);
                w(0x60 + op, p.attack << 4 | p.decay);
                w(0x80 + op, p.sustain << 4 | p.release);
                w(0xE0 + op, (p.wave + c) & 3);
            }
            w(0xC0 + c, p.feedback << 1);
            w(0xA0 + c, (300 + 41 * c) & 0xFF);
            w(0xB0 + c, 0x20 | (c % 8) << 2 | (300 + 41 * c) >> 8);
        }
        int step = 0;
        for (int samples : {120000, 5, 40000, 700, 0, 30000, 150000}) {
            if (samples == 0) { // key off, drums too
                for (int c = 0; c < 9; ++c) w(0xB0 + c, a->regs[0xB0 + c] & ~0x20);
                w(0xBD, p.rhythm ? 0xE0 : 0xC0);
                continue;
            }
            skip_and_generate(*a, *b, samples);
            ASSERT_TRUE(pair.same())
                << "attack " << p.attack << " feedback " << p.feedback << " step " << step;
            ++step;
        }
    }
}

// An attack of rate 0 does not move, except from full level, where its
// first step ends it: a note keyed again at full level after its attack
// rate went to 0 goes on to its decay. Skipped and generated alike, with and
// without feedback.
TEST(Opl2Skip, RateZeroAttackAtFullLevelEndsAtOnce) {
    for (int feedback : {0, 1, 6}) {
        chip_pair pair;
        auto &a = pair.a, &b = pair.b;
        auto w = [&](int reg, int value) { pair.write(reg, value); };
        for (int op : {0x00, 0x03}) {
            w(0x20 + op, 0x21); // sustained
            w(0x60 + op, 0xF6); // instant attack, decay rate 6
            w(0x80 + op, 0x65); // sustain level 18 dB
        }
        w(0xC0, feedback << 1);
        w(0xA0, 0x57);
        w(0xB0, 0x31); // full level at once
        ASSERT_EQ(a->op[1].envelope, 0);
        w(0x60, 0x06); // attack rate 0 on both operators
        w(0x63, 0x06);
        w(0xB0, 0x11); // key off and on again before a sample
        w(0xB0, 0x31);
        ASSERT_EQ(a->op[1].phase_of_envelope, EG_ATTACK);
        skip_and_generate(*a, *b, 20000);
        EXPECT_NE(a->op[1].phase_of_envelope, EG_ATTACK) << feedback;
        ASSERT_TRUE(pair.same()) << feedback;
    }
}
