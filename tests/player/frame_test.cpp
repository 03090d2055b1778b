// SPDX-License-Identifier: MIT
// The frame loop on modules built in memory: start checks, ticks per row,
// tick length, pattern delay, breaks and jumps, order wrap and loop counting,
// buffered playback, channel set-up, information snapshots and ending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures/module_builder.h"
#include "player/player.h"
#include "player/random.h"

namespace {

// `orders` orders over patterns of `rows` rows each (order o plays pattern o).
test_module simple_module(int orders, int rows, int speed = 6, int bpm = 125) {
    test_module t(4);
    // add_pattern() returns the new pattern's index, which goes straight into the order list, so
    // each order has a pattern of its own and no two orders share rows.
    for (int o = 0; o < orders; o++) t.mod().orders[o] = static_cast<uint8_t>(t.add_pattern(rows));
    t.mod().length = orders;
    t.mod().initial_speed = speed;
    t.mod().initial_bpm = bpm;
    // This has to be an EXPECT: the ASSERT macros leave the function with a plain return, which
    // does not compile in a function that returns a module.
    EXPECT_EQ(t.load(), 0);
    return t;
}

qel_frame_info_record frame_info(test_module &t) {
    // Starts zeroed, so a field the call does not write reads as 0 rather than as stack contents.
    qel_frame_info_record info{};
    qel_get_frame_info(t.get(), &info);
    return info;
}

TEST(PlayerStart, RateLimitsAreCheckedFirst) {
    test_module none(4);
    // With no module loaded the state is wrong too, so the invalid-rate error here shows which
    // check comes first. 4000 is the lowest rate that gets as far as the state check.
    EXPECT_EQ(qel_start_player(none.get(), 3999, 0), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_start_player(none.get(), 49171, 0), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_start_player(none.get(), 4000, 0), -QEL_ERR_STATE);
    // Both ends of the accepted range are inclusive: 4000 and 49170 start, while 3999 and 49171
    // above are refused.
    for (int rate : {4000, 49170}) {
        test_module t = simple_module(1, 4);
        EXPECT_EQ(t.start(rate), 0) << rate;
        EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_STATE), QEL_STATE_PLAYING);
        EXPECT_EQ(t.start(rate), 0) << "a second start restarts";
    }
}

TEST(PlayerStart, MarkerOnlyOrderListEndsAtOnce) {
    test_module t(4);
    t.add_pattern(4);
    // The only pattern is number 0, so none of these three orders can be played. Starting still
    // succeeds with a length of 0, and it is the first frame that reports the end.
    t.set_orders({254, 255, 254});
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    EXPECT_EQ(t.mod().length, 0);
    EXPECT_EQ(qel_play_frame(t.get()), -QEL_ERR_END);
}

TEST(PlayerStart, FirstFrameReadsRowZeroOfTheFirstPlayableOrder) {
    test_module t(4);
    t.add_pattern(4);
    t.add_pattern(8);
    // Only patterns 0 and 1 exist, so orders 0 and 1 (entries 254 and 7) have nothing to play. The
    // first playable entry is order 2, which names the 8-row pattern 1.
    t.set_orders({254, 7, 1, 0});
    t.cell(1, 0, 0).note = 61;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    // Tick -1 means that nothing has been played yet; the first frame steps to tick 0 and reads
    // the row there.
    EXPECT_EQ(t.get()->player.tick, -1);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 2);
    EXPECT_EQ(t.get()->player.row, 0);
    EXPECT_EQ(t.get()->player.tick, 0);
    EXPECT_EQ(t.get()->player.pattern_rows, 8);
    // Notes are stored one above the key, since 0 in a cell means no note: note 61 becomes key 60.
    EXPECT_EQ(t.get()->player.channel_states[0].key, 60);
}

TEST(PlayerTiming, RowsLastSpeedTicks) {
    for (int speed : {1, 2, 6, 31, 255}) {
        test_module t = simple_module(1, 64, speed);
        ASSERT_EQ(t.start(), 0);
        // Three whole rows and the first tick of the fourth. At speed 6, frame 13 is row 13 / 6 =
        // 2, tick 13 % 6 = 1; the last frame, 18, is row 3, tick 0.
        for (int frame = 0; frame < 3 * speed + 1; frame++) {
            ASSERT_EQ(qel_play_frame(t.get()), 0);
            ASSERT_EQ(t.get()->player.row, frame / speed) << "speed " << speed;
            ASSERT_EQ(t.get()->player.tick, frame % speed) << "speed " << speed;
        }
        EXPECT_EQ(frame_info(t).speed, speed);
    }
}

