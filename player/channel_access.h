// SPDX-License-Identifier: MIT
// Lookups the player makes on every event and tick: the channel's instrument
// (module instruments first, then the sound-effect instruments), its samples,
// sub-instruments by key, and envelope indices checked against the points.
#pragma once

#include "core/context.h"

// Module instrument `index` when it exists and has sub-instruments.
bool instrument_valid(const engine_context &ctx, int index);
// Module or sound-effect instrument `index`, or null.
const instrument *any_instrument(const engine_context &ctx, int index);
// Whether `index` names a sound-effect instrument.
bool is_smix_instrument(const engine_context &ctx, int index);
// Module or sound-effect sample, or null.
sample *any_sample(engine_context &ctx, int index);
// Whether `channel` is a sound-effect channel (after the module channels).
bool is_smix_channel(const engine_context &ctx, int channel);

// The sub-instrument that plays `key` on module instrument `index`, or null.
const sub_instrument *lookup_sub_instrument(const engine_context &ctx, int index, int key);
// Keyboard-map transpose of `key` on a module instrument (0 when none).
int key_transpose(const engine_context &ctx, int index, int key);

// Envelope points that are safe to read (0..32) and its sustain and loop
// points, or -1 when the flag is off or the index from the file is bad.
int envelope_points(const envelope &e);
int envelope_sustain_point(const envelope &e);
int envelope_sustain_end_point(const envelope &e);
int envelope_loop_start_point(const envelope &e);
int envelope_loop_end_point(const envelope &e);
bool envelope_active(const envelope &e);
