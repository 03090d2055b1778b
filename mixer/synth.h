// SPDX-License-Identifier: MIT
// The synthesizer operations table. Modules without FM instruments use the
// table whose operations do nothing; the player picks the OPL2 table for a
// module whose synth_kind is SYNTH_OPL2.
#pragma once

#include <cstdint>

struct qel_engine_context;
struct mix_tick;

struct synth_ops {
    int (*init)(qel_engine_context &ctx, int rate);
    void (*deinit)(qel_engine_context &ctx);
    int (*reset)(qel_engine_context &ctx);
    void (*set_patch)(qel_engine_context &ctx, int voice, const uint8_t *regs);
    void (*set_note)(qel_engine_context &ctx, int voice, int note, int cents);
    void (*set_volume)(qel_engine_context &ctx, int voice, int volume);
    // Adds tick.frames frames; the tick's song times let the chip run on
    // unheard across ticks it was not rendered in.
    void (*render)(qel_engine_context &ctx, int32_t *mix, const mix_tick &tick, int right, int left,
                   bool stereo);
};

extern const synth_ops null_synth_ops;
// The OPL2 table (mixer/fm_synth.cpp).
extern const synth_ops fm_synth_ops;
