// SPDX-License-Identifier: MIT
// play_channel_tick: one channel's tick. Tempo slide, delayed events,
// retrigger and note cut, scheduled key-off, then the volume, frequency and
// pan steps and the slides, whose results go to the channel's voice.
#include "player/channel_access.h"
#include "player/effects.h"
#include "player/extras.h"
#include "player/flow_rules.h"
#include "player/player.h"
#include "player/tick_steps.h"
#include "player/voices.h"

namespace {
struct retrigger_entry {
    int add, multiply, divide;
};
constexpr retrigger_entry retrigger_table[17] = {
    {0, 1, 1}, {-1, 1, 1}, {-2, 1, 1}, {-4, 1, 1}, {-8, 1, 1}, {-16, 1, 1},
    {0, 2, 3}, {0, 1, 2},  {0, 1, 1},  {1, 1, 1},  {2, 1, 1},  {4, 1, 1},
    {8, 1, 1}, {16, 1, 1}, {0, 3, 2},  {0, 2, 1},  {0, 0, 1}};

void retrigger(engine_context &ctx, channel_state &ch, int channel) {
    int before = ch.retrigger_countdown--;
    bool fire = (ctx.module.quirks & QF_S3M_RETRIG) ? ch.retrigger_countdown <= 0 : before == 1;
    if (!fire) return;
    int kind = ch.retrigger_kind < 0 ? 0 : ch.retrigger_kind > 16 ? 16 : ch.retrigger_kind;
    if (kind > 15)
        ch.note_state |= NOTE_ENDED;
    else
        vchan_seek(ctx, channel, 0);
    const retrigger_entry &r = retrigger_table[kind];
    ch.volume = (ch.volume + r.add) * r.multiply / r.divide;
    ch.retrigger_countdown = ch.retrigger_param & 15;
}

bool instrument_playable(const engine_context &ctx, int index) {
    const instrument *ins = any_instrument(ctx, index);
    return ins && ins->num_subs > 0 && ins->subs;
}
} // namespace

void play_channel_tick(engine_context &ctx, int channel) {
    player_state &pl = ctx.player;
    if (!pl.channel_states || channel < 0 || channel >= pl.channel_count) return;
    if (vchan_parked(ctx, channel)) {
        // All the tick would do: the global volume's clamp of volume_slide_step.
        clamp_global_volume(ctx);
        return;
    }
    channel_state &ch = pl.channel_states[channel];
    ch.final_volume = 0;
    if ((ch.row_effects & ROW_TEMPO_SLIDE) && !first_tick(ctx)) {
        pl.tempo = slid_tempo(pl.tempo, ch.tempo_slide);
    }
    if (ch.note_delay > 0 && ch.note_delay-- == 1) read_event(ctx, ch.delayed_event, channel);
    const int voice = vchan_lookup(ctx, channel);
    if (voice < 0) {
        volume_slide_step(ctx, channel);
        ch.final_position = -1;
        // A background channel left with nothing running repeats this tick
        // unchanged (its record is written only when a voice comes to it):
        // later ticks are skipped.
        if (!(ch.row_effects & ROW_TEMPO_SLIDE) && ch.note_delay <= 0 && volume_slide_idle(ch))
            vchan_park(ctx, channel);
        return;
    }
    bool virt = is_virtual_channel(ctx, channel);
    int act = virt ? vchan_action_of(ctx, channel) : NNA_NONE;
    const bool playable = instrument_playable(ctx, ch.instrument);
    if (pl.tick == 0 && virt && (!playable || act == NNA_CUT)) {
        vchan_stop(ctx, channel);
        return;
    }
    if (!playable) return;
    if (virt) {
        // A duplicate check's action adds to the new-note action.
        const int dup = vchan_duplicate_action_of(ctx, channel);
        if (dup == NNA_OFF) ch.note_state |= NOTE_RELEASED;
        if (dup == NNA_FADE) ch.note_state |= NOTE_FADING;
    }
    extras_play(ctx, channel);
    if (ch.row_effects & ROW_RETRIGGER) retrigger(ctx, ch, channel);
    if (ch.key_off_countdown > 0 && ch.key_off_countdown-- == 1) ch.note_state |= NOTE_RELEASED;
    volume_step(ctx, channel, act);
    frequency_step(ctx, channel, act);
    pan_step(ctx, channel, act);
    volume_slide_step(ctx, channel);
    pitch_slide_step(ctx, channel);
    pan_slide_step(ctx, channel);
    if ((ctx.module.quirks & QF_PROTRACKER_RULES) && ch.instrument < ctx.module.mod.num_instruments)
        invert_loop_step(ctx, channel);
    if (ch.note_state & NOTE_RELEASE_NEXT_TICK) ch.note_state |= NOTE_RELEASED;
    ch.final_position = vchan_lookup(ctx, channel) >= 0 ? vchan_tell(ctx, channel) : -1;
}
