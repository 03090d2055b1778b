// SPDX-License-Identifier: MIT
// Control calls: what each call does in each context state, parameter ranges,
// the move rule at the ends of the order list and around skip markers, mute,
// channel volume, injection, stop, restart and time seeking.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures/module_builder.h"

namespace {

// Drives the public control calls on small built modules and checks both their return values and
// the player's own fields. make_module brings a context to one of the three states below, whose
// numeric values must match what QEL_PARAM_STATE reports. Moves are requests: a call stores a
// position, and the next qel_play_frame makes it the playing order, so most tests play a frame
// before they look at `order`. The last test mixes the calls at random and checks only that
// positions stay in range.
enum class setup { unloaded, loaded, playing };

// A 4-channel module of `orders` orders, each its own 4-row pattern.
test_module make_module(int orders, setup s = setup::playing) {
    test_module t(4);
    // An unloaded module returns before any pattern is added, so `orders` has no effect in that
    // state.
    if (s == setup::unloaded) return t;
    for (int o = 0; o < orders; o++) t.mod().orders[o] = static_cast<uint8_t>(t.add_pattern(4));
    t.mod().length = orders;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_EQ(t.load(), 0);
    if (s == setup::playing) {
        EXPECT_EQ(t.start(), 0);
    }
    return t;
}

TEST(ControlStates, CallsThatNeedPlayingRefuseOtherStates) {
    struct call_case {
        const char *what;
        std::function<int(qel_context)> call;
    };
    // The last two entries would be refused while playing too, with -QEL_ERR_INVALID. Expecting
    // -QEL_ERR_STATE from them here pins that the state is checked before the parameter.
    const call_case calls[] = {
        {"next", [](qel_context c) { return qel_next_position(c); }},
        {"prev", [](qel_context c) { return qel_prev_position(c); }},
        {"set position", [](qel_context c) { return qel_set_position(c, 0); }},
        {"seek", [](qel_context c) { return qel_seek_time(c, 0); }},
        {"mute", [](qel_context c) { return qel_channel_mute(c, 0, -1); }},
        {"volume", [](qel_context c) { return qel_channel_vol(c, 0, -1); }},
        {"play frame", [](qel_context c) { return qel_play_frame(c); }},
        {"play buffer",
         [](qel_context c) {
             char b[16];
             return qel_play_buffer(c, b, sizeof b, 0);
         }},
        {"set amplify", [](qel_context c) { return qel_set_player(c, QEL_PARAM_AMPLIFY, 1); }},
        {"get amplify", [](qel_context c) { return qel_get_player(c, QEL_PARAM_AMPLIFY); }},
        {"get 12", [](qel_context c) { return qel_get_player(c, 12); }},
        {"set state", [](qel_context c) { return qel_set_player(c, QEL_PARAM_STATE, 1); }},
    };
    for (setup s : {setup::unloaded, setup::loaded}) {
        for (const call_case &c : calls) {
            // Each call gets a fresh module, so no call can change the state that the next one is
            // tested in.
            test_module t = make_module(2, s);
            EXPECT_EQ(c.call(t.get()), -QEL_ERR_STATE)
                << c.what << " in state " << static_cast<int>(s);
        }
    }
    // The same calls on a playing module get past the state check: moves return the new position,
    // -1 reads mute or volume, and parameter 12 is now refused as invalid.
    test_module t = make_module(2);
    EXPECT_EQ(qel_next_position(t.get()), 1);
    EXPECT_EQ(qel_channel_mute(t.get(), 0, -1), 0);
    EXPECT_EQ(qel_channel_vol(t.get(), 0, -1), 100);
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_AMPLIFY), 1);
    EXPECT_EQ(qel_get_player(t.get(), 12), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_set_player(t.get(), QEL_PARAM_STATE, 1), -QEL_ERR_INVALID);
}

TEST(ControlStates, LoadSettingsOnlyWithoutAModule) {
    for (setup s : {setup::unloaded, setup::loaded, setup::playing}) {
        test_module t = make_module(2, s);
        // These settings can be written only before a module is loaded; loaded and playing
        // contexts both refuse them with the state error.
        int expected = s == setup::unloaded ? 0 : -QEL_ERR_STATE;
        EXPECT_EQ(qel_set_player(t.get(), QEL_PARAM_DEFAULT_PAN, 50), expected);
        EXPECT_EQ(qel_set_player(t.get(), QEL_PARAM_SAMPLE_CONTROL, 1), expected);
        // Readable in every state, like the state itself.
        EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_STATE), static_cast<int>(s));
        EXPECT_GE(qel_get_player(t.get(), QEL_PARAM_DEFAULT_PAN), 0);
        EXPECT_GE(qel_get_player(t.get(), QEL_PARAM_SAMPLE_CONTROL), 0);
    }
    test_module t = make_module(0, setup::unloaded);
    EXPECT_EQ(qel_set_player(t.get(), QEL_PARAM_DEFAULT_PAN, 101), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_set_player(t.get(), QEL_PARAM_DEFAULT_PAN, -1), -QEL_ERR_INVALID);
    // Still the default of 100, so neither refused value was stored.
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_DEFAULT_PAN), 100);
}

