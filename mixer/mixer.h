// SPDX-License-Identifier: MIT
// The software mixer (mix_*): renders the voices the player's voice layer
// (player/voices.h) has bound to samples.
#pragma once

#include "core/context.h"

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