TEST(PlayerTiming, TickLengthFollowsTempoAndRate) {
    struct timing_case {
        int rate, bpm, format;
        int frames, bytes, frame_time_us;
    };
    // A tick is rate x 2.5 / bpm frames, rounded down: 44100 at 125 gives 882, and 48000 at 255
    // gives 470.6, so 470. Bytes are frames x channels x sample size, so 882 stereo 16-bit frames
    // take 3528. The time is 2500000 / bpm microseconds, also rounded down, and comes from the
    // tempo rather than from the rounded frame count: 255 gives 9803, though 470 frames at 48000
    // Hz last only about 9792.
    const timing_case cases[] = {
        {44100, 125, 0, 882, 3528, 20000},
        {44100, 125, QEL_FORMAT_MONO | QEL_FORMAT_8BIT, 882, 882, 20000},
        {22050, 125, QEL_FORMAT_MONO | QEL_FORMAT_8BIT, 441, 441, 20000},
        {22050, 125, 0, 441, 1764, 20000},
        {48000, 255, QEL_FORMAT_8BIT, 470, 940, 9803},
        {8000, 20, QEL_FORMAT_MONO, 1000, 2000, 125000},
        {49170, 20, 0, 6146, 24584, 125000},
    };
    for (const timing_case &c : cases) {
        test_module t = simple_module(1, 64, 6, c.bpm);
        ASSERT_EQ(t.start(c.rate, c.format), 0);
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        qel_frame_info_record info = frame_info(t);
        EXPECT_EQ(t.get()->mixer.tick_frames, c.frames) << c.rate << "/" << c.bpm;
        EXPECT_EQ(info.buffer_size, c.bytes) << c.rate << "/" << c.bpm;
        EXPECT_EQ(info.frame_time, c.frame_time_us) << c.rate << "/" << c.bpm;
        // The total size is the same for every rate and format in the table, and it exceeds the
        // longest tick here, 24584 bytes.
        EXPECT_EQ(info.total_size, 2 * 24585);
        EXPECT_EQ(info.bpm, c.bpm);
        EXPECT_NE(info.buffer, nullptr);
    }
}

TEST(PlayerTiming, SongClockAdvancesByTickLength) {
    test_module t = simple_module(2, 4, 6, 125);
    ASSERT_EQ(t.start(), 0);
    for (int i = 0; i < 30; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
    // The 30th frame is tick 5 of row 0 in order 1. The clock already includes the tick just
    // rendered: 480 + 6 x 20 = 600 ms.
    EXPECT_EQ(frame_info(t).time, 600);
    // Entering order 1 takes its start time: 4 rows x 6 ticks x 20 ms.
    EXPECT_EQ(t.get()->player.order, 1);
    EXPECT_EQ(t.module().order_info[1].start_time, 480);
}

TEST(PlayerTiming, AlternatingSpeedSwapsHalves) {
    test_module t = simple_module(1, 64, 6);
    ASSERT_EQ(t.start(), 0);
    // Each byte is a speed, and the low one is used first, so row 0 lasts 5 ticks instead of the
    // initial 6. Four rows take 5 + 3 + 5 + 3 = 16 ticks, and frame 17 starts the fifth.
    t.get()->player.alternating_speed = 0x0305;
    std::vector<int> speeds;
    for (int i = 0; i < 17; i++) {
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        if (t.get()->player.tick == 0) speeds.push_back(t.get()->player.speed);
    }
    EXPECT_EQ(speeds, (std::vector<int>{5, 3, 5, 3, 5}));
}

TEST(PlayerTiming, AlternatingHalfOfZeroKeepsTheSpeed) {
    test_module t = simple_module(1, 64, 4);
    ASSERT_EQ(t.start(), 0);
    // The low half is 0, so row 0 keeps the initial speed 4. Row 1 takes 3 from the high half, row
    // 2 meets the 0 again and stays at 3. Rows therefore start at frames 0, 4, 7 and 10.
    t.get()->player.alternating_speed = 0x0300;
    std::vector<int> speeds;
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        if (t.get()->player.tick == 0) speeds.push_back(t.get()->player.speed);
    }
    EXPECT_EQ(speeds, (std::vector<int>{4, 3, 3, 3}));
}

