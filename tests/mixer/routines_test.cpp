// SPDX-License-Identifier: MIT
// The mixing routines: interpolation golden values, the spline table, the
// fade-in ramp, gains and the resonant filter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/model.h"
#include "mixer/routines.h"

namespace {

int index_of(bool wide, bool stereo, bool filter) {
    return (wide ? VOICE_16BIT : 0) | (stereo ? VOICE_STEREO : 0) | (filter ? VOICE_FILTER : 0);
}

// Frames x[-1], x[0], x[1], x[2] followed by padding, as raw sample memory.
struct frames4 {
    std::vector<int16_t> wide;
    std::vector<int8_t> narrow;
    frames4(std::initializer_list<int> x) {
        for (int v : x) {
            wide.push_back(static_cast<int16_t>(v));
            narrow.push_back(static_cast<int8_t>(v));
        }
        wide.resize(wide.size() + 8, wide.back());
        narrow.resize(narrow.size() + 8, narrow.back());
    }
    void *data(bool w) { return w ? static_cast<void *>(wide.data() + 1) : narrow.data() + 1; }
};

// The value a mono routine adds for one frame at gain 1.
int32_t one_frame(int interp, bool wide, frames4 &x, int fraction) {
    virtual_voice v{};
    v.data = x.data(wide);
    v.fraction = fraction;
    int32_t out = 0;
    routine_table(interp)[index_of(wide, false, false)](v, &out, 1, wide ? 256 : 1, 0, 0x10000);
    return out;
}

struct golden {
    bool wide;
    std::initializer_list<int> x; // x[-1..2]
    int fraction;
    int nearest, linear, spline;
};

TEST(MixRoutines, InterpolationGoldenTable) {
    const golden cases[] = {
        // fraction 0: every interpolation returns x[0]
        {false, {-128, -128, 127, 127}, 0, -128, -128, -128},
        {false, {100, -50, 60, -128}, 0, -50, -50, -50},
        {true, {12345, -23456, 30000, -32768}, 0, -23456, -23456, -23456},
        // fraction 0x8000: linear is the midpoint rounded toward minus infinity
        {false, {-128, -128, 127, 127}, 0x8000, -128, -1, -1},
        {false, {100, -50, 60, -128}, 0x8000, -50, 5, 7},
        {false, {-1, 0, 1, 2}, 0x8000, 0, 0, 0},
        {true, {-32768, -32768, 32767, 32767}, 0x8000, -32768, -1, -1},
        {true, {12345, -23456, 30000, -32768}, 0x8000, -23456, 3272, 4957},
        // other fractions
        {false, {-128, -128, 127, 127}, 0x4000, -128, -65, -77},
        {false, {100, -50, 60, -128}, 0xFFFF, -50, 59, 60},
        {true, {-32768, -32768, 32767, 32767}, 0x4000, -32768, -16385, -19457},
        {true, {-32768, -32768, 32767, 32767}, 0xFFFF, -32768, 32765, 32735},
        {true, {12345, -23456, 30000, -32768}, 0xFFFF, -23456, 29998, 30004},
        // full scale constant signals stay exact
        {false, {127, 127, 127, 127}, 0x4000, 127, 127, 127},
        {true, {32767, 32767, 32767, 32767}, 0x8000, 32767, 32767, 32767},
        {true, {-32768, -32768, -32768, -32768}, 0x1234, -32768, -32768, -32768},
    };
    for (const golden &c : cases) {
        frames4 x(c.x);
        SCOPED_TRACE(testing::Message()
                     << "wide " << c.wide << " fraction " << c.fraction << " x0 " << *c.x.begin());
        EXPECT_EQ(one_frame(INTERP_NEAREST, c.wide, x, c.fraction), c.nearest);
        EXPECT_EQ(one_frame(INTERP_LINEAR, c.wide, x, c.fraction), c.linear);
        EXPECT_EQ(one_frame(INTERP_SPLINE, c.wide, x, c.fraction), c.spline);
    }
}

TEST(MixRoutines, SplineTableInvariants) {
    const auto &t = spline_table.e;
    EXPECT_EQ(t[0].w[0], 0);
    EXPECT_EQ(t[0].w[1], 16384);
    EXPECT_EQ(t[0].w[2], 0);
    EXPECT_EQ(t[0].w[3], 0);
    EXPECT_EQ(t[512].w[0], -1024);
    EXPECT_EQ(t[512].w[1], 9216);
    EXPECT_EQ(t[512].w[2], 9216);
    EXPECT_EQ(t[512].w[3], -1024);
    for (int i = 0; i < SPLINE_ENTRIES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].w[0] + t[i].w[1] + t[i].w[2] + t[i].w[3], 16384);
        // Within one of the Catmull-Rom weights; the outer weights never
        // take the rounding correction.
        const double u = i / 1024.0;
        const double exact[4] = {(-u * u * u + 2 * u * u - u) / 2,
                                 (3 * u * u * u - 5 * u * u + 2) / 2,
                                 (-3 * u * u * u + 4 * u * u + u) / 2, (u * u * u - u * u) / 2};
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[i].w[k], exact[k] * 16384, 1.5);
        EXPECT_EQ(t[i].w[0], std::lround(exact[0] * 16384));
        EXPECT_EQ(t[i].w[3], std::lround(exact[3] * 16384));
        // The curve is symmetric: entry 1024 - i is entry i reversed.
        if (i > 0) {
            const auto &m = t[SPLINE_ENTRIES - i];
            EXPECT_EQ(m.w[0], t[i].w[3]);
            EXPECT_EQ(m.w[1], t[i].w[2]);
            EXPECT_EQ(m.w[2], t[i].w[1]);
            EXPECT_EQ(m.w[3], t[i].w[0]);
        }
    }
}

