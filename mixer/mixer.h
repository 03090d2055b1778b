// SPDX-License-Identifier: MIT
// The software mixer (mix_*): renders the voices the player's voice layer
// has bound to samples. It sees only its own state: the voices, the sample
// lookup and the synthesizer the player gave it.
#pragma once

#include "core/model.h"
#include "mixer/mixer_state.h"

// Mixer (mixer/mixer.cpp)
int mix_open(mixer_state &m, int rate, int format, int c4_rate);
void mix_close(mixer_state &m);
// Renders one tick of every voice; afterwards each voice's `ended` says what
// happened to it. With `skip_audio` set only the voices move on, and the
// synthesizer's chip runs on without output.
void mix_render_tick(mixer_state &m, const mix_tick &tick);
// The same for the listed voices alone (ascending numbers, each with a
// channel): the voice layer lists the voices it has assigned, so that the
// free ones cost nothing.
void mix_render_voices(mixer_state &m, const mix_tick &tick, const int *voices, int count);
// Binds a sample to a voice with the rules the player chose for it.
void mix_bind_sample(mixer_state &m, int voice, int sample, const voice_rules &rules);
void mix_set_volume(mixer_state &m, int voice, int volume);
void mix_seek(mixer_state &m, int voice, int position, int fraction);
int mix_tell(mixer_state &m, int voice);
void mix_set_filter_param(mixer_state &m, int voice, int kind, int value);
// `buffer_position` < 0 means "none"
void mix_declick(mixer_state &m, int voice, int new_volume, int new_pan, int buffer_position,
                 int frames);
void mix_ramp_residual(mixer_state &m, int voice, int buffer_position, int frames);
