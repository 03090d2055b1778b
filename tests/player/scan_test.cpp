// SPDX-License-Identifier: MIT
// The sequence scan on generated modules: sequences, durations, loop-back
// positions and per-order start settings, flow and timing effects, order
// markers, and hostile flow that must still end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "fixtures/module_builder.h"
#include "fixtures/quirk_sets.h"
#include "player/player.h"

namespace {

// Type bytes for a cell's fx_type. EXTENDED packs a sub-effect in the high digit of its parameter
// and an argument in the low one: 0x60 marks a loop start, 0x63 repeats three more times, 0xE2
// delays the pattern by 2.
constexpr uint8_t JUMP = 0x0B, BREAK = 0x0D, EXTENDED = 0x0E, SPEED_TEMPO = 0x0F;
// BREAK_HEX takes its row as a plain number where BREAK reads two decimal digits, so 0x10 means
// row 16 for one and row 10 for the other. TEMPO_SLIDE slides down with 0x05, up with 0x12, and
// sets the tempo outright with 200.
constexpr uint8_t TEMPO_SLIDE = 0x87, BREAK_HEX = 0x8E, SET_SPEED = 0xA3;
constexpr uint8_t GLOBAL_VOLUME = 0x10;

// Writes only the first effect column and leaves the rest of the cell alone. A second call on the
// same cell replaces the first effect, so tests that need two effects in one row put them on
// different channels.
void set_fx(test_module &t, int pat, int row, int ch, uint8_t type, uint8_t param) {
    note_event &e = t.cell(pat, row, ch);
    e.fx_type = type;
    e.fx_param = param;
}

// `patterns` patterns of `rows` rows, played in `orders`.
test_module module_of(int patterns, int rows, std::initializer_list<int> orders, int channels = 4) {
    test_module t(channels);
    for (int p = 0; p < patterns; p++) t.add_pattern(rows);
    // The orders are taken as given and may name patterns that were never added; some tests below
    // rely on that.
    t.set_orders(orders);
    return t;
}

int load_and_scan(test_module &t) {
    // The scan runs inside load(), so quirks, restart and initial speed must be set before this
    // call. A failed load is recorded but does not stop the test, because ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_EQ(t.load(), 0);
    return t.module().num_sequences;
}

// The reference points into the player state of t's context, so it must not be kept longer than t.
const sequence_end &end_of(test_module &t, int seq) {
    return t.get()->player.sequence_ends[seq];
}

TEST(Scan, StraightThroughSongLoopsToTheStart) {
    test_module t = module_of(2, 16, {0, 1, 0});
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(t.module().sequences[0].entry_order, 0);
    // 48 rows of 6 ticks at 20 ms (2500 / 125) make 5760 ms. One row at these defaults is 120 ms,
    // the unit used in most expectations below.
    EXPECT_EQ(t.module().sequences[0].duration, 48 * 6 * 20);
    EXPECT_EQ(end_of(t, 0).end_order, 0);
    EXPECT_EQ(end_of(t, 0).end_row, 0);
    EXPECT_EQ(end_of(t, 0).end_visits, 1);
    EXPECT_EQ(end_of(t, 0).duration, 48 * 6 * 20);
    // Orders 0 and 2 play the same pattern but have their own start times, 16 rows or 1920 ms
    // apart from one order to the next.
    const int starts[] = {0, 1920, 3840};
    for (int o = 0; o < 3; o++) {
        EXPECT_EQ(t.module().order_info[o].start_time, starts[o]) << o;
        EXPECT_EQ(t.module().order_info[o].speed, 6);
        EXPECT_EQ(t.module().order_info[o].tempo, 125);
        EXPECT_EQ(t.get()->player.order_sequence[o], 0);
    }
}

TEST(Scan, RestartOrderIsTheLoopBackPosition) {
    test_module t = module_of(3, 4, {0, 1, 2});
    t.mod().restart = 1;
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(end_of(t, 0).end_order, 1);
    EXPECT_EQ(end_of(t, 0).end_row, 0);
    // The duration covers the first pass from order 0, all 12 rows, and not just the 8 rows that
    // repeat from order 1.
    EXPECT_EQ(t.module().sequences[0].duration, 12 * 120);
}

TEST(Scan, UnreachedOrdersFormASecondSequence) {
    test_module t = module_of(4, 4, {0, 1, 2, 3});
    set_fx(t, 1, 3, 2, JUMP, 0); // order 1 jumps back to 0: 2 and 3 never play
    ASSERT_EQ(load_and_scan(t), 2);
    EXPECT_EQ(t.module().sequences[0].duration, 8 * 120);
    EXPECT_EQ(t.module().sequences[1].entry_order, 2);
    EXPECT_EQ(t.module().sequences[1].duration, 8 * 120);
    EXPECT_EQ(t.get()->player.order_sequence[1], 0);
    EXPECT_EQ(t.get()->player.order_sequence[3], 1);
    // Order 3 comes 4 rows after order 2, the entry of its sequence, hence 480 ms; the 960 ms of
    // sequence 0 are not added.
    EXPECT_EQ(t.module().order_info[3].start_time, 480) << "times count from the entry";
}

TEST(Scan, AtMostSixteenSequences) {
    test_module t(1);
    for (int p = 0; p < 20; p++) {
        t.add_pattern(1);
        set_fx(t, p, 0, 0, JUMP, static_cast<uint8_t>(p)); // every order loops on itself
        t.mod().orders[p] = static_cast<uint8_t>(p);
    }
    // The order list was filled directly, without set_orders, so its length has to be set by hand.
    t.mod().length = 20;
    ASSERT_EQ(load_and_scan(t), 16);
    for (int s = 0; s < 16; s++) EXPECT_EQ(t.module().sequences[s].entry_order, s);
    EXPECT_EQ(t.get()->player.order_sequence[15], 15);
    // Order 16 would need a seventeenth sequence; 255 marks an order that belongs to none.
    EXPECT_EQ(t.get()->player.order_sequence[16], 255);
}

TEST(Scan, BreakStartsTheNextPatternAtItsRow) {
    test_module t = module_of(2, 8, {0, 1});
    set_fx(t, 0, 2, 0, BREAK, 0x05); // decimal digits: row 5
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(t.module().order_info[1].start_row, 5);
    EXPECT_EQ(t.module().order_info[1].start_time, 3 * 120);
    // Rows 0 to 2 of the first pattern and rows 5 to 7 of the second are played.
    EXPECT_EQ(t.module().sequences[0].duration, (3 + 3) * 120);

    test_module hex = module_of(2, 32, {0, 1});
    set_fx(hex, 0, 0, 1, BREAK_HEX, 0x10); // row 16
    ASSERT_EQ(load_and_scan(hex), 1);
    EXPECT_EQ(hex.module().order_info[1].start_row, 16);
    // The break is in row 0, so one row is followed by rows 16 to 31.
    EXPECT_EQ(hex.module().sequences[0].duration, (1 + 16) * 120);
}

TEST(Scan, BreakPastThePatternStartsAtRowZero) {
    test_module t = module_of(2, 8, {0, 1});
    // The digits read as row 99, but the next pattern has only 8 rows. One row and then a whole
    // pattern are left, 9 rows in all.
    set_fx(t, 0, 0, 0, BREAK, 0x99);
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(t.module().order_info[1].start_row, 0);
    EXPECT_EQ(t.module().sequences[0].duration, 9 * 120);
}

TEST(Scan, PatternLoopCountsItsRowsAgain) {
    // Rows 0..3 looped 3 more times, then rows 4..7: 20 rows.
    test_module t = module_of(1, 8, {0});
    set_fx(t, 0, 0, 0, EXTENDED, 0x60);
    set_fx(t, 0, 3, 0, EXTENDED, 0x63);
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(t.module().sequences[0].duration, 20 * 120);
    EXPECT_EQ(end_of(t, 0).end_visits, 4) << "row 0 is passed four times";
}

TEST(Scan, SecondLoopInAPatternStartsByTheRules) {
    for (bool s3m : {false, true}) {
        test_module t = module_of(1, 8, {0});
        set_fx(t, 0, 0, 0, EXTENDED, 0x60);
        set_fx(t, 0, 3, 0, EXTENDED, 0x63);
        set_fx(t, 0, 5, 0, EXTENDED, 0x61);
        // Has to be set before the load, since the scan picks its loop rules from the quirks at
        // that point.
        if (s3m) t.module().quirks |= QF_S3M_PATTERN_LOOP;
        ASSERT_EQ(load_and_scan(t), 1);
        // Scream Tracker 3: the second loop starts after the first one's
        // end (rows 4, 5 twice). Otherwise it goes back to row 0, and the two
        // loops of the one channel restart each other for ever, until the
        // walk gives up after 512 rows without a flush.
        int rows = s3m ? 16 + 2 + 2 + 2 : 513;
        EXPECT_EQ(t.module().sequences[0].duration, rows * 120) << "s3m " << s3m;
    }
}

TEST(Scan, LoopOfTheWholeSongRowCountsVisits) {
    // The song loops back into a pattern loop: the end row is passed four
    // times in one pass, so the player counts a loop every fourth arrival.
    test_module t = module_of(1, 4, {0});
    // No cell marks a loop start, so the loop goes back to row 0. Rows 0 and 1 play four times, 8
    // rows, and rows 2 and 3 follow once.
    set_fx(t, 0, 1, 0, EXTENDED, 0x63); // loop rows 0..1
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(end_of(t, 0).end_order, 0);
    EXPECT_EQ(end_of(t, 0).end_row, 0);
    EXPECT_EQ(end_of(t, 0).end_visits, 4);
    EXPECT_EQ(t.module().sequences[0].duration, (8 + 2) * 120);
}

TEST(Scan, SpeedAndTempoChanges) {
    struct timing_case {
        const char *what;
        uint8_t type, param;
        int player_flags;
        int expected_ms; // 4 rows; the effect on row 2
    };
    // The effect already counts for its own row, so two rows keep 120 ms and two get the new
    // timing. Tempo 80 gives ticks of 31.25 ms: 12 of them are 375 ms, 615 ms in total. With the
    // vblank flag the same 0x50 is a speed of 80 ticks. Tempo 31 needs type 0xAB, because
    // SPEED_TEMPO takes so low a value as a speed; its 967.7 ms are cut to 967.
    const timing_case cases[] = {
        {"speed 3", SPEED_TEMPO, 0x03, 0, 2 * 120 + 2 * 60},
        {"tempo 80", SPEED_TEMPO, 0x50, 0, 2 * 120 + (2 * 6 * 2500) / 80},
        {"vblank: speed 80", SPEED_TEMPO, 0x50, QEL_PF_VBLANK, 2 * 120 + 2 * 80 * 20},
        {"set speed 2", SET_SPEED, 0x02, 0, 2 * 120 + 2 * 40},
        {"set tempo 250", 0xAB, 250, 0, 2 * 120 + 2 * 60},
        {"set tempo 31", 0xAB, 31, 0, 2 * 120 + (2 * 6 * 2500) / 31},
        {"set tempo 5 becomes the minimum 20", 0xAB, 5, 0, 2 * 120 + (2 * 6 * 2500) / 20},
        {"tempo 200 via 0x87", TEMPO_SLIDE, 200, 0, 2 * 120 + (2 * 6 * 2500) / 200},
    };
    for (const timing_case &c : cases) {
        test_module t = module_of(1, 4, {0});
        set_fx(t, 0, 2, 1, c.type, c.param);
        // Calls load() directly because load_and_scan has no way to pass the player flags.
        EXPECT_EQ(t.load(c.player_flags), 0);
        EXPECT_EQ(t.module().sequences[0].duration, c.expected_ms) << c.what;
    }
}

TEST(Scan, TempoSlideCountsEveryTick) {
    test_module t = module_of(1, 2, {0});
    set_fx(t, 0, 0, 0, TEMPO_SLIDE, 0x05);
    ASSERT_EQ(load_and_scan(t), 1);
    double row0 = 0;
    // The first tick still runs at 125 and the other five slide by 5 each, giving 125, 120, 115,
    // 110, 105 and 100. That is about 134.1 ms; row 1 then stays at 100 with six ticks of 25 ms,
    // and the sum of 284.1 is truncated to 284.
    for (int tempo = 125; tempo >= 100; tempo -= 5) row0 += 2500.0 / tempo;
    EXPECT_EQ(t.module().sequences[0].duration, static_cast<int>(row0 + 6 * 25.0));
}

TEST(Scan, OrderStartSettingsFollowTheSong) {
    test_module t = module_of(2, 4, {0, 1});
    set_fx(t, 0, 1, 0, SPEED_TEMPO, 0x03);
    set_fx(t, 0, 2, 1, SPEED_TEMPO, 0x96); // tempo 150
    set_fx(t, 0, 3, 2, GLOBAL_VOLUME, 0x50);
    t.module().global_volume_base = 64;
    ASSERT_EQ(load_and_scan(t), 1);
    const order_info_record &info = t.module().order_info[1];
    EXPECT_EQ(info.speed, 3);
    EXPECT_EQ(info.tempo, 150);
    EXPECT_EQ(info.global_volume, 64) << "clamped to the base";
    // Row 0 at speed 6 takes 120 ms, row 1 at speed 3 takes 60 ms, and rows 2 and 3 at tempo 150
    // take 100 ms: 280 ms.
    EXPECT_EQ(info.start_time, 120 + 60 + 2 * 3 * 2500 / 150);
    // The global volume change comes later in order 0, so it must not show in that order's own
    // start settings.
    EXPECT_EQ(t.module().order_info[0].global_volume, 64);
}

TEST(Scan, OrderMarkersEndAndSkip) {
    // With the marker quirk 254 is stepped over and 255 ends the song. Patterns 0 and 1 make up
    // sequence 0, and order 4, behind the end marker, starts a sequence of its own.
    test_module t = module_of(3, 4, {0, 254, 1, 255, 2});
    t.module().quirks |= QF_ORDER_MARKERS;
    ASSERT_EQ(load_and_scan(t), 2);
    EXPECT_EQ(t.module().sequences[0].duration, 8 * 120);
    EXPECT_EQ(t.module().sequences[1].entry_order, 4);
    EXPECT_EQ(t.module().sequences[1].duration, 4 * 120);
    EXPECT_EQ(t.get()->player.order_sequence[1], 0);
}

TEST(Scan, HostileFlowStillEnds) {
    struct flow_case {
        const char *what;
        void (*setup)(test_module &);
    };
    const flow_case cases[] = {
        {"jump cycle",
         [](test_module &t) {
             set_fx(t, 0, 0, 0, JUMP, 1);
             set_fx(t, 1, 0, 0, JUMP, 0);
         }},
        {"jump past the end", [](test_module &t) { set_fx(t, 1, 3, 0, JUMP, 200); }},
        {"long loops on every channel",
         [](test_module &t) {
             // Four loops of 15 repeats end on rows 60 to 63, one per channel. None has a loop
             // start, so they go back over the same rows and can restart one another.
             for (int c = 0; c < 4; c++) set_fx(t, 0, 63 - c, c, EXTENDED, 0x6F);
         }},
        {"loops with speed changes",
         [](test_module &t) {
             // The speed cycles through 1, 2 and 3 from row to row, so rows passed again by the
             // loops differ in length.
             for (int r = 0; r < 64; r++) set_fx(t, 0, r, 3, SPEED_TEMPO, 1 + r % 3);
             for (int c = 0; c < 3; c++) set_fx(t, 0, 63 - 7 * c, c, EXTENDED, 0x6F);
         }},
        {"loop cut by a break",
         [](test_module &t) {
             // The loop end and the break compete for the next position in the same row.
             set_fx(t, 0, 5, 0, EXTENDED, 0x6F);
             set_fx(t, 0, 5, 1, BREAK, 0);
         }},
        {"delays everywhere",
         [](test_module &t) {
             // Every row of pattern 1 asks for the longest pattern delay the low digit can hold,
             // 15.
             for (int r = 0; r < 64; r++) set_fx(t, 1, r, 0, EXTENDED, 0xEF);
         }},
    };
    for (const flow_case &c : cases) {
        // Order 2 names pattern 9, which does not exist, so the walk also has to get over a gap in
        // the list.
        test_module t = module_of(2, 64, {0, 1, 9, 0});
        c.setup(t);
        auto begin = std::chrono::steady_clock::now();
        ASSERT_GE(load_and_scan(t), 1) << c.what;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count();
        EXPECT_LT(ms, 2000) << c.what;
        EXPECT_GT(t.module().sequences[0].duration, 0) << c.what;
        // Wherever the flow leads, the loop-back position must lie inside the four-entry order
        // list.
        EXPECT_LT(end_of(t, 0).end_order, 4) << c.what;
    }
}

TEST(Scan, EmptyAndMissingPatternsPlayAsOneRow) {
    test_module t = module_of(2, 4, {0, 1, 7});
    // Freed first, because clearing the pointer alone would leak the pattern.
    std::free(t.mod().patterns[1]);
    t.mod().patterns[1] = nullptr; // becomes an empty pattern at the order check
    ASSERT_EQ(load_and_scan(t), 1);
    EXPECT_EQ(t.mod().patterns[1]->rows, 0);
    // Pattern 0 gives four rows and the emptied pattern 1 counts as one. Order 2 names pattern 7,
    // which does not exist, and adds no time.
    EXPECT_EQ(t.module().sequences[0].duration, (4 + 1) * 120);
}

// Plays until the frame information reports the first loop; returns the
// milliseconds rendered.
double rendered_until_loop(test_module &t, int limit_ticks = 100000) {
    double ms = 0;
    for (int i = 0; i < limit_ticks && qel_play_frame(t.get()) == 0; i++) {
        // The tick that reports the loop is already the first of the next pass, so leave before
        // adding its length. The loop also stops when a frame fails or the limit is reached, and
        // the caller cannot tell these apart from the result.
        if (t.get()->player.loops_completed > 0) break;
        ms += t.get()->player.tick_time;
    }
    return ms;
}

TEST(ScanAndPlayer, RenderedLengthMatchesTheScan) {
    test_module t = module_of(3, 16, {0, 1, 2, 1});
    // Order 2 is the loop-back position but is also passed on the way through the list. If that
    // first arrival counted as a loop, the render would stop after 32 rows, about 2857 ms, instead
    // of 64 rows and about 5714 ms.
    t.mod().restart = 2;
    t.mod().initial_speed = 5;
    t.mod().initial_bpm = 140;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    double ms = rendered_until_loop(t);
    double tick = 2500.0 / 140;
    EXPECT_NEAR(ms, t.module().sequences[0].duration, tick);
}

TEST(ScanAndPlayer, FlowAndTimingEffectsAgree) {
    struct style_case {
        const char *what;
        int style;
        quirk_flags quirks;
    };
    const style_case styles[] = {
        {"protracker", READ_EVENT_PROTRACKER, QF_PROTRACKER_RULES | QUIRKS_AMIGA},
        {"fasttracker", READ_EVENT_FT2, QUIRKS_FT2 | QF_FT2_RULES},
        {"scream tracker", READ_EVENT_ST3, QUIRKS_ST3},
        {"impulse tracker", READ_EVENT_IT, QUIRKS_ST3 | QF_LINEAR_PERIODS},
    };
    for (const style_case &sc : styles) {
        // The path is order 0 up to the break in row 24, order 1 from row 10 to its jump in row
        // 20, the whole of order 3, then order 4, which plays pattern 1 again from its top. The
        // jump there leads back to order 3, so the song loops at order 3 and not at its start.
        test_module t = module_of(4, 32, {0, 1, 2, 3, 1});
        t.module().read_event_style = sc.style;
        t.module().quirks = sc.quirks;
        set_fx(t, 0, 2, 0, SPEED_TEMPO, 0x04);   // speed 4
        set_fx(t, 0, 5, 1, SPEED_TEMPO, 0x90);   // tempo 144
        set_fx(t, 0, 8, 2, EXTENDED, 0xE2);      // pattern delay 2
        set_fx(t, 0, 12, 3, 0xB3, 0x01);         // pattern delay 1
        set_fx(t, 0, 16, 0, EXTENDED, 0x60);     // loop start
        set_fx(t, 0, 19, 0, EXTENDED, 0x62);     // loop twice more
        set_fx(t, 0, 24, 1, BREAK, 0x10);        // next pattern from row 10
        set_fx(t, 1, 12, 2, SET_SPEED, 0x03);    // speed 3
        set_fx(t, 1, 20, 3, EXTENDED, 0xE3);     // delay in the row of a jump
        set_fx(t, 1, 20, 0, JUMP, 0x03);         // on to order 3
        set_fx(t, 3, 4, 1, 0x88, 0x02);          // row played three times
        set_fx(t, 3, 8, 2, TEMPO_SLIDE, 0x03);   // tempo slides down
        set_fx(t, 3, 9, 2, TEMPO_SLIDE, 0x12);   // and up again
        set_fx(t, 2, 0, 0, GLOBAL_VOLUME, 0x20); // order 2 is never reached
        ASSERT_EQ(t.load(), 0) << sc.what;
        ASSERT_EQ(t.start(), 0) << sc.what;
        double ms = 0, longest = 0;
        for (int i = 0; i < 20000 && qel_play_frame(t.get()) == 0; i++) {
            if (t.get()->player.loops_completed > 0) break;
            ms += t.get()->player.tick_time;
            // Speed and tempo change along the way, so no fixed tick length would do as the
            // tolerance; the longest tick met is used.
            longest = std::max(longest, t.get()->player.tick_time);
        }
        EXPECT_EQ(t.get()->player.loops_completed, 1) << sc.what;
        EXPECT_NEAR(ms, t.module().sequences[0].duration, longest) << sc.what;
        EXPECT_EQ(t.get()->player.order_sequence[2], 1) << sc.what << ": order 2 is its own song";
    }
}

TEST(ScanAndPlayer, LongSongAtAnOddTempoKeepsTime) {
    // 82 orders of 64 rows at tempo 210: a tick of 11.9047... ms, not a whole
    // number of microseconds, for over six minutes, and tempo 254 on the
    // very last row. Any rounding of tick lengths on either side adds up
    // over 31000 ticks to more than a tick.
    constexpr int ORDERS = 82;
    test_module t = module_of(2, 64, {0});
    // Only the last order plays pattern 1, so the tempo change in its final row happens once, at
    // the very end of the song.
    for (int o = 0; o < ORDERS; o++) t.mod().orders[o] = o == ORDERS - 1 ? 1 : 0;
    t.mod().length = ORDERS;
    t.module().read_event_style = READ_EVENT_PROTRACKER;
    t.module().quirks = QF_PROTRACKER_RULES | QUIRKS_AMIGA;
    set_fx(t, 0, 0, 0, SPEED_TEMPO, 0xD2);
    set_fx(t, 1, 63, 3, SPEED_TEMPO, 0xFE);
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    double ms = 0;
    // No order has this number, so the first tick checks the start time of order 0 too.
    int order = -1;
    for (int i = 0; i < 40000 && qel_play_frame(t.get()) == 0; i++) {
        const player_state &p = t.get()->player;
        if (p.loops_completed > 0) break;
        // Compared before this tick's length is added: ms is then the time at which the order's
        // first tick begins.
        if (p.order != order) {
            order = p.order;
            // Start times are whole milliseconds, truncated.
            EXPECT_NEAR(ms, t.module().order_info[order].start_time, 1.001) << "order " << order;
        }
        ms += p.tick_time;
    }
    EXPECT_EQ(t.get()->player.loops_completed, 1);
    EXPECT_EQ(order, ORDERS - 1);
    // 82 x 64 x 6 is 31488 ticks. All but the last row's 6 run at tempo 210, about 374785.7 ms,
    // and those 6 at tempo 254 add about 59.1 ms, so the scan must report 374844.
    double expected = (ORDERS * 64 * 6 - 6) * 2500.0 / 210 + 6 * 2500.0 / 254;
    EXPECT_EQ(t.module().sequences[0].duration, static_cast<int>(expected));
    EXPECT_NEAR(ms, t.module().sequences[0].duration, 1.001);
}

TEST(ScanAndPlayer, LoopsCountSongPassesNotPatternLoopPasses) {
    // Row 0 is the loop point and is passed four times per song pass.
    test_module t = module_of(1, 4, {0});
    set_fx(t, 0, 1, 0, EXTENDED, 0x63);
    t.mod().initial_speed = 1;
    ASSERT_EQ(t.load(), 0);
    // The tick numbers expected below hold only if the end row is passed four times per song pass.
    ASSERT_EQ(end_of(t, 0).end_visits, 4);
    ASSERT_EQ(t.start(), 0);
    // A pass is rows 0,1 four times and rows 2,3: 10 ticks at speed 1; the
    // count grows on the first tick of each new pass.
    std::vector<int> counted_at;
    int loops = 0;
    for (int tick = 1; tick <= 40; tick++) {
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        if (t.get()->player.loops_completed != loops) {
            loops = t.get()->player.loops_completed;
            counted_at.push_back(tick);
        }
    }
    // Ticks 1 to 10 are the first pass. Counting every arrival at row 0 would raise the count as
    // early as tick 3.
    EXPECT_EQ(counted_at, (std::vector<int>{11, 21, 31}));
}

TEST(ScanAndPlayer, SecondSequencePlaysAndLoopsOnItsOwn) {
    test_module t = module_of(4, 2, {0, 1, 2, 3});
    set_fx(t, 1, 1, 0, JUMP, 0);
    // At speed 1 a frame is a whole row, so the frames played below can be counted as rows.
    t.mod().initial_speed = 1;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.module().num_sequences, 2);
    ASSERT_EQ(t.start(), 0);
    EXPECT_EQ(qel_set_position(t.get(), 3), 3);
    // The sequence changes with the call itself, before a frame is played.
    EXPECT_EQ(t.get()->player.sequence_index, 1);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 3);
    qel_frame_info_record info{};
    qel_get_frame_info(t.get(), &info);
    EXPECT_EQ(info.sequence, 1);
    EXPECT_EQ(info.total_time, t.module().sequences[1].duration);
    // Order 3 ends the list: playback wraps to the sequence's entry, order 2.
    for (int i = 0; i < 2; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 2);
    EXPECT_EQ(qel_prev_position(t.get()), 0) << "at the entry: restart of sequence 1";
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 2);
}

} // namespace