TEST(MixRoutines, TableLayout) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(nearest_routines[i + 4], nearest_routines[i]);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(linear_routines[i], linear_routines[j]);
            EXPECT_NE(spline_routines[i], spline_routines[j]);
        }
    EXPECT_EQ(routine_table(INTERP_NEAREST), nearest_routines);
    EXPECT_EQ(routine_table(INTERP_LINEAR), linear_routines);
    EXPECT_EQ(routine_table(INTERP_SPLINE), spline_routines);
    EXPECT_EQ(routine_table(7), linear_routines);
    EXPECT_EQ(routine_table(-1), linear_routines);
}

// A constant 8-bit signal of 100, mono, gain 3: the first 16 frames after a
// note start fade in with weights 0/16 .. 15/16 (linear and spline only).
TEST(MixRoutines, FadeInRamp) {
    std::vector<int8_t> data(64, 100);
    for (int interp : {INTERP_NEAREST, INTERP_LINEAR, INTERP_SPLINE}) {
        for (int split : {20, 7, 1}) {
            SCOPED_TRACE(testing::Message() << "interp " << interp << " first call " << split);
            virtual_voice v{};
            v.data = data.data() + 1;
            v.ramp_in = 16;
            std::vector<int32_t> out(20, 0);
            const mix_routine r = routine_table(interp)[0];
            r(v, out.data(), split, 3, 0, 0x10000);
            v.position = split;
            r(v, out.data() + split, 20 - split, 3, 0, 0x10000);
            for (int i = 0; i < 20; ++i) {
                const int expected = interp == INTERP_NEAREST || i >= 16 ? 300 : (i * 300) >> 4;
                EXPECT_EQ(out[i], expected) << "frame " << i;
            }
            EXPECT_EQ(v.ramp_in, interp == INTERP_NEAREST ? 16 : 0);
        }
    }
}

TEST(MixRoutines, StereoGainsAndWidth) {
    std::vector<int8_t> d8(16, -7);
    std::vector<int16_t> d16(16, -7 * 256 - 3);
    for (int interp : {INTERP_NEAREST, INTERP_LINEAR, INTERP_SPLINE}) {
        virtual_voice v{};
        int32_t out[4] = {1, 2, 3, 4};
        v.data = d8.data() + 1;
        routine_table(interp)[index_of(false, true, false)](v, out, 2, 1000, -300, 0x8000);
        EXPECT_EQ(out[0], 1 + 2100); // left first
        EXPECT_EQ(out[1], 2 - 7000);
        EXPECT_EQ(out[3], 4 - 7000);
        // 16-bit frames use the gains shifted right by 8 (arithmetic).
        int32_t o16[2] = {0, 0};
        v.data = d16.data() + 1;
        routine_table(interp)[index_of(true, true, false)](v, o16, 1, 1000, -300, 0x8000);
        EXPECT_EQ(o16[0], (-7 * 256 - 3) * (-300 >> 8));
        EXPECT_EQ(o16[1], (-7 * 256 - 3) * (1000 >> 8));
    }
}

