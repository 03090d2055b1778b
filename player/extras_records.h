// SPDX-License-Identifier: MIT
// Channel records of the format extras (MED synthesizer, His Master's Noise
// wave tables) and the per-format routines behind the hooks of extras.h.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/med_extras.h"

struct med_channel_extras {
    uint32_t tag; // MED_EXTRAS_TAG
    int volume_position;
    int synth_volume_slide;
    int sequence_speed;
    int speed_counter;
    int volume_wait;
    int waveform_position;
    int synth_pitch_slide;
    int waveform_speed;
    int waveform_wait;
    int note_period;
    int arpeggio_start;
    int arpeggio_position;
    int synth_vibrato_waveform;
    int synth_vibrato_depth;
    int synth_vibrato_speed;
    int synth_vibrato_phase;
    int synth_volume; // 0..64
    int hold;         // 0, 1 held by this row, 2 held by the next row
    int hold_count;
    int envelope_waveform; // sub-instrument, -1 none
    int envelope_position;
    int envelope_flags; // bit 0: the envelope waveform loops
    int reserved[2];
};
static_assert(sizeof(med_channel_extras) == 100, "MED channel extras are 100 bytes");

struct hmn_channel_extras {
    uint32_t tag; // HMN_EXTRAS_TAG
    int step;
    int step_volume;
};
static_assert(sizeof(hmn_channel_extras) == 12, "HMN channel extras are 12 bytes");

// The channel's record of the given kind, or null.
med_channel_extras *med_channel_of(engine_context &ctx, int channel);
hmn_channel_extras *hmn_channel_of(engine_context &ctx, int channel);

void med_hold_effect(med_channel_extras &x);
void med_play(engine_context &ctx, int channel, med_channel_extras &x);
double med_vibrato(med_channel_extras &x);
int med_bend(engine_context &ctx, int channel, med_channel_extras &x);
void hmn_arpeggio_table(engine_context &ctx, int channel, int row);
void hmn_play(engine_context &ctx, int channel, hmn_channel_extras &x);