// Called after the first tick of a row: plays until the next row starts and
// returns the ticks the row lasted.
int ticks_of_row(test_module &t) {
    // The row's first tick was played before the call and is not counted, but the first tick of
    // the next row is, so the two balance: at speed 6 the loop plays 5 remaining ticks and 1 of
    // the next row. The song needs another row or order to move to, or the loop would not end.
    int order = t.get()->player.order, row = t.get()->player.row, ticks = 0;
    while (t.get()->player.order == order && t.get()->player.row == row) {
        EXPECT_EQ(qel_play_frame(t.get()), 0);
        ticks++;
    }
    return ticks;
}

TEST(PlayerRows, PatternDelayRepeatsTheRow) {
    test_module t = simple_module(1, 8, 6);
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // Set after the first tick, when the row has already been read, so the delay applies to the
    // row now playing. It must be back at 0 when row 1 starts, or that row would be repeated as
    // well.
    t.get()->player.pattern_delay = 2;
    EXPECT_EQ(ticks_of_row(t), 18) << "row 0 lasts (2 + 1) x 6 ticks";
    EXPECT_EQ(t.get()->player.row, 1);
    EXPECT_EQ(t.get()->player.pattern_delay, 0);
}

TEST(PlayerRows, BreakAndJumpMoveAfterTheRow) {
    test_module t = simple_module(3, 8, 2);
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // The request waits for the row to finish: at speed 2 the next frame is still tick 1 of row 0,
    // and the one after it is the first tick of order 2, row 5.
    t.get()->player.break_pending = 1;
    t.get()->player.jump_order = 2;
    t.get()->player.break_row = 5;
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 2);
    EXPECT_EQ(t.get()->player.row, 5);
    EXPECT_EQ(frame_info(t).position, 2);
    // A break to a row beyond the pattern starts it at row 0.
    t.get()->player.break_pending = 1;
    // No new jump is set, and the earlier jump to order 2 must be used up by now. The break then
    // moves on to order 3, which is past the three orders, and so wraps to order 0.
    t.get()->player.break_row = 200;
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.row, 0);
    EXPECT_EQ(t.get()->player.order, 0) << "past the last order: wrap";
}

TEST(PlayerRows, ProtrackerBreakInADelayedRowSkipsOneMore) {
    for (bool protracker : {false, true}) {
        test_module t(4);
        t.add_pattern(8);
        t.add_pattern(8);
        t.set_orders({0, 1});
        if (protracker) t.module().quirks |= QF_PROTRACKER_RULES;
        t.mod().initial_speed = 2;
        ASSERT_EQ(t.load(), 0);
        ASSERT_EQ(t.start(), 0);
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        t.get()->player.pattern_delay = 1;
        t.get()->player.break_pending = 1;
        t.get()->player.break_row = 3;
        // With a delay of 1 the row lasts (1 + 1) x 2 = 4 ticks, one of which has been played.
        // Three frames finish it and the fourth is the first tick in order 1, at row 3, or at row
        // 4 under the ProTracker rules.
        for (int i = 0; i < 4; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
        EXPECT_EQ(t.get()->player.order, 1);
        EXPECT_EQ(t.get()->player.row, protracker ? 4 : 3);
    }
}

TEST(PlayerRows, RowDelayPlaysTheRowAgain) {
    test_module t = simple_module(1, 8, 2);
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    t.get()->player.row_delay = 2;
    t.get()->player.row_delay_started = 1;
    // Five more ticks finish the three plays of 2 ticks, and the sixth frame enters row 1.
    EXPECT_EQ(ticks_of_row(t), 6) << "a row delay of 2 plays the row 3 times";
}

TEST(PlayerOrders, WrapToRestartCountsLoops) {
    test_module t(4);
    for (int p = 0; p < 3; p++) t.add_pattern(2);
    t.set_orders({0, 1, 2});
    t.mod().restart = 1;
    t.mod().initial_speed = 1;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    std::vector<int> orders, loops;
    // At speed 1 each frame is a row, so 12 frames enter six orders of 2 rows.
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        if (t.get()->player.row == 0) {
            orders.push_back(t.get()->player.order);
            loops.push_back(frame_info(t).loop_count);
        }
    }
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 1, 2, 1}));
    // The count rises as the song enters the restart order, so order 1 already reads 1 on its
    // second visit. Order 0 lies before the restart point and plays only once.
    EXPECT_EQ(loops, (std::vector<int>{0, 0, 0, 1, 1, 2}));
}