// Stepping: position and fraction advance by the step per frame and the
// routine reads from there (a ramp of values shows which frame was read).
TEST(MixRoutines, SteppingReadsTheRightFrames) {
    std::vector<int16_t> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[i] = static_cast<int16_t>(i * 100);
    virtual_voice v{};
    v.data = ramp.data() + 1;
    v.position = 3;
    v.fraction = 0xC000;
    int32_t out[10] = {};
    nearest_routines[VOICE_16BIT](v, out, 10, 256, 0, 0x1A000); // step 1.625
    for (int i = 0; i < 10; ++i) {
        const int64_t pos = (3LL << 16) + 0xC000 + int64_t(i) * 0x1A000;
        EXPECT_EQ(out[i], ramp[1 + (pos >> 16)]) << i;
    }
}

TEST(MixFilter, CoefficientExamples) {
    const filter_coeffs open = filter_coefficients(44100, 254, 0);
    EXPECT_EQ(open.a0, 15434);
    EXPECT_EQ(open.b0, 79061);
    EXPECT_EQ(open.b1, -28960);
    const filter_coeffs mid = filter_coefficients(44100, 127, 0);
    EXPECT_EQ(mid.a0, 788);
    EXPECT_EQ(mid.b0, 122730);
    EXPECT_EQ(mid.b1, -57983);
}

TEST(MixFilter, TablesAndClamping) {
    const filter_tables &t = filter_table();
    EXPECT_FLOAT_EQ(t.damping[0], 1.0f);
    EXPECT_NEAR(t.damping[127], 0.0908, 0.0001);
    EXPECT_NEAR(t.frequency[0], 130.81, 0.01);
    EXPECT_NEAR(t.frequency[255], 5198.4, 0.1);
    auto same = [](filter_coeffs a, filter_coeffs b) {
        return a.a0 == b.a0 && a.b0 == b.b0 && a.b1 == b.b1;
    };
    EXPECT_TRUE(same(filter_coefficients(44100, 300, 0), filter_coefficients(44100, 255, 0)));
    EXPECT_TRUE(same(filter_coefficients(44100, -5, -9), filter_coefficients(44100, 0, 0)));
    EXPECT_TRUE(same(filter_coefficients(22050, 100, 999), filter_coefficients(22050, 100, 255)));
    // Unity gain at DC up to the truncation: exactly without resonance,
    // within the float rounding of the large resonant coefficients otherwise.
    for (int rate : {4000, 8000, 22050, 44100, 49170})
        for (int cutoff = 0; cutoff < 256; ++cutoff)
            for (int res : {0, 1, 2, 17, 100, 200, 254, 255}) {
                const filter_coeffs c = filter_coefficients(rate, cutoff, res);
                const int sum = c.a0 + c.b0 + c.b1;
                if (res < 2)
                    EXPECT_TRUE(sum == 65535 || sum == 65536)
                        << rate << " " << cutoff << " " << sum;
                else
                    EXPECT_TRUE(sum >= 65534 && sum <= 65537)
                        << rate << " " << cutoff << " " << res;
            }
}

// The filtered routines run y = (a0 x + b0 y1 + b1 y2) >> 16 per side on the
// gain-scaled value, keep the last two outputs and fade in the output.
TEST(MixFilter, FilteredRoutineRecurrence) {
    std::mt19937 rng(7);
    std::vector<int16_t> data(80);
    for (auto &d : data) d = static_cast<int16_t>(rng() % 65536 - 32768);
    const filter_coeffs c = filter_coefficients(44100, 60, 200);
    for (bool stereo : {false, true}) {
        virtual_voice v{};
        v.data = data.data() + 1;
        v.filter_a0 = c.a0;
        v.filter_b0 = c.b0;
        v.filter_b1 = c.b1;
        v.filter_left_1 = 1000;
        v.filter_right_1 = -2000;
        v.filter_right_2 = 300;
        v.ramp_in = 16;
        std::vector<int32_t> out(stereo ? 80 : 40, 0);
        linear_routines[index_of(true, stereo, true)](v, out.data(), 40, 700, 300, 0x10000);
        int64_t yl1 = 1000, yl2 = 0, yr1 = -2000, yr2 = 300;
        for (int i = 0; i < 40; ++i) {
            const int64_t s = data[1 + i];
            auto step = [&](int64_t g, int64_t &y1, int64_t &y2) {
                const int32_t y =
                    static_cast<int32_t>((c.a0 * (s * g) + c.b0 * y1 + c.b1 * y2) >> 16);
                y2 = y1;
                y1 = y;
                return i < 16 ? (y * (i)) >> 4 : int64_t(y);
            };
            if (stereo) {
                ASSERT_EQ(out[2 * i], step(300 >> 8, yl1, yl2)) << i;
                ASSERT_EQ(out[2 * i + 1], step(700 >> 8, yr1, yr2)) << i;
            } else {
                ASSERT_EQ(out[i], step(700 >> 8, yr1, yr2)) << i;
            }
        }
        EXPECT_EQ(v.filter_right_1, yr1);
        EXPECT_EQ(v.filter_right_2, yr2);
        if (stereo) {
            EXPECT_EQ(v.filter_left_1, yl1);
            EXPECT_EQ(v.filter_left_2, yl2);
        } else {
            EXPECT_EQ(v.filter_left_1, 1000); // mono uses the right history only
        }
    }
}

} // namespace

