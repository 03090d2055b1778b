// SPDX-License-Identifier: MIT
// Internals of the effect decoder, split by family of effects: slides
// (effects_slides.cpp), song flow (effects_flow.cpp), persistent effects
// (effects_persistent.cpp), note pitch and rhythm (effects_notes.cpp),
// channel settings (effects_channel.cpp) and the extended effects
// (effects_extended.cpp).
#pragma once

#include "core/context.h"

struct effect_args {
    int type;
    int param;
    int slot;
    int channel;
    bool st3;  // one shared memory for most effects
    bool fine; // the fine-slide parameter forms apply to this slot
};

// Each returns false when the code is not one of its family.
bool decode_slides(engine_context &ctx, channel_state &ch, const note_event &ev,
                   const effect_args &a);
bool decode_flow(engine_context &ctx, const effect_args &a);
bool decode_persistent(engine_context &ctx, channel_state &ch, const note_event &ev,
                       const effect_args &a);
bool decode_notes(engine_context &ctx, channel_state &ch, const note_event &ev,
                  const effect_args &a);
bool decode_channel(engine_context &ctx, channel_state &ch, const note_event &ev,
                    const effect_args &a);
void decode_extended(engine_context &ctx, channel_state &ch, const note_event &ev,
                     const effect_args &a);

// The two digits of an effect parameter.
inline int high_nibble(int v) {
    return v >> 4;
}
inline int low_nibble(int v) {
    return v & 15;
}

// A parameter of 0 takes the low byte of the memory; others are stored.
template <typename T> int remember(T &memory, int value) {
    if (value == 0) return static_cast<int>(memory) & 0xFF;
    memory = static_cast<T>(value);
    return value;
}

void recompute_tick_time(engine_context &ctx);
void set_tempo(engine_context &ctx, int param);
void set_speed(engine_context &ctx, int value);
void volume_slide(engine_context &ctx, channel_state &ch, int param, bool fine);
void fine_pitch_slide(channel_state &ch, double delta);
void pattern_delay(engine_context &ctx, int value);
