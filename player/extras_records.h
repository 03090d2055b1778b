// SPDX-License-Identifier: MIT
// Channel records of the format extras (MED synthesizer, His Master's Noise
// wave tables) and the operations record of each kind behind the hooks of
// extras.h.
#pragma once

#include <cstddef>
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
};

struct hmn_channel_extras {
    uint32_t tag; // HMN_EXTRAS_TAG
    int step;
    int step_volume;
};

// What one kind of format extras does for a channel. `record` is the
// channel's record of that kind (its first word the kind's tag); a null
// routine does nothing (volume: keeps it; vibrato, bend: adds nothing).
struct extras_ops {
    uint32_t tag;        // of the module's extras record and of the channel records
    size_t channel_size; // bytes of the channel record, tag included
    // Clears the per-note state, all of the record but its tag.
    void (*reset)(void *record);
    // An effect code no other handler took.
    void (*effect)(engine_context &ctx, int channel, void *record, int type, int param);
    // The per-tick work of the channel's instrument.
    void (*play)(engine_context &ctx, int channel, void *record);
    // The channel volume after the instrument's own volume.
    int (*volume)(engine_context &ctx, int channel, void *record, int volume);
    // A period offset (vibrato) and a bend (arpeggio) for this tick.
    double (*vibrato)(void *record);
    int (*bend)(engine_context &ctx, int channel, void *record);
};

extern const extras_ops med_extras_ops;
extern const extras_ops hmn_extras_ops;

// The operations for records tagged `tag`, or null.
const extras_ops *extras_ops_of(uint32_t tag);
// Clears everything of a channel record after its tag word (a reset routine).
void clear_after_tag(void *record, size_t size);
// The extras record of the channel's instrument, or null.
const void *instrument_extra_of(const engine_context &ctx, int channel);
// The channel's MED record, or null (for the MED reader's own hooks).
med_channel_extras *med_channel_of(engine_context &ctx, int channel);