TEST(ControlParameters, RangesWhilePlaying) {
    struct param_case {
        int parameter, value, expected;
    };
    const param_case cases[] = {
        {QEL_PARAM_AMPLIFY, 0, 0},
        {QEL_PARAM_AMPLIFY, 3, 0},
        {QEL_PARAM_AMPLIFY, 4, -7},
        {QEL_PARAM_AMPLIFY, -1, -7},
        {QEL_PARAM_SEPARATION, -100, 0},
        {QEL_PARAM_SEPARATION, 100, 0},
        {QEL_PARAM_SEPARATION, -101, -7},
        {QEL_PARAM_SEPARATION, 101, -7},
        {QEL_PARAM_INTERPOLATION, 2, 0},
        {QEL_PARAM_INTERPOLATION, 3, -7},
        {QEL_PARAM_DSP, 0x7fff, 0},
        {QEL_PARAM_VOLUME, 200, 0},
        {QEL_PARAM_VOLUME, 201, -7},
        {QEL_PARAM_VOLUME, -1, -7},
        {QEL_PARAM_SMIX_VOLUME, 0, 0},
        {QEL_PARAM_SMIX_VOLUME, 201, -7},
        {QEL_PARAM_STATE, 2, -7},
        {12, 0, -7},
        {-1, 0, -7},
    };
    for (const param_case &c : cases) {
        test_module t = make_module(1);
        // For an unknown parameter such as 12 the read itself gives an error code. The comparison
        // still holds, because a refused set must leave the second read equal to the first,
        // whether that is a value or an error.
        int before = qel_get_player(t.get(), c.parameter);
        EXPECT_EQ(qel_set_player(t.get(), c.parameter, c.value), c.expected)
            << "parameter " << c.parameter << " value " << c.value;
        int after = qel_get_player(t.get(), c.parameter);
        EXPECT_EQ(after, c.expected == 0 ? c.value : before)
            << "parameter " << c.parameter << " value " << c.value;
    }
}

// Setting the player flags also ORs them into the module flags, while setting the module flags
// overwrites those alone. Player flags of 0 therefore clear nothing in the module:
// QEL_PF_OFFSET_RULE is still there after the second call.
TEST(ControlParameters, PlayerFlagsAddAndModuleFlagsReplace) {
    test_module t = make_module(2);
    ASSERT_EQ(qel_set_player(t.get(), QEL_PARAM_MODULE_FLAGS, QEL_PF_OFFSET_RULE), 0);
    ASSERT_EQ(qel_set_player(t.get(), QEL_PARAM_PLAYER_FLAGS, 0), 0);
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_MODULE_FLAGS), QEL_PF_OFFSET_RULE);
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_PLAYER_FLAGS), 0);
    ASSERT_EQ(qel_set_player(t.get(), QEL_PARAM_PLAYER_FLAGS, QEL_PF_VBLANK), 0);
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_MODULE_FLAGS), QEL_PF_OFFSET_RULE | QEL_PF_VBLANK);
    ASSERT_EQ(qel_set_player(t.get(), QEL_PARAM_MODULE_FLAGS, 0), 0);
    // Writing 0 drops both bits from the module flags, the one that came in through the player
    // flags included, yet the player flags keep QEL_PF_VBLANK.
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_MODULE_FLAGS), 0);
    EXPECT_EQ(qel_get_player(t.get(), QEL_PARAM_PLAYER_FLAGS), QEL_PF_VBLANK);
}

TEST(ControlParameters, VblankChangeRescansTheSequences) {
    test_module t = make_module(2);
    // Zero serves as a mark: a loaded module with one sequence has 1 here, so the count shows
    // whether a scan has run since.
    t.module().num_sequences = 0; // a rescan restores it
    ASSERT_EQ(qel_set_player(t.get(), QEL_PARAM_PLAYER_FLAGS, QEL_PF_OFFSET_RULE), 0);
    EXPECT_EQ(t.module().num_sequences, 0) << "no timing change, no scan";
    ASSERT_EQ(qel_set_player(t.get(), QEL_PARAM_MODULE_FLAGS, QEL_PF_VBLANK), 0);
    EXPECT_EQ(t.module().num_sequences, 1);
}

