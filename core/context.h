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
    int state;
};

using engine_context = qel_engine_context;
