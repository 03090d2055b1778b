// SPDX-License-Identifier: MIT
// The synthesizer operations table. Modules without FM instruments use the
// table whose operations do nothing; the player picks the OPL2 table for a
// module whose synth_kind is SYNTH_OPL2.
#pragma once

#include <cstdint>

struct mixer_state;
struct mix_tick;

struct synth_ops {
    int (*init)(mixer_state &m, int rate);
    void (*deinit)(mixer_state &m);
    int (*reset)(mixer_state &m);
    void (*set_patch)(mixer_state &m, int voice, const uint8_t *regs);
    void (*set_note)(mixer_state &m, int voice, int note, int cents);
    void (*set_volume)(mixer_state &m, int voice, int volume);
    // Adds tick.frames frames; the tick's song times let the chip run on
    // unheard across ticks it was not rendered in.
    void (*render)(mixer_state &m, int32_t *mix, const mix_tick &tick, int right, int left,
                   bool stereo);
};

extern const synth_ops null_synth_ops;
// The OPL2 table (mixer/fm_synth.cpp).
extern const synth_ops fm_synth_ops;