// Positions the caller sees after a frame, or after requests.
int frame_position(test_module &t) {
    qel_frame_info_record info{};
    qel_get_frame_info(t.get(), &info);
    return info.position;
}

TEST(ControlMoves, SetPositionRangeAndRestartAtZero) {
    test_module t = make_module(4);
    EXPECT_EQ(qel_set_position(t.get(), 4), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_set_position(t.get(), -1), -QEL_ERR_INVALID);
    // The call returns the accepted position at once, but `order` changes only with the frame
    // played below, which starts at row 0, tick 0.
    EXPECT_EQ(qel_set_position(t.get(), 2), 2);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 2);
    EXPECT_EQ(t.get()->player.row, 0);
    EXPECT_EQ(t.get()->player.tick, 0);
    // Position 0 is stored as -1, which sets it apart from simply being at order 0. The caller
    // still gets 0 back, and the frame info reads 0 once a frame has played.
    EXPECT_EQ(qel_set_position(t.get(), 0), 0);
    EXPECT_EQ(t.get()->player.position, -1) << "order 0 is requested as a restart";
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 0);
    EXPECT_EQ(t.get()->player.row, 0);
    EXPECT_EQ(frame_position(t), 0);
}

TEST(ControlMoves, NextAndPreviousStopAtTheEnds) {
    test_module t = make_module(3);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(qel_prev_position(t.get()), 0) << "at the entry order: restart";
    EXPECT_EQ(t.get()->player.position, -1);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // No frame is played between these moves, so each one counts from the position last requested
    // and not from the order still playing: 0 to 1, 1 to 2, then 2 again at the end.
    EXPECT_EQ(qel_next_position(t.get()), 1);
    EXPECT_EQ(qel_next_position(t.get()), 2);
    EXPECT_EQ(qel_next_position(t.get()), 2) << "the last order stays";
    EXPECT_EQ(qel_prev_position(t.get()), 1);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 1);
}

struct marker_case {
    const char *what;
    std::initializer_list<int> orders; // 0..1 patterns, 254 skip markers
    // The order that must be playing when `call` is made; `expected` is the position the call
    // returns.
    int from;
    int (*call)(qel_context);
    int expected;
};

TEST(ControlMoves, SkipMarkersAreSteppedOverInsideTheList) {
    // In the first row the move from 0 passes the markers at 1 and 2 and lands on 3. In the third,
    // only markers follow order 1, so the move stays at 1. In the last, orders 1 and 0 are both
    // markers, so going back from 2 gives 2 again.
    const marker_case cases[] = {
        {"forward over markers", {0, 254, 254, 1}, 0, qel_next_position, 3},
        {"backward over markers", {0, 254, 254, 1}, 3, qel_prev_position, 0},
        {"markers to the end", {0, 1, 254, 254}, 1, qel_next_position, 1},
        {"backward over a marker", {254, 0, 254, 1}, 3, qel_prev_position, 1},
        {"backward: entry and next are markers", {254, 254, 1, 0}, 2, qel_prev_position, 2},
    };
    for (const marker_case &c : cases) {
        test_module t(4);
        t.add_pattern(4);
        t.add_pattern(4);
        t.set_orders(c.orders);
        // The marker quirk is set before load and start, so the module is already loaded with 254
        // read as a skip marker.
        t.module().quirks |= QF_ORDER_MARKERS;
        ASSERT_EQ(t.load(), 0);
        ASSERT_EQ(t.start(), 0);
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        // Playback begins at the first playable order, which is not always `from`. The request
        // needs a frame of its own to become the playing order before the tested call is made.
        if (c.from != t.get()->player.order) {
            qel_set_position(t.get(), c.from);
            ASSERT_EQ(qel_play_frame(t.get()), 0) << c.what;
        }
        ASSERT_EQ(t.get()->player.order, c.from) << c.what;
        EXPECT_EQ(c.call(t.get()), c.expected) << c.what;
        // Wherever the move ended, the next frame must still play; landing on a marker must not
        // end the song.
        EXPECT_NE(qel_play_frame(t.get()), -QEL_ERR_END) << c.what;
    }
}

TEST(ControlMoves, OrderOfNoSequenceChangesNothing) {
    test_module t = make_module(3);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // 255 marks order 2 as belonging to no sequence. A request for it is not an error: it returns
    // the current position, 0, and stores nothing.
    t.get()->player.order_sequence[2] = 255;
    EXPECT_EQ(qel_set_position(t.get(), 2), 0);
    EXPECT_EQ(t.get()->player.position, 0);
}

