// SPDX-License-Identifier: MIT
// Decoding of the shared effect codes into channel settings, memories and
// row-effect bits; the per-tick work those bits ask for is channel_tick's.
#pragma once

#include "core/context.h"

// Applies slot 0 (first pair) or slot 1 (second pair) of `ev` to the channel.
void apply_effect(engine_context &ctx, channel_state &ch, int channel, const note_event &ev,
                  int slot);
// Tone-portamento target from the event's note (used by 0x03, 0x05, 0x7A).
void setup_portamento(engine_context &ctx, channel_state &ch, const note_event &ev);
// Whether this tick starts a row for the module's reading style.
bool first_tick(const engine_context &ctx);
// tick % speed for speed > 0, without the division while the tick is still
// inside the first row's span (as it is on most ticks).
inline int tick_in_row(int tick, int speed) {
    return static_cast<unsigned>(tick) < static_cast<unsigned>(speed) ? tick : tick % speed;
}