TEST(PlayerOrders, RestartOutsideTheSequenceWrapsToTheEntry) {
    test_module t(4);
    for (int p = 0; p < 3; p++) t.add_pattern(1);
    t.set_orders({0, 1, 2});
    // If this restart were accepted, order 2 would repeat alone after the first pass. Since it is
    // given to another sequence below, the wrap goes to order 0 instead. Order 2 is still played
    // on the way, because the sequence number affects only the wrap here.
    t.mod().restart = 2;
    t.mod().initial_speed = 1;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    t.get()->player.order_sequence[2] = 1; // order 2 is another sequence's
    std::vector<int> orders;
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        orders.push_back(t.get()->player.order);
    }
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(PlayerOrders, EndMarkerWrapsAndSkipMarkersAreSkipped) {
    test_module t(4);
    t.add_pattern(1);
    t.add_pattern(1);
    // With the marker quirk on, 254 is stepped over and 255 ends the song, so the two orders after
    // 255 are never reached. The values collected below are places in this list, not pattern
    // numbers: pattern 1 shows up as order 2.
    t.set_orders({0, 254, 1, 255, 0, 0});
    t.module().quirks |= QF_ORDER_MARKERS;
    t.mod().initial_speed = 1;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    std::vector<int> orders;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        orders.push_back(t.get()->player.order);
    }
    EXPECT_EQ(orders, (std::vector<int>{0, 2, 0, 2, 0}));
}

TEST(PlayerOrders, StoppedAtAnEndMarkerReportsTheEnd) {
    test_module t(4);
    t.add_pattern(1);
    t.set_orders({0, 255});
    t.module().quirks |= QF_ORDER_MARKERS;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    // Puts the player on the 255 entry before any frame has been played. Playback that arrives at
    // a marker from a pattern wraps, as the test above shows, but a player already standing on one
    // gets the end error.
    t.get()->player.order = t.get()->player.position = 1;
    EXPECT_EQ(qel_play_frame(t.get()), -QEL_ERR_END);
}

TEST(PlayerBuffer, ChunksConcatenateTheTicks) {
    // 8-bit unsigned mono: each tick is 441 bytes of 0x80 at 22050 Hz.
    const int format = QEL_FORMAT_8BIT | QEL_FORMAT_UNSIGNED | QEL_FORMAT_MONO;
    for (int chunk : {1, 100, 441, 1000, 5000}) {
        test_module t = simple_module(1, 64);
        ASSERT_EQ(t.start(22050, format), 0);
        // Zeroed because silence in this format is 0x80: a byte the player left unwritten would
        // still be 0 and fail the check below.
        std::vector<uint8_t> out(static_cast<size_t>(chunk), 0);
        int total = 0;
        while (total < 441 * 10) {
            ASSERT_EQ(qel_play_buffer(t.get(), out.data(), chunk, 0), 0);
            for (uint8_t b : out) ASSERT_EQ(b, 0x80);
            total += chunk;
        }
        // The ticks rendered are exactly those the bytes needed.
        int ticks = (total + 440) / 441;
        // Rows last 6 ticks and ticks count from 0, so the left side is the number of ticks
        // played. With chunks of 100 the loop stops at 4500 bytes, which need 11 ticks: row 1,
        // tick 4 gives 6 + 4 + 1 = 11.
        EXPECT_EQ(t.get()->player.row * 6 + t.get()->player.tick + 1, ticks) << chunk;
    }
}

