// SPDX-License-Identifier: MIT
// The voice layer (vchan_*): the player talks to channels, the voice layer
// maps them to voices, performs new-note actions and duplicate checks, keeps
// released notes on background channels and calls the mixer for each voice.
#pragma once

#include "core/context.h"
#include "mixer/mixer.h"

int vchan_open(engine_context &ctx, int track_channels);
void vchan_close(engine_context &ctx);
void vchan_clear(engine_context &ctx);
// The voice that plays the channel, or -1. Inline: asked for several times
// in every channel's tick.
inline int vchan_lookup(const engine_context &ctx, int channel) {
    const player_state &p = ctx.player;
    const auto below = [](int value, int limit) {
        return limit > 0 && static_cast<unsigned>(value) < static_cast<unsigned>(limit);
    };
    if (!p.channel_map || !below(channel, p.channel_count)) return -1;
    const int v = p.channel_map[channel].voice;
    return below(v, ctx.mixer.voice_count) ? v : -1;
}
// A background channel without a voice whose tick changes nothing of it is
// parked: its ticks are skipped until a voice comes to it (or the voices are
// cleared).
void vchan_park(engine_context &ctx, int channel);
// Inline: asked for every channel on every tick.
inline bool vchan_parked(const engine_context &ctx, int channel) {
    const player_state &p = ctx.player;
    return p.channel_map &&
           static_cast<unsigned>(channel) < static_cast<unsigned>(p.channel_count) &&
           p.channel_map[channel].parked && p.channel_map[channel].voice < 0;
}
// The first channel from `channel` on that is not parked (the channel count
// when all the rest are).
inline int vchan_parked_run_end(const engine_context &ctx, int channel) {
    const player_state &p = ctx.player;
    if (!p.channel_map || channel < 0) return channel;
    const channel_map_entry *map = p.channel_map;
    const int count = p.channel_count;
    while (channel < count && map[channel].parked && map[channel].voice < 0) ++channel;
    return channel;
}
int vchan_start_note(engine_context &ctx, int channel, int instrument, int sample, int note,
                     int new_note_action, int duplicate_check, int duplicate_action);
void vchan_set_note(engine_context &ctx, int channel, int note);
void vchan_set_bend(engine_context &ctx, int channel, int bend);
void vchan_set_volume(engine_context &ctx, int channel, int volume);
void vchan_set_pan(engine_context &ctx, int channel, int pan);
void vchan_seek(engine_context &ctx, int channel, int position);
void vchan_swap_sample(engine_context &ctx, int channel, int sample);
void vchan_set_action(engine_context &ctx, int channel, int action);
void vchan_past_notes(engine_context &ctx, int channel, int action);
void vchan_stop(engine_context &ctx, int channel);
void vchan_set_filter_param(engine_context &ctx, int channel, int kind, int value);
int vchan_tell(engine_context &ctx, int channel);
int vchan_action_of(engine_context &ctx, int channel);
// The duplicate action a duplicate check gave the channel's voice, or -1.
int vchan_duplicate_action_of(engine_context &ctx, int channel);
void vchan_free_voice(engine_context &ctx, int voice, bool mute);
int vchan_take_voice(engine_context &ctx, int channel);
int vchan_reclaim_voice(engine_context &ctx);
// Renders one tick, then applies what the mixer reports of each voice: a
// sample end marks the channel (and frees the voice under
// QF_RESET_AT_SAMPLE_END), a voice without pitch is freed.
void vchan_render_tick(engine_context &ctx, const mix_tick &tick);
