// SPDX-License-Identifier: MIT
// Pitch conversions at their edges: both period systems, bends, final
// periods, limits and rate to note, including the inputs that must silence a
// voice instead of reaching undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player/pitch.h"
#include "player_fixture.h"

TEST(Pitch, PeriodOfNote) {
    struct {
        double n;
        bool linear;
        double period;
    } cases[] = {
        {48, false, 856.0}, {60, false, 428.0}, {0, false, 13696.0},
        {48, true, 3072.0}, {0, true, 3840.0},  {240, true, 0.0},
    };
    for (auto &c : cases) EXPECT_DOUBLE_EQ(period_of_note(c.n, c.linear), c.period) << c.n;
}

TEST(Pitch, BendOfPeriod) {
    int bend = -1;
    ASSERT_TRUE(bend_of_period(48, false, period_of_note(48, false), 0, &bend));
    EXPECT_EQ(bend, 0);
    ASSERT_TRUE(bend_of_period(48, false, period_of_note(48, false) / 2, 0, &bend));
    EXPECT_EQ(bend, 1536 * 100);
    // The factor scales the note's own period.
    ASSERT_TRUE(bend_of_period(48, false, 2 * period_of_note(48, false), 2.0, &bend));
    EXPECT_EQ(bend, 0);
    // Note 0 has no bend whatever the period.
    ASSERT_TRUE(bend_of_period(0, false, -5, 0, &bend));
    EXPECT_EQ(bend, 0);
    // Linear: 16 units per semitone, 800 bend units per unit.
    ASSERT_TRUE(bend_of_period(48, true, 3072 - 16, 0, &bend));
    EXPECT_EQ(bend, 12800);
    ASSERT_TRUE(bend_of_period(48, true, 3072 + 0.5, 0, &bend));
    EXPECT_EQ(bend, -400);
}

TEST(Pitch, BendOfPeriodRefusesPitchlessPeriods) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    double bad[] = {0.0, -1.0, -0.0, nan, inf, -inf};
    for (double p : bad) {
        int bend = 7;
        EXPECT_FALSE(bend_of_period(48, false, p, 0, &bend)) << p;
    }
    int bend = 0;
    EXPECT_FALSE(bend_of_period(48, true, 1e12, 0, &bend));
    EXPECT_FALSE(bend_of_period(48, true, nan, 0, &bend));
}

TEST(Pitch, FinalPeriod) {
    int p = 0;
    ASSERT_TRUE(final_period(48, 0, &p));
    EXPECT_EQ(p, static_cast<int>(56098816.0 / std::exp2(4.0)));
    ASSERT_TRUE(final_period(36, 12 * 12800, &p));
    EXPECT_EQ(p, 56098816 / 16);
    ASSERT_TRUE(final_period(0, 0, &p));
    EXPECT_EQ(p, 56098816);
    // Far below note 0 the period no longer fits an int.
    EXPECT_FALSE(final_period(0, -200 * 12800, &p));
    EXPECT_FALSE(final_period(-2000000000, 0, &p));
}

TEST(Pitch, RateToNote) {
    struct {
        int rate, note, finetune;
    } cases[] = {
        {0, 0, 0}, {-5, 0, 0}, {8363, 0, 0}, {16726, 12, 0}, {4000, -12, -98},
    };
    for (auto &c : cases) {
        int n = 99, f = 99;
        rate_to_note(c.rate, &n, &f);
        EXPECT_EQ(n, c.note) << c.rate;
        EXPECT_EQ(f, c.finetune) << c.rate;
    }
    int n = 0, f = 0;
    rate_to_note(8363 * 2 + 50, &n, &f); // a little above an octave
    EXPECT_EQ(n, 12);
    EXPECT_GT(f, 0);
}

TEST(Pitch, PeriodLimits) {
    loaded_module m{};
    channel_state ch{};
    struct {
        quirk_flags q;
        double in, out;
    } cases[] = {
        {QF_LINEAR_PERIODS, 8000, 7680},
        {QF_LINEAR_PERIODS, -3, 0},
        {QF_AMIGA_PERIOD_LIMITS, 1000, 856.0},
        {QF_AMIGA_PERIOD_LIMITS, 100, 13696.0 / std::exp2(83.0 / 12)},
        {0, -50, -50},
        {0, 1e6, 1e6},
        {0, std::numeric_limits<double>::infinity(), 0},
    };
    for (auto &c : cases) {
        m.quirks = c.q;
        ch.period = c.in;
        limit_period(m, ch);
        EXPECT_DOUBLE_EQ(ch.period, c.out) << c.in;
    }
    EXPECT_NEAR(13696.0 / std::exp2(83.0 / 12), 113.363, 0.001);
}

TEST(Pitch, RealToInt) {
    int v = 5;
    EXPECT_TRUE(real_to_int(-2.9, &v));
    EXPECT_EQ(v, -2);
    EXPECT_TRUE(real_to_int(2147483647.5, &v));
    EXPECT_EQ(v, 2147483647);
    EXPECT_FALSE(real_to_int(2147483648.0, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(real_to_int(-2147483649.0, &v));
    EXPECT_FALSE(real_to_int(std::numeric_limits<double>::quiet_NaN(), &v));
}

TEST(Pitch, TrackerPeriodTables) {
    struct {
        int note, finetune;
        double protracker;
    } pt[] = {
        {48, 0, 856},  {83, 0, 113},  {61, -1, 407}, {72, 7, 204},   {73, -1, 203}, {65, -8, 340},
        {48, -8, 907}, {36, 0, 1712}, {95, 0, 56.5}, {84, 3, 104.5}, {483, 0, 0},
    };
    for (auto &c : pt)
        EXPECT_DOUBLE_EQ(protracker_period(c.note, c.finetune), c.protracker)
            << c.note << " " << c.finetune;
    // FastTracker II: periods / 4; odd 1/16 steps are the truncated mean of
    // their neighbours, finetunes are taken in 1/16 semitone rounded down.
    struct {
        int note, finetune;
        double ft2;
    } ft2[] = {
        {60, 0, 1712 / 4.0},    {60, -128, 1814 / 4.0}, {60, -120, 1807 / 4.0},
        {60, -113, 1807 / 4.0}, {60, 127, 1622 / 4.0},  {72, 0, 856 / 4.0},
        {59, 0, 1814 / 4.0},    {12, 0, 27392 / 4.0},   {0, 0, 54784 / 4.0},
        {120, 0, 53 / 4.0},     {-500, 0, 0},
    };
    for (auto &c : ft2)
        EXPECT_DOUBLE_EQ(ft2_amiga_period(c.note, c.finetune), c.ft2)
            << c.note << " " << c.finetune;
}

TEST(Pitch, Ft2ArpeggioKeepsTheFinetune) {
    // Finetune -120/128: the arpeggio's upper octave keeps it (bend in
    // 1/100 semitone after the final shift by 7: 1200 - 93.75).
    for (quirk_flags linear : {QF_LINEAR_PERIODS, quirk_flags{0}}) {
        player_fixture f(READ_EVENT_FT2, QF_FT2_RULES | linear);
        f.sub(0).finetune = -120;
        f.row({ev(49, 1, 0, 0, 0xC0)});
        const int base = f.ch().final_bend;
        EXPECT_NEAR(base, -12000 >> 7, 1) << linear;
        f.tick();
        EXPECT_NEAR(f.ch().final_bend, (12 * 12800 - 12000) >> 7, 1) << linear;
    }
}
