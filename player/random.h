// SPDX-License-Identifier: MIT
// The player's random numbers (random waveforms, IT random volume and pan):
// one generator per context with a fixed seed, so renders are repeatable.
#pragma once

#include <cstdint>

#include "core/context.h"

// Restarts the sequence, as at the start of playback.
void player_random_seed(engine_context &ctx);
// The next number of the sequence.
uint32_t player_random(engine_context &ctx);
// A number in 0..n-1 (n positive).
int random_below(engine_context &ctx, int n);