TEST(PlayerBuffer, LoopLimitPadsWithZerosThenEnds) {
    const int format = QEL_FORMAT_8BIT | QEL_FORMAT_UNSIGNED | QEL_FORMAT_MONO;
    // 2 rows x speed 1 = 2 ticks of 441 bytes before the module loops.
    test_module t = simple_module(1, 2, 1);
    ASSERT_EQ(t.start(22050, format), 0);
    // The filler is neither 0x80 nor 0, so rendered bytes, padding and untouched bytes can be told
    // apart.
    std::vector<uint8_t> out(1000, 0x11);
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 1000, 1), 0);
    for (int i = 0; i < 882; i++) ASSERT_EQ(out[i], 0x80) << i;
    // The third tick wraps to row 0 and brings the loop count to the limit of 1. Its 0x80 bytes
    // are not handed out; the remaining 118 bytes are zeros, and the call still returns 0 because
    // part of the buffer holds music.
    for (int i = 882; i < 1000; i++) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 1000, 1), -QEL_ERR_END);
    // A request for 0 bytes succeeds even when the song has reached its limit.
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 0, 1), 0);
    // A null buffer resets the loop count; the wrap that follows counts 1.
    EXPECT_EQ(qel_play_buffer(t.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(t.get()->player.loops_completed, 0);
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 1000, 1), -QEL_ERR_END);
    // One tick (row 1) plays before the next wrap counts the second loop.
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 1000, 2), 0);
    for (int i = 0; i < 441; i++) ASSERT_EQ(out[i], 0x80) << i;
    EXPECT_EQ(out[441], 0);
}

TEST(PlayerBuffer, StopMidBufferPadsAndTheNextCallEnds) {
    test_module t = simple_module(1, 64);
    ASSERT_EQ(t.start(22050, QEL_FORMAT_8BIT | QEL_FORMAT_UNSIGNED | QEL_FORMAT_MONO), 0);
    std::vector<uint8_t> out(600, 0x11);
    ASSERT_EQ(qel_play_buffer(t.get(), out.data(), 300, 0), 0);
    qel_stop_module(t.get());
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 600, 0), 0);
    // The first call took 300 of the tick's 441 bytes. Stopping does not discard the 141 left
    // over: they come out first, then zeros, and only the next call, with nothing left to give,
    // reports the end.
    for (int i = 0; i < 141; i++) ASSERT_EQ(out[i], 0x80) << i;
    for (int i = 141; i < 600; i++) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(qel_play_buffer(t.get(), out.data(), 600, 0), -QEL_ERR_END);
}

TEST(PlayerChannels, ResetTakesTheChannelSetup) {
    test_module t(6);
    t.add_pattern(4);
    t.set_orders({0});
    t.mod().channels[0].volume = 32;
    // The split group is the number in the upper flag bits plus one, so 0x10 gives group 2 and no
    // upper bits give group 1. Group 0 is left to mean that the channel is not split, as on
    // channel 1.
    t.mod().channels[0].flags = CHANNEL_SPLIT | 0x10; // group 2, also surround
    t.mod().channels[2].flags = CHANNEL_SPLIT;        // group 1
    t.mod().channels[3].flags = CHANNEL_SPLIT | 0x10; // group 2 with channel 0
    t.mod().channels[5].flags = CHANNEL_SURROUND;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    const channel_state *ch = t.get()->player.channel_states;
    EXPECT_EQ(ch[0].channel_volume, 32);
    EXPECT_EQ(ch[1].pan, 255);
    EXPECT_EQ(ch[0].split_group, 2);
    EXPECT_EQ(ch[2].split_group, 1);
    EXPECT_EQ(ch[3].split_group, 2);
    // The two channels of a group name each other, although they are not neighbours.
    EXPECT_EQ(ch[0].split_partner, 3);
    EXPECT_EQ(ch[3].split_partner, 0);
    EXPECT_EQ(ch[1].split_group, 0);
    EXPECT_EQ(ch[0].surround, 1);
    EXPECT_EQ(ch[5].surround, 1);
    EXPECT_EQ(ch[1].surround, 0);
    // Key 0 and instrument 0 are real values, so -1 stands for none yet. Volume starts at 64 even
    // on channel 0, whose 32 went to its channel volume.
    for (int c = 0; c < 6; c++) {
        EXPECT_EQ(ch[c].instrument, -1);
        EXPECT_EQ(ch[c].last_instrument, 1);
        EXPECT_EQ(ch[c].key, -1);
        EXPECT_EQ(ch[c].volume, 64);
        EXPECT_EQ(ch[c].filter_cutoff, 255);
    }
}

