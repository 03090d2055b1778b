// SPDX-License-Identifier: MIT
// Vibrato, tremolo and panbrello oscillators: sine, ramp, square and random
// waveforms scaled by depth; the ramp and square differ between families.
#include "player/random.h"
#include "player/tick_steps.h"

namespace {
// Reading an oscillator and moving it on are separate calls: lfo_value turns the phase into a
// signed offset times the depth, and lfo_advance then steps the phase through its 64-step cycle.
// Reading leaves the lfo as it is, but the random waveform draws from the context's generator.
constexpr int sine_table[64] = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24};
} // namespace

int lfo_value(engine_context &ctx, const lfo &l, bool is_pitch) {
    int style = ctx.module.read_event_style;
    int phase = ((l.phase % 64) + 64) % 64;
    int wave = l.waveform & 3;
    // Tested before the zero-rate exit and the common ramp: this one rises from 1 at phase 0 to
    // 249 at 31, then restarts at -255.
    if (style == READ_EVENT_FT2 && is_pitch && l.rate != 0 && wave == 1)
        return (((phase + 32) % 64) * 8 - 255) * l.depth;
    if (l.rate == 0) return 0;
    if ((style == READ_EVENT_ST3 || style == READ_EVENT_IT) && wave == 2)
        return (phase < 32 ? 255 : 0) * l.depth;
    switch (wave) {
    case 0: return sine_table[phase] * l.depth;
    case 1: return (255 - phase * 8) * l.depth;
    case 2: return (phase < 32 ? 255 : -255) * l.depth;
    default: return (static_cast<int>(player_random(ctx) & 0x1FF) - 256) * l.depth;
    }
}

void lfo_advance(lfo &l) {
    l.phase = (l.phase + l.rate) % 64;
}