namespace {

// The SIMD routines equal the scalar ones on random input: data, positions,
// steps (up to the largest), gains (including ones that overflow and wrap),
// fade-in states and lengths, and for the filtered routines coefficients
// (real ones and arbitrary, unstable ones) and histories.
TEST(MixRoutines, SimdEqualsScalar) {
    if (!simd_routine(INTERP_LINEAR, 0)) GTEST_SKIP() << "no SIMD routines on this processor";
    std::mt19937 rng(12345);
    constexpr int LEN = 1 << 16;
    std::vector<int16_t> wide(LEN + 64);
    std::vector<int8_t> narrow(LEN + 64);
    for (auto &w : wide) w = static_cast<int16_t>(rng());
    for (auto &n : narrow) n = static_cast<int8_t>(rng());
    // full-scale runs make the spline overshoot
    for (int i = 100; i < 200; ++i) wide[i] = i % 2 ? 32767 : -32768;
    for (int i = 100; i < 200; ++i) narrow[i] = i % 2 ? 127 : -128;
    for (int round = 0; round < 3000; ++round) {
        const int interp = round % 3; // nearest, linear, spline
        const int index = static_cast<int>(rng() % 8);
        const mix_routine simd = simd_routine(interp, index);
        const mix_routine scalar = scalar_routine(interp, index);
        ASSERT_NE(simd, nullptr);
        ASSERT_NE(simd, scalar);
        int step;
        switch (rng() % 4) {
        case 0: step = static_cast<int>(rng() % 0x20000) + 1; break;
        case 1: step = static_cast<int>(rng() % 0x400000) + 1; break;
        case 2: step = 0x10000; break;
        default: step = static_cast<int>(rng() % 0x1000) + 1; break;
        }
        const int n = static_cast<int>(rng() % 700);
        virtual_voice v{};
        v.data = index & VOICE_16BIT ? static_cast<void *>(wide.data() + 8)
                                     : static_cast<void *>(narrow.data() + 8);
        v.fraction = static_cast<int>(rng() & 0xFFFF);
        const int64_t room = LEN - 16 - (int64_t(n) * step + v.fraction) / 65536;
        if (room <= 0) continue;
        // Runs from the sample start too, where the spline reads the frame before it.
        v.position = rng() % 8 == 0 ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % room);
        v.ramp_in = rng() % 3 == 0 ? static_cast<int>(rng() % 17) : 0;
        if (index & VOICE_FILTER) {
            filter_coeffs c = filter_coefficients(44100, int(rng() % 256), int(rng() % 256));
            if (rng() % 4 == 0) c = {int(rng()), int(rng()), int(rng())};
            v.filter_a0 = c.a0;
            v.filter_b0 = c.b0;
            v.filter_b1 = c.b1;
            v.filter_left_1 = static_cast<int32_t>(rng());
            v.filter_left_2 = static_cast<int32_t>(rng());
            v.filter_right_1 = static_cast<int32_t>(rng());
            v.filter_right_2 = static_cast<int32_t>(rng());
        }
        const bool huge = rng() % 5 == 0;
        const int rg = huge ? static_cast<int>(rng()) : static_cast<int>(rng() % 262145) - 131072;
        const int lg = huge ? static_cast<int>(rng()) : static_cast<int>(rng() % 262145) - 131072;
        std::vector<int32_t> a(2 * 700 + 8), b;
        for (auto &e : a) e = static_cast<int32_t>(rng());
        b = a;
        virtual_voice va = v, vb = v;
        scalar(va, a.data(), n, rg, lg, step);
        simd(vb, b.data(), n, rg, lg, step);
        ASSERT_EQ(a, b) << "round " << round << " interp " << interp << " index " << index << " n "
                        << n << " step " << step;
        ASSERT_EQ(va.ramp_in, vb.ramp_in);
        ASSERT_EQ(va.filter_left_1, vb.filter_left_1) << "round " << round;
        ASSERT_EQ(va.filter_left_2, vb.filter_left_2) << "round " << round;
        ASSERT_EQ(va.filter_right_1, vb.filter_right_1) << "round " << round;
        ASSERT_EQ(va.filter_right_2, vb.filter_right_2) << "round " << round;
    }
}

} // namespace