TEST(PlayerChannels, SoundEffectChannelsAreTrackChannels) {
    test_module t(4);
    t.add_pattern(4);
    t.set_orders({0});
    // Set before the start, which works out the track channels from it: 4 + 70 = 74, so the last
    // index is 73.
    t.get()->smix.smix_channels = 70; // beyond the 64 module channels
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    player_state &p = t.get()->player;
    EXPECT_EQ(p.track_channels, 74);
    EXPECT_EQ(p.channel_states[73].pan, 128);
    EXPECT_EQ(p.channel_states[73].channel_volume, 64);
    // An event waiting on the last sound-effect channel is consumed.
    p.injected_events[73] = {61, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // The flag is cleared when the event is read, so a 0 here shows that the row reading goes past
    // the module's own 4 channels up to the last sound-effect channel.
    EXPECT_EQ(p.injected_events[73].pending, 0);
}

TEST(PlayerChannels, NoteDelayHoldsTheEvent) {
    test_module t = simple_module(1, 4, 6);
    // Effect 0x0E with 0xD3 delays the note by 3 ticks: tick 0 leaves the channel without a key,
    // and three frames later, on tick 3, note 37 sounds as key 36.
    t.cell(0, 0, 1) = {37, 0, 0, 0x0E, 0xD3, 0, 0, 0};
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // A reference into the player, so the check after the loop sees the state as it is then, not
    // as it was on tick 0.
    const channel_state &ch = t.get()->player.channel_states[1];
    EXPECT_EQ(ch.key, -1);
    EXPECT_GT(ch.note_delay, 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(ch.key, 36);
}

TEST(PlayerChannels, SpeedInTheRowAppliesBeforeTheDelay) {
    test_module t = simple_module(1, 4, 6);
    t.cell(0, 0, 0) = {0, 0, 0, 0x0F, 0x03, 0x0E, 0xD1, 0};
    // Channels are read in order, so the speed of 3 from channel 0 is replaced by the 2 given
    // here. The delay sits in channel 0's second effect, next to its own speed change.
    t.cell(0, 0, 1) = {0, 0, 0, 0xA3, 0x02, 0, 0, 0};
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.speed, 2) << "channel 1 reads last";
    // Delay 1: counted down once in the first tick already.
    EXPECT_EQ(t.get()->player.channel_states[0].note_delay, 1);
}

TEST(PlayerInfo, ChannelEventsAndShortTracks) {
    test_module t(2);
    t.add_pattern(8);
    t.set_orders({0});
    int smp = t.add_sample(64);
    for (int i = 0; i < 3; i++) t.add_instrument(smp);
    t.cell(0, 5, 0) = {13, 2, 0, 0, 0, 0, 0, 0};
    t.cell(0, 5, 1) = {14, 3, 0, 0, 0, 0, 0, 0};
    // Shortens channel 1's track after its row 5 event was written, while the pattern keeps 8
    // rows. The snapshot has to compare the row with the length of each track, or it would report
    // note 14.
    t.mod().tracks[t.mod().patterns[0]->track_index[1]]->rows = 4;
    t.mod().initial_speed = 1;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    for (int i = 0; i < 6; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
    qel_frame_info_record info = frame_info(t);
    EXPECT_EQ(info.row, 5);
    EXPECT_EQ(info.num_rows, 8);
    EXPECT_EQ(info.channels[0].event.note, 13);
    // The event holds the cell as stored, with notes and instruments counted from 1, while the
    // channel's own fields count from 0: 13 and 2 become 12 and 1.
    EXPECT_EQ(info.channels[0].note, 12);
    EXPECT_EQ(info.channels[0].instrument, 1);
    EXPECT_EQ(info.channels[1].event.note, 0) << "the track is shorter than the row";
    EXPECT_EQ(info.virtual_channels, 2);
}

TEST(PlayerRows, EmptyPatternPlaysOneSilentRow) {
    test_module t(2);
    t.add_pattern(4);
    t.add_pattern(4);
    int smp = t.add_sample(64);
    t.add_instrument(smp);
    t.cell(0, 0, 0) = {61, 1, 0, 0, 0, 0, 0, 0};
    // The pointer is cleared right after this, so that the freed pattern is not used or freed
    // again when the module goes away.
    std::free(t.mod().patterns[1]);
    t.mod().patterns[1] = nullptr; // the order check makes it empty: all tracks 0
    t.set_orders({1, 0});
    t.mod().initial_speed = 2;
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 0);
    EXPECT_EQ(t.get()->player.pattern_rows, 0);
    // An empty pattern whose tracks are all 0 points at the track that holds note 61. Reading row
    // 0 in spite of the 0 rows would set key 60 here.
    EXPECT_EQ(t.get()->player.channel_states[0].key, -1) << "track 0 is not read here";
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // Two frames are the empty pattern's single row; the third enters order 1, where the same
    // track is read and the note sounds.
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 1) << "one row of speed 2 ticks";
    EXPECT_EQ(t.get()->player.channel_states[0].key, 60);
}

