// SPDX-License-Identifier: MIT
// The FM synthesizer voices: the synth_ops table that plays mixer voices on
// the nine channels of the emulated OPL2, and its state.
#pragma once

#include "mixer/opl2.h"
#include "mixer/synth.h"

struct fm_synth_state {
    opl2_chip chip;
    // per OPL channel: the mixer voice it serves plus 1, or -1 when free
    int opl_channel_map[OPL2_CHANNELS];
    // modulator key-scale and output level of each channel's patch
    int modulator_level[OPL2_CHANNELS];
    // Song time (ms) the chip has run up to; < 0 after a reset.
    double rendered_until;
};

// F-numbers of C, C#, ... B and the next C at the chip's clock.
extern const int fm_fnum_table[13];
// Modulator and carrier operator offsets of the nine channels.
extern const int fm_modulator_offset[OPL2_CHANNELS];
extern const int fm_carrier_offset[OPL2_CHANNELS];
