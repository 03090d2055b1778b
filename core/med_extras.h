// SPDX-License-Identifier: MIT
// Records of the MED family's format extras: the module record holding each
// instrument's volume and waveform sequence, the per-instrument speeds and
// hold, and their release. Loaders build them; the player reads them.
#pragma once

#include <cstdint>

#include "core/model.h"

// Sequences are copied whole: always this many bytes, so every read is
// checked against one fixed size.
constexpr int MED_TABLE_SIZE = 128;

struct med_module_extras {
    uint32_t tag;              // MED_EXTRAS_TAG
    int count;                 // entries in each table (instruments at load time)
    uint8_t **volume_tables;   // MED_TABLE_SIZE bytes each, or null
    uint8_t **waveform_tables; // likewise
};

struct med_instrument_extra {
    uint32_t tag; // MED_EXTRAS_TAG
    int volume_speed;
    int waveform_speed;
    int hold;
};

// His Master's Noise instrument extras: waveform and volume per step.
constexpr int HMN_STEPS = 64;
struct hmn_instrument_extra {
    uint32_t tag; // HMN_EXTRAS_TAG
    int loop_step;
    int last_step;
    uint8_t waveforms[HMN_STEPS];
    uint8_t volumes[HMN_STEPS];
};

// Tag of an extras record (0 for null).
uint32_t extras_tag(const void *record);
// A zeroed MED module record with both tables for `count` instruments.
med_module_extras *med_extras_create(int count);
// Frees each instrument's two sequences, the two tables, then the record.
void med_extras_free(med_module_extras *extras);
// Frees any module extras record by its tag.
void module_extras_free(void *extras);
