// SPDX-License-Identifier: MIT
// The length of a tick, in one place: in ms for the song clock and the scan,
// in output frames for the mixer.
#pragma once

#include "core/context.h"

// Ms per tick at `tempo` (positive) under the module's timing.
inline double tick_duration(double time_factor, double reference_rate, int tempo) {
    return time_factor * reference_rate / tempo;
}

// The tick the player has just advanced the song clock over: its frames at
// the output rate (0 for a tempo that gives none, at most the mixer's
// longest tick) and the song time it covers.
mix_tick tick_to_render(const engine_context &ctx);
