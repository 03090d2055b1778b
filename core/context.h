// SPDX-License-Identifier: MIT
// The one record per context: player, mixer, module, sound-effect data and
// the context state. Allocated zeroed by qel_create_context.
#pragma once

#include "core/model.h"
#include "mixer/mixer_state.h"
#include "player/player_state.h"

struct smix_data {
    int smix_channels;
    int smix_instrument_count;
    int smix_sample_count;
    instrument *smix_instruments;
    sample *smix_samples;
};

struct qel_engine_context {
    player_state player;
    mixer_state mixer;
    loaded_module module;
    smix_data smix;
    load_settings settings; // the caller's, for the next load
    int state;
};

using engine_context = qel_engine_context;

// The sample with index `s`: the module's samples come first, the
// sound-effect samples after them. Null when there is no such sample.
inline const sample *sample_of(const engine_context &ctx, int s) {
    const module_record &m = ctx.module.mod;
    if (m.samples && s >= 0 && s < m.num_samples) return &m.samples[s];
    const int e = s - (m.num_samples > 0 ? m.num_samples : 0);
    if (ctx.smix.smix_samples && e >= 0 && e < ctx.smix.smix_sample_count)
        return &ctx.smix.smix_samples[e];
    return nullptr;
}