TEST(PlayerInfo, RecordsZeroedWithoutAModule) {
    test_module t(4);
    for (qel_context ctx : {t.get(), static_cast<qel_context>(nullptr)}) {
        qel_frame_info_record frame;
        // Filled with a non-zero pattern, so a field that the call does not clear shows up.
        // Checking the last channel below shows that the clearing reaches the end of the array.
        std::memset(&frame, 0x5a, sizeof frame);
        qel_get_frame_info(ctx, &frame);
        EXPECT_EQ(frame.position, 0);
        EXPECT_EQ(frame.buffer, nullptr);
        EXPECT_EQ(frame.channels[QEL_MAX_CHANNELS - 1].event.note, 0);
        qel_module_info_record mod;
        std::memset(&mod, 0x5a, sizeof mod);
        qel_get_module_info(ctx, &mod);
        EXPECT_EQ(mod.volume_base, 0);
        EXPECT_EQ(mod.mod, nullptr);
        EXPECT_EQ(mod.sequences, nullptr);
    }
}

TEST(PlayerInfo, NoChannelsBeforeThePlayerStarts) {
    test_module t = simple_module(1, 4);
    qel_frame_info_record frame;
    // The module is loaded but has no player, so the buffer and channel fields must be cleared
    // rather than left with this filler.
    std::memset(&frame, 0x5a, sizeof frame);
    qel_get_frame_info(t.get(), &frame);
    EXPECT_EQ(frame.buffer, nullptr);
    EXPECT_EQ(frame.buffer_size, 0);
    EXPECT_EQ(frame.channels[0].period, 0u);
    EXPECT_EQ(frame.channels[0].event.note, 0);
}

TEST(PlayerInfo, ModuleInfoPointsIntoTheModule) {
    test_module t = simple_module(2, 4);
    qel_module_info_record info{};
    qel_get_module_info(t.get(), &info);
    // Compares addresses: the record refers to the context's own module and is not a copy.
    EXPECT_EQ(info.mod, &t.mod());
    EXPECT_EQ(info.volume_base, 64);
    EXPECT_EQ(info.num_sequences, 1);
    // 2 orders x 4 rows x 6 ticks x 20 ms = 960 ms.
    EXPECT_EQ(info.sequences[0].duration, 960);
}

TEST(PlayerEnd, EndingDropsTheBuffersAndKeepsTheModule) {
    test_module t = simple_module(1, 4);
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    qel_end_player(t.get());
    // Ending twice is allowed; the second call finds no player and leaves the module loaded.
    qel_end_player(t.get());
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_STATE), QEL_STATE_LOADED);
    qel_frame_info_record info = frame_info(t);
    EXPECT_EQ(info.buffer, nullptr);
    EXPECT_EQ(info.buffer_size, 0);
    // The total size stays the same with no buffer behind it, so callers have to look at the
    // pointer or the buffer size instead.
    EXPECT_EQ(info.total_size, 2 * 24585);
    EXPECT_EQ(qel_play_frame(t.get()), -QEL_ERR_STATE);
    EXPECT_EQ(t.start(), 0) << "the module can be started again";
}

TEST(PlayerRandom, SameSequenceInEveryContext) {
    test_module a = simple_module(1, 4), b = simple_module(1, 4);
    ASSERT_EQ(a.start(), 0);
    ASSERT_EQ(b.start(), 0);
    uint32_t first = player_random(*a.get());
    EXPECT_EQ(player_random(*b.get()), first);
    // Without this a generator that returned the same number each time would pass the comparisons.
    bool varies = false;
    for (int i = 0; i < 100; i++) {
        uint32_t x = player_random(*a.get());
        // Each number drawn from one context is matched by one from the other; an extra draw on
        // either side would shift the two sequences against each other.
        EXPECT_EQ(player_random(*b.get()), x);
        varies |= x != first;
    }
    EXPECT_TRUE(varies);
    ASSERT_EQ(a.start(), 0) << "a new start reseeds";
    EXPECT_EQ(player_random(*a.get()), first);
}

} // namespace
