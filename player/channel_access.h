// SPDX-License-Identifier: MIT
// Lookups the player makes on every event and tick: the channel's instrument
// (module instruments first, then the sound-effect instruments), its samples,
// sub-instruments by key, and envelope indices checked against the points.
#pragma once

#include "core/context.h"

// Module instrument `index` when it exists and has sub-instruments.
bool instrument_valid(const engine_context &ctx, int index);
// Module or sound-effect instrument `index`, or null. Inline: looked up
// several times in every channel's tick.
inline const instrument *any_instrument(const engine_context &ctx, int index) {
    const module_record &mod = ctx.module.mod;
    if (index < 0) return nullptr;
    if (index < mod.num_instruments) return mod.instruments ? &mod.instruments[index] : nullptr;
    index -= mod.num_instruments;
    if (index < ctx.smix.smix_instrument_count && ctx.smix.smix_instruments)
        return &ctx.smix.smix_instruments[index];
    return nullptr;
}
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
// Inline: every envelope step of every tick asks for them.
inline int envelope_points(const envelope &e) {
    if (e.num_points < 0) return 0;
    return e.num_points > MAX_ENVELOPE_POINTS ? MAX_ENVELOPE_POINTS : e.num_points;
}
inline int envelope_checked_point(const envelope &e, int flag, int index) {
    if (!(e.flags & flag)) return -1;
    return index >= 0 && index < envelope_points(e) ? index : -1;
}
inline int envelope_sustain_point(const envelope &e) {
    return envelope_checked_point(e, ENV_SUSTAIN, e.sustain_start);
}
inline int envelope_sustain_end_point(const envelope &e) {
    return envelope_checked_point(e, ENV_SUSTAIN, e.sustain_end);
}
inline int envelope_loop_start_point(const envelope &e) {
    if (envelope_checked_point(e, ENV_LOOP, e.loop_end) < 0) return -1;
    return envelope_checked_point(e, ENV_LOOP, e.loop_start);
}
inline int envelope_loop_end_point(const envelope &e) {
    if (envelope_checked_point(e, ENV_LOOP, e.loop_start) < 0) return -1;
    return envelope_checked_point(e, ENV_LOOP, e.loop_end);
}
inline bool envelope_active(const envelope &e) {
    return (e.flags & ENV_ON) && envelope_points(e) > 0;
}