TEST(ControlMoves, StopEndsAndRestartReturnsToTheEntry) {
    test_module t = make_module(3);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    qel_stop_module(t.get());
    EXPECT_EQ(frame_position(t), 0) << "a stop request reads as position 0";
    EXPECT_EQ(qel_play_frame(t.get()), -QEL_ERR_END);
    // The end is lasting: further frames keep returning -QEL_ERR_END until a restart is requested.
    EXPECT_EQ(qel_play_frame(t.get()), -QEL_ERR_END);
    // A count that playing did not produce, to show that the restart itself clears it, before any
    // frame is played.
    t.get()->player.loops_completed = 5;
    qel_restart_module(t.get());
    EXPECT_EQ(t.get()->player.loops_completed, 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.order, 0);
    EXPECT_EQ(t.get()->player.row, 0);
}

TEST(ControlMoves, SeekTimeTakesTheLastOrderStartedBefore) {
    // Each 4-row pattern at speed 6, tempo 125 lasts 4 x 6 x 20 = 480 ms.
    const int cases[][2] = {{-5, 0}, {0, 0}, {479, 0}, {480, 1}, {1000, 2}, {100000, 2}};
    for (const auto &c : cases) {
        test_module t = make_module(3);
        EXPECT_EQ(qel_seek_time(t.get(), c[0]), c[1]) << "time " << c[0];
        ASSERT_EQ(qel_play_frame(t.get()), 0);
        EXPECT_EQ(t.get()->player.order, c[1]) << "time " << c[0];
        // A seek goes to the start of an order, not to the exact time: after asking for 1000 ms,
        // the first frame of 20 ms leaves the clock at 960 + 20 = 980.
        EXPECT_EQ(static_cast<int>(t.get()->player.current_time), c[1] * 480 + 20);
    }
}

// The call returns the state from before the change: 2 toggles, 1 mutes, 0 unmutes and -1 only
// reads. The first toggle returns 0 and mutes, the second returns 1 and unmutes, so the read that
// follows gives 0.
TEST(ControlChannels, MuteTogglesAndReports) {
    test_module t = make_module(1);
    EXPECT_EQ(qel_channel_mute(t.get(), 3, 2), 0);
    EXPECT_EQ(qel_channel_mute(t.get(), 3, 2), 1);
    EXPECT_EQ(qel_channel_mute(t.get(), 3, -1), 0);
    EXPECT_EQ(qel_channel_mute(t.get(), 3, 1), 0);
    EXPECT_EQ(qel_channel_mute(t.get(), 3, 0), 1);
    // Channel numbers are checked against the fixed range 0 to 63, not against the 4 channels this
    // module has.
    EXPECT_EQ(qel_channel_mute(t.get(), 63, 1), 0);
    EXPECT_EQ(qel_channel_mute(t.get(), 64, 1), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_channel_mute(t.get(), -1, 1), -QEL_ERR_INVALID);
}

TEST(ControlChannels, VolumeReadsWithNegativeAndSetsInRange) {
    test_module t = make_module(1);
    EXPECT_EQ(qel_channel_vol(t.get(), 0, -1), 100);
    EXPECT_EQ(qel_channel_vol(t.get(), 0, 40), 100);
    // The return value is the volume before the call. 101 is out of range and not stored, which
    // shows in the next call: it still returns 40.
    EXPECT_EQ(qel_channel_vol(t.get(), 0, 101), 40);
    EXPECT_EQ(qel_channel_vol(t.get(), 0, 0), 40);
    EXPECT_EQ(qel_channel_vol(t.get(), 0, -1), 0);
    EXPECT_EQ(qel_channel_vol(t.get(), 64, 0), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_channel_vol(t.get(), -1, 0), -QEL_ERR_INVALID);
}

TEST(ControlChannels, InjectedEventIsReadAtTheNextTick) {
    test_module t = make_module(1);
    qel_note_event ev = {49, 0, 0, 0, 0, 0, 0, 0};
    // This call and the next three must leave no trace: two channel numbers outside 0 to 63, one
    // past the module's channels, and a null event.
    qel_inject_event(t.get(), 64, &ev);
    qel_inject_event(t.get(), -1, &ev);
    qel_inject_event(t.get(), 4, &ev); // past the module's 4 channels
    qel_inject_event(t.get(), 1, nullptr);
    qel_inject_event(t.get(), 2, &ev);
    EXPECT_EQ(t.get()->player.injected_events[2].pending, 1);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(t.get()->player.injected_events[2].pending, 0);
    // Notes in events count from 1 and keys from 0, so note 49 becomes key 48. Channel 1, which
    // got the null event, still has no key.
    EXPECT_EQ(t.get()->player.channel_states[2].key, 48);
    EXPECT_EQ(t.get()->player.channel_states[1].key, -1);
    // Not playing: ignored.
    qel_end_player(t.get());
    qel_inject_event(t.get(), 2, &ev);
}