namespace {

// The SIMD routines' fast paths switch on the step (the frames of a pass
// must fit a 16-byte window), keep positions in 32-bit lanes and move their
// windows back near the last frame a run reads: steps on both sides of each
// switch, positions past frame 65536 (where the lanes' positions wrap), and
// sample data that ends exactly at the last frame read, so that a read
// beyond it shows under the address sanitizer.
TEST(MixRoutines, SimdEqualsScalarAtWindowEdges) {
    if (!simd_routine(INTERP_LINEAR, 0)) GTEST_SKIP() << "no SIMD routines on this processor";
    std::mt19937 rng(777);
    const int steps[] = {0x8000,  0x10000, 0x13333, 0x13334, 183500,  183501, 0x1FFFF,
                         0x20000, 0x20001, 305834,  305835,  0x40000, 0x40001};
    for (int interp : {INTERP_LINEAR, INTERP_SPLINE})
        for (int index = 0; index < 8; ++index)
            for (int step : steps)
                for (int round = 0; round < 12; ++round) {
                    const int n = 8 + static_cast<int>(rng() % 300);
                    // A block's frames span most at the top fraction.
                    const uint32_t fraction =
                        round % 2 ? rng() & 0xFFFF : 0xFFFF - uint32_t(rng() % 4);
                    const int64_t start = round % 4 < 2 ? 65536 - int64_t(rng() % 400) : 1;
                    const uint64_t pos = uint64_t(start) << 16 | fraction;
                    const int64_t last = int64_t((pos + uint64_t(n - 1) * uint32_t(step)) >> 16) +
                                         (interp == INTERP_SPLINE ? 2 : 1);
                    // Exactly the frames the run reads, from frame start - 1 on.
                    const bool wide = index & VOICE_16BIT;
                    const size_t count = size_t(last - start + 2);
                    std::vector<int16_t> w(count);
                    std::vector<int8_t> b(count);
                    for (size_t i = 0; i < count; ++i) {
                        w[i] = static_cast<int16_t>(rng());
                        b[i] = static_cast<int8_t>(rng());
                    }
                    // data points at frame 0, which lies before the vector.
                    const uintptr_t base =
                        wide ? reinterpret_cast<uintptr_t>(w.data() + 1) - uintptr_t(start) * 2
                             : reinterpret_cast<uintptr_t>(b.data() + 1) - uintptr_t(start);
                    virtual_voice v{};
                    v.data = reinterpret_cast<void *>(base);
                    v.position = static_cast<int>(start);
                    v.fraction = static_cast<int>(fraction);
                    if (index & VOICE_FILTER) {
                        const filter_coeffs c = filter_coefficients(44100, 90, 120);
                        v.filter_a0 = c.a0;
                        v.filter_b0 = c.b0;
                        v.filter_b1 = c.b1;
                    }
                    const int rg = static_cast<int>(rng() % 262145) - 131072;
                    const int lg = static_cast<int>(rng() % 262145) - 131072;
                    std::vector<int32_t> expect(2 * size_t(n)), got;
                    for (auto &e : expect) e = static_cast<int32_t>(rng());
                    got = expect;
                    virtual_voice va = v, vb = v;
                    scalar_routine(interp, index)(va, expect.data(), n, rg, lg, step);
                    simd_routine(interp, index)(vb, got.data(), n, rg, lg, step);
                    ASSERT_EQ(expect, got) << "interp " << interp << " index " << index << " step "
                                           << step << " n " << n << " start " << start;
                    ASSERT_EQ(va.filter_right_1, vb.filter_right_1);
                }
}

} // namespace
