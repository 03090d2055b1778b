// SPDX-License-Identifier: MIT
// The mixing routines: one inner loop per combination of interpolation, sample
// width, output channels and filter, reached through tables indexed by the
// voice's mix_flags & 7, plus the resonant lowpass coefficients and the
// spline weight table they use.
#pragma once

#include <cstdint>

#include "mixer/mixer_state.h"

// Adds n output frames of the voice into `buffer` (n entries mono, n
// left/right pairs stereo), starting at the voice's position and fraction and
// advancing by `step` (16.16) per frame. Updates ramp_in and the filter
// history; the caller advances position and fraction.
using mix_routine = void (*)(virtual_voice &voice, int32_t *buffer, int n, int right_gain,
                             int left_gain, int step);

// Index bits of a routine table (the low three bits of mix_flags).
constexpr int MIX_TABLE_SIZE = 8;

extern const mix_routine nearest_routines[MIX_TABLE_SIZE];
extern const mix_routine linear_routines[MIX_TABLE_SIZE];
extern const mix_routine spline_routines[MIX_TABLE_SIZE];

// The plain C++ routine of a table entry, and its SIMD variant (null when the
// entry has none or the processor lacks the instructions). The tables hold
// the SIMD variant where there is one; both produce identical results.
mix_routine scalar_routine(int interpolation, int index);
mix_routine simd_routine(int interpolation, int index);

// The table for an interpolation kind: nearest for 0, spline for 2, linear for
// anything else.
const mix_routine *routine_table(int interpolation);

// Catmull-Rom weights for the upper ten bits of the fraction; the four
// weights of an entry (for frames p-1, p, p+1, p+2) sum to 16384. Kept
// interleaved so that one entry is one 8-byte read.
constexpr int SPLINE_ENTRIES = 1024;
constexpr int SPLINE_SHIFT = 14;
struct spline_weights {
    int16_t w[4];
};
struct spline_array {
    spline_weights e[SPLINE_ENTRIES];
};
extern const spline_array spline_table;

// Resonance damping r[j] = 10^(-21 j / 2560) and cutoff frequency in Hz
// f[i] = 110 * 2^(0.25 + i / 48), built once on first use.
struct filter_tables {
    float damping[128];
    float frequency[256];
};
const filter_tables &filter_table();

struct filter_coeffs {
    int a0, b0, b1; // 16.16 fixed point
};
// Coefficients of the two-pole lowpass for a cutoff and resonance (0..255,
// clamped) at an output rate.
filter_coeffs filter_coefficients(int rate, int cutoff, int resonance);
