// SPDX-License-Identifier: MIT
// What the AdLib (OPL2) module loaders share: nine channels that play on the
// FM synthesizer at centre pan, the FM synthesizer named in the module,
// and an instrument's 11 register bytes stored as its synth sample. Kept in
// one place so a change in how the FM kind reaches the player is one edit.
#pragma once

#include <cstdint>

#include "core/model.h"
#include "loading/loader_helpers.h"

constexpr int FM_CHANNELS = 9;
constexpr int FM_PATCH_BYTES = 11;

inline void set_fm_channels(loaded_module &m) {
    m.mod.num_channels = FM_CHANNELS;
    for (int c = 0; c < FM_CHANNELS; c++) {
        m.mod.channels[c].pan = 128;
        m.mod.channels[c].flags |= CHANNEL_SYNTH;
    }
    m.synth_kind = SYNTH_OPL2;
}

// Instrument `index` with its one sub-instrument (volume 64, centre pan)
// playing sample `index`, made from `regs` when given (`flags` adds
// LOAD_SYNTH_SWAP for files that store the carrier first). 0 or -1.
inline int add_fm_instrument(loaded_module &m, int index, const uint8_t *regs, int flags) {
    if (alloc_subs(m.mod, index, 1) < 0) return -1;
    sub_instrument &sub = m.mod.instruments[index].subs[0];
    sub.volume = 64;
    sub.pan = 128;
    sub.sample = index;
    if (!regs) return 0;
    return load_sample(&m, nullptr, LOAD_SYNTH | flags, m.mod.samples[index], regs);
}
