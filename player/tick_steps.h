// SPDX-License-Identifier: MIT
// The steps of one channel's tick: envelopes, LFOs, volume, frequency, pan
// and the slides. play_channel_tick (channel_tick.cpp) runs them in order.
#pragma once

#include "core/context.h"

// The steps take `act`, the new-note action of the voice on a background
// channel (NNA_OFF releases, NNA_FADE fades the note); a track channel's own
// note has none of them.
constexpr int NNA_NONE = 256;

// Envelopes (envelopes.cpp). The steps are inline up to the test most
// envelopes stop at (off), the rest is out of line.
int envelope_value_on(const envelope &e, int tick, int fallback);
inline int envelope_value(const envelope &e, int tick, int fallback) {
    if (tick < 0 || !(e.flags & ENV_ON)) return fallback;
    return envelope_value_on(e, tick, fallback);
}
void envelope_advance(const envelope &e, int &tick, bool released);
void envelope_advance_it(const envelope &e, int &tick, bool released, bool key_off_now);
// Sustain and loops of an envelope that is on, for the module's style.
void envelope_apply_points(const engine_context &ctx, const channel_state &ch, const envelope &e,
                           int &tick, int act);
// Advances one envelope position unless `paused`, then applies its sustain and
// loops for the module's style.
inline void envelope_tick_update(const engine_context &ctx, const channel_state &ch,
                                 const envelope &e, int &tick, bool paused, int act) {
    if (paused) return;
    if (tick < 65535) tick++;
    if (!(e.flags & ENV_ON) || e.num_points <= 0) return;
    envelope_apply_points(ctx, ch, e, tick, act);
}

// The arpeggio's steps in use (1 to 16) and its move to the next one, made
// on every tick whether or not the arpeggio sounds.
inline int arpeggio_span(const channel_state &ch) {
    return ch.arpeggio_length > 0 && ch.arpeggio_length <= 16 ? ch.arpeggio_length : 1;
}
inline void arpeggio_next(channel_state &ch) {
    const int length = arpeggio_span(ch);
    ch.arpeggio_index = length == 1 ? 0 : (ch.arpeggio_index + 1) % length;
}
// The instrument vibrato's sweep runs down by 2 a tick.
inline void vibrato_sweep_step(channel_state &ch) {
    ch.instrument_vibrato_sweep =
        ch.instrument_vibrato_sweep > 2 ? ch.instrument_vibrato_sweep - 2 : 0;
}

// LFOs (lfo.cpp): waveform value times depth, and the phase step.
int lfo_value(engine_context &ctx, const lfo &l, bool is_pitch);
void lfo_advance(lfo &l);

// Steps (volume_step.cpp, frequency_step.cpp, pan_step.cpp, slide_steps.cpp)
void volume_step(engine_context &ctx, int channel, int act);
void frequency_step(engine_context &ctx, int channel, int act);
void pan_step(engine_context &ctx, int channel, int act);
void volume_slide_step(engine_context &ctx, int channel);
// Whether volume_slide_step only clamps the channel's volumes (no slide, no
// split partner to follow): then a second call changes nothing of the channel.
bool volume_slide_idle(const channel_state &ch);
// The clamp of the global volume that every volume_slide_step ends with.
inline void clamp_global_volume(engine_context &ctx) {
    int &g = ctx.player.global_volume;
    const int most = ctx.module.global_volume_base;
    g = g < 0 ? 0 : g > most ? most : g;
}
void pitch_slide_step(engine_context &ctx, int channel);
void pan_slide_step(engine_context &ctx, int channel);
void invert_loop_step(engine_context &ctx, int channel);

// Whether the channel is a virtual channel (carries a note moved aside).
inline bool is_virtual_channel(const engine_context &ctx, int channel) {
    return channel >= ctx.player.track_channels;
}
