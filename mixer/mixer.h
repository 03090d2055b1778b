// SPDX-License-Identifier: MIT
// The software mixer (mix_*): renders the voices the player's voice layer
// (player/voices.h) has bound to samples.
#pragma once

#include "core/context.h"

// Mixer (mixer/mixer.cpp)
int mix_open(engine_context &ctx, int rate, int format, int c4_rate);
void mix_close(engine_context &ctx);
// Renders one tick of every voice; afterwards each voice's `ended` says what
// happened to it.
void mix_render_tick(engine_context &ctx, const mix_tick &tick);
// Binds a sample to a voice with the rules the player chose for it.
void mix_bind_sample(engine_context &ctx, int voice, int sample, const voice_rules &rules);
void mix_set_volume(engine_context &ctx, int voice, int volume);
void mix_seek(engine_context &ctx, int voice, int position, int fraction);
int mix_tell(engine_context &ctx, int voice);
void mix_set_filter_param(engine_context &ctx, int voice, int kind, int value);
// `buffer_position` < 0 means "none"
void mix_declick(engine_context &ctx, int voice, int new_volume, int new_pan, int buffer_position,
                 int frames);
void mix_ramp_residual(engine_context &ctx, int voice, int buffer_position, int frames);
