// SPDX-License-Identifier: MIT
// A small in-memory module and a started player for the player tests: a few
// channels, instruments with one sub-instrument and one 8-bit sample each,
// channel state reset as at the start of playback. Events are fed to
// read_event directly and ticks run play_channel_tick, so the tests look at
// channel state, not audio.
#pragma once

#include <memory>
#include <vector>

#include "core/context.h"
#include "player/voices.h"
#include "player/player.h"

struct player_fixture {
    std::unique_ptr<engine_context> owner;
    engine_context &ctx;
    std::vector<std::vector<int8_t>> sample_data;

    explicit player_fixture(int style, quirk_flags quirks = 0, int channels = 4,
                            int instruments = 2);
    ~player_fixture();
    player_fixture(const player_fixture &) = delete;
    player_fixture &operator=(const player_fixture &) = delete;

    channel_state &ch(int c = 0) { return ctx.player.channel_states[c]; }
    instrument &ins(int i) { return ctx.module.mod.instruments[i]; }
    sub_instrument &sub(int i) { return ctx.module.mod.instruments[i].subs[0]; }
    // Allocates channel states and voices; call after changing the module.
    void start();
    // Reads one row: tick 0, events on channels 0.., then one tick.
    void row(std::initializer_list<note_event> events);
    // Runs the remaining ticks of the row one at a time.
    void tick();
    void ticks(int n) {
        for (int i = 0; i < n; i++) tick();
    }
    int voice_of(int c) { return vchan_lookup(ctx, c); }
};

inline note_event ev(int note, int ins = 0, int vol = 0, int fx = 0, int fxp = 0, int fx2 = 0,
                     int fx2p = 0) {
    note_event e{};
    e.note = static_cast<uint8_t>(note);
    e.instrument = static_cast<uint8_t>(ins);
    e.volume = static_cast<uint8_t>(vol);
    e.fx_type = static_cast<uint8_t>(fx);
    e.fx_param = static_cast<uint8_t>(fxp);
    e.fx2_type = static_cast<uint8_t>(fx2);
    e.fx2_param = static_cast<uint8_t>(fx2p);
    return e;
}
