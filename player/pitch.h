// SPDX-License-Identifier: MIT
// Pitch arithmetic: notes in semitones, finetune in 1/128 semitone, bends in
// 1/12800 semitone, periods in Amiga units (13696 / 2^(n/12)) or linear units
// ((240 - n) x 16). Every conversion that could take the logarithm of a
// non-positive period or turn an out-of-range real into an int reports that
// instead, and the caller silences the voice.
#pragma once

#include "core/context.h"

// 13696 = 428 x 32: middle C (note 60) has the Amiga's period 428, which
// the Paula clock (3546895 Hz) plays at 8287 Hz.
constexpr double AMIGA_PERIOD_NOTE_0 = 13696.0;
constexpr double LINEAR_PERIOD_MAX = 7680.0;
constexpr int BEND_PER_SEMITONE = 12800;
constexpr double FINAL_PERIOD_NOTE_0 = 56098816.0; // 13696 x 4096
constexpr double ST3_MIN_PERIOD = 16.236899;
constexpr double SILENT_PERIOD = 0.25;

// Period of real note n in the Amiga system.
double amiga_period_of_note(double n);
// Period of a whole note at a Protracker finetune (-8..7) from Protracker's
// period table (notes 48..83, C-1 to B-3); beyond its three octaves the
// period is doubled or halved per octave. 0 beyond 40 octaves.
double protracker_period(int note, int finetune);
// FastTracker II's Amiga-mode period of a whole note at a finetune in
// 1/128 semitone (its 1/16-semitone table), in Amiga units (FT2's period / 4,
// so note 60 is 428). 0 beyond 40 octaves.
double ft2_amiga_period(int note, int finetune);
// Period of real note n in the module's system.
double period_of_note(double n, bool linear);
// Period of note n (finetune included by the caller) for a channel: the
// module's system (Protracker's table for whole notes at a Protracker
// finetune when the module asks for it, FastTracker II's table in its Amiga
// mode), times the channel's period factor when above 0.1.
double channel_period_of_note(const engine_context &ctx, const channel_state &ch, double n);

// Distance of `period` from `note` in bend units. False when the period has no
// pitch (0 or below, not finite) or the bend does not fit an int.
bool bend_of_period(int note, bool linear, double period, double factor, int *bend);
// Amiga-scale period x 4096 of note + bend. False when it does not fit an int.
bool final_period(int note, int bend, int *out);

// Note and finetune of a sample rate relative to 8363 Hz (rate 0, negative or
// absurd rates give 0 and 0).
void rate_to_note(int rate, int *note, int *finetune);

// The three-octave Amiga limits (notes 48..83) at a finetune.
double amiga_period_low(int finetune);
double amiga_period_high(int finetune);
// The same limits for a module: Protracker's own B-3 and C-1 periods at a
// Protracker finetune when it takes the Protracker periods.
void amiga_period_limits(quirk_flags q, int finetune, double *low, double *high);
// Limits of the channel period after the tick's slides.
void limit_period(const loaded_module &m, channel_state &ch);

// Converts a real to int by truncation; false (and *out = 0) when it is not
// finite or outside the int range.
bool real_to_int(double v, int *out);
