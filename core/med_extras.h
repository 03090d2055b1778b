// SPDX-License-Identifier: MIT
// Records of the MED family's format extras: the module record holding each
// instrument's volume and waveform sequence and an OctaMED song's section
// flow, the per-instrument speeds and hold, and their release. Loaders build
// them; the player reads them.
#pragma once

#include <cstdint>

#include "core/model.h"

// Sequences are copied whole: always this many bytes, so every read is
// checked against one fixed size.
constexpr int MED_TABLE_SIZE = 128;

// Song positions an OctaMED section list may expand to; a longer song is
// cut there (eight times the order list, far beyond any real song).
constexpr int MED_MAX_POSITIONS = 2048;

// An OctaMED song whose section list plays more positions than the order
// list holds. The order list then holds the song's first positions as
// written followed by every block not among them once, and `orders` names
// the order each song position plays; the player and the sequence scan
// follow this list instead of the order list. An order played at several
// positions keeps the start settings and time of the position where the
// scan first entered it.
struct med_section_flow {
    int count;                         // song positions, 1..MED_MAX_POSITIONS
    uint8_t orders[MED_MAX_POSITIONS]; // the order each position plays
    // The sequence scan's: visits of every row at every position
    // (MAX_ROWS bytes each), where it first entered each order (-1: never)
    // and the position each sequence ends at.
    uint8_t *row_counts;
    int first_position[MAX_ORDERS];
    int end_position[MAX_SEQUENCES];
};

struct med_module_extras {
    uint32_t tag;              // MED_EXTRAS_TAG
    int count;                 // entries in each table (instruments at load time)
    uint8_t **volume_tables;   // MED_TABLE_SIZE bytes each, or null
    uint8_t **waveform_tables; // likewise
    med_section_flow *flow;    // null unless the song needs one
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
// A section flow for `count` positions (all order 0), attached to `extras`;
// false when memory runs out or the count is out of range.
bool med_flow_attach(med_module_extras *extras, int count);
// The module's section flow, or null.
med_section_flow *med_flow_of(const loaded_module &m);
// The position where `order` was first entered, else the first position
// playing it, else 0.
int med_flow_position_of(const med_section_flow &flow, int order);
// Frees each instrument's two sequences, the two tables, the section flow,
// then the record.
void med_extras_free(med_module_extras *extras);
// Frees any module extras record by its tag.
void module_extras_free(void *extras);
