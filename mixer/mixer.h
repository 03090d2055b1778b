// SPDX-License-Identifier: MIT
// The voice layer (vchan_*) and the software mixer (mix_*). The player talks
// to channels; the voice layer maps them to voices; the mixer renders voices.
#pragma once

#include "core/context.h"

// Voice layer (mixer/voices.cpp)
int vchan_open(engine_context &ctx, int track_channels);
void vchan_close(engine_context &ctx);
void vchan_clear(engine_context &ctx);
int vchan_lookup(engine_context &ctx, int channel);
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
void vchan_free_voice(engine_context &ctx, int voice, bool mute);
int vchan_take_voice(engine_context &ctx, int channel);
int vchan_reclaim_voice(engine_context &ctx);

// Mixer (mixer/mixer.cpp)
int mix_open(engine_context &ctx, int rate, int format, int c4_rate);
void mix_close(engine_context &ctx);
void mix_render_tick(engine_context &ctx);
void mix_bind_sample(engine_context &ctx, int voice, int sample);
void mix_set_volume(engine_context &ctx, int voice, int volume);
void mix_seek(engine_context &ctx, int voice, int position, int fraction);
int mix_tell(engine_context &ctx, int voice);
void mix_set_filter_param(engine_context &ctx, int voice, int kind, int value);
// `buffer_position` < 0 means "none"
void mix_declick(engine_context &ctx, int voice, int new_volume, int new_pan, int buffer_position,
                 int frames);
void mix_ramp_residual(engine_context &ctx, int voice, int buffer_position, int frames);

// Frames in one tick at the current tempo (also the scan's unit of time).
int mix_tick_frames(const engine_context &ctx);
