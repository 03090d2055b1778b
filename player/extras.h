// SPDX-License-Identifier: MIT
// Hooks into the format extras (MED synthetic instruments, His Master's Noise
// wave tables). Each hook runs the operation of the kind the channel's record
// is tagged with (extras_records.h) and does nothing for modules without
// extras.
#pragma once

#include "core/context.h"

// The channel's extras record for the module's extras kind (null for none);
// -1 when memory runs out.
int create_channel_extras(engine_context &ctx, void **out);
// A channel reset: clears the record's per-note state (null: nothing).
void reset_channel_extras(void *record);
// read_row: the next row of the channel's track holds the instrument.
void extras_hold_lookahead(engine_context &ctx, int channel, const note_event &next);
// Effect codes without a handler of their own.
void extras_effect(engine_context &ctx, int channel, int type, int param);
// The channel's extras record, or null. Most modules have none, so the
// per-tick hooks below test this inline and call into the format's
// operations only for a channel that has a record.
inline void *channel_extras_record(const engine_context &ctx, int channel) {
    const player_state &p = ctx.player;
    return p.channel_states && channel >= 0 && channel < p.channel_count
               ? p.channel_states[channel].extras
               : nullptr;
}
void run_extras_play(engine_context &ctx, int channel);
int run_extras_volume(engine_context &ctx, int channel, int volume);
double run_extras_vibrato(engine_context &ctx, int channel);
int run_extras_bend(engine_context &ctx, int channel);
// Per-tick work of the channel's instrument extras.
inline void extras_play(engine_context &ctx, int channel) {
    if (channel_extras_record(ctx, channel)) run_extras_play(ctx, channel);
}
// Volume after the instrument's synthetic volume.
inline int extras_volume(engine_context &ctx, int channel, int volume) {
    return channel_extras_record(ctx, channel) ? run_extras_volume(ctx, channel, volume) : volume;
}
// Period offset of the MED synth vibrato (advances its phase).
inline double extras_vibrato(engine_context &ctx, int channel) {
    return channel_extras_record(ctx, channel) ? run_extras_vibrato(ctx, channel) : 0.0;
}
// Bend added by the MED synth arpeggio.
inline int extras_bend(engine_context &ctx, int channel) {
    return channel_extras_record(ctx, channel) ? run_extras_bend(ctx, channel) : 0;
}
// MED reader: an instrument row with a note clears the synth counters.
void extras_clear_synth_counters(engine_context &ctx, int channel);
// MED reader: a multi-sample instrument without synth sequences.
bool extras_multi_sample(const engine_context &ctx, int instrument);

// The MED section flow (core/med_extras.h): an OctaMED song whose section
// list is longer than the order list plays its positions through these.
// Without a flow they do nothing (next: -1, at end: true).
// The order advance: the next position's order, or -1. `resync` is set
// when the player takes the order's start time and settings (a position
// where the order is first entered, or a move from outside).
int extras_flow_next(engine_context &ctx, bool &resync);
// A position jump (`jump`: `target` is a song position) or a move to order
// `target` from outside, taken at the next order advance.
void extras_flow_request(engine_context &ctx, int target, bool jump);
// Playback (re)starts at the position of the order it starts on.
void extras_flow_restart(engine_context &ctx);
// The end detector: the song stands at the position its sequence ends at.
bool extras_flow_at_end(const engine_context &ctx);