TEST(ControlContext, InstrumentPathIsCopiedAndReplaced) {
    context_ptr ctx = make_context();
    std::string path = "/some/where";
    EXPECT_EQ(qel_set_instrument_path(ctx.get(), path.c_str()), 0);
    // Changing the caller's string after the call shows that the context holds its own copy and
    // not the pointer.
    path[1] = 'X';
    EXPECT_STREQ(ctx->settings.instrument_path, "/some/where");
    EXPECT_EQ(qel_set_instrument_path(ctx.get(), "other"), 0);
    EXPECT_STREQ(ctx->settings.instrument_path, "other");
    EXPECT_EQ(qel_set_instrument_path(ctx.get(), nullptr), 0);
    EXPECT_EQ(ctx->settings.instrument_path, nullptr);
    EXPECT_EQ(qel_set_instrument_path(ctx.get(), "kept"), 0); // freed with the context
}

TEST(ControlContext, FreeingAPlayingContextReleasesEverything) {
    test_module t = make_module(2);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    // The leak checker of the sanitizer build verifies the release.
    t.ctx.reset();
    // Freeing a null context is allowed and does nothing.
    qel_free_context(nullptr);
}

} // namespace

namespace {

// Random mixes of moves, stops, restarts, seeks and frames on order lists
// full of markers: positions stay inside the list and nothing reads past it
// (the sanitizer build checks the reads).
TEST(ControlMoves, RandomCallSequencesKeepPositionsInRange) {
    uint32_t seed = 12345;
    // The low 8 bits are dropped because they repeat with a short period in this kind of
    // generator. The result is 0 to n - 1, so n must not be 0.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 40; round++) {
        test_module t(2);
        t.add_pattern(2);
        t.add_pattern(3);
        int length = 1 + static_cast<int>(next(12));
        // Only patterns 0 and 1 are added below; 7 and 255 name none, and 254 is listed twice to
        // make markers more frequent.
        const uint8_t values[] = {0, 1, 254, 254, 255, 7};
        for (int o = 0; o < length; o++) t.mod().orders[o] = values[next(6)];
        // One order is overwritten with pattern 0 or 1, so every list holds at least one playable
        // order and can be started.
        t.mod().orders[next(static_cast<uint32_t>(length))] = static_cast<uint8_t>(next(2));
        t.mod().length = length;
        t.mod().restart = static_cast<int>(next(static_cast<uint32_t>(length)));
        // One tick per row makes patterns of 2 and 3 rows pass in a few frames, so 200 steps cross
        // many order changes.
        t.mod().initial_speed = 1;
        if (next(2)) t.module().quirks |= QF_ORDER_MARKERS;
        ASSERT_EQ(t.load(), 0);
        ASSERT_EQ(t.start(), 0);
        for (int step = 0; step < 200; step++) {
            switch (next(8)) {
            case 0: qel_next_position(t.get()); break;
            case 1: qel_prev_position(t.get()); break;
            // The request runs from -1 to 12 while valid positions end at 11 or lower, so both
            // ends of the range check are hit.
            case 2: qel_set_position(t.get(), static_cast<int>(next(14)) - 1); break;
            case 3: qel_seek_time(t.get(), static_cast<int>(next(400)) - 20); break;
            case 4:
                // Only one in four of these draws stops the module, since a stopped player returns
                // nothing but the end until a restart or a move.
                if (next(4) == 0) qel_stop_module(t.get());
                break;
            case 5: qel_restart_module(t.get()); break;
            default: qel_play_frame(t.get()); break;
            }
            const player_state &p = t.get()->player;
            // Negative positions are requests, -1 being the restart, so the lower bound is -2.
            // `order` below names a place in the list and may never be negative.
            ASSERT_GE(p.position, -2);
            ASSERT_LT(p.position, t.mod().length > 0 ? t.mod().length : 1);
            ASSERT_GE(p.order, 0);
            ASSERT_LT(p.order, t.mod().length > 0 ? t.mod().length : 1);
        }
    }
}

} // namespace
