// SPDX-License-Identifier: MIT
// The synthesizer operations table. Modules without FM instruments use the
// table whose operations do nothing; FM loaders install the OPL2 table.
#pragma once

#include <cstdint>

struct qel_engine_context;

struct synth_ops {
    int (*init)(qel_engine_context &ctx, int rate);
    void (*deinit)(qel_engine_context &ctx);
    int (*reset)(qel_engine_context &ctx);
    void (*set_patch)(qel_engine_context &ctx, int voice, const uint8_t *regs);
    void (*set_note)(qel_engine_context &ctx, int voice, int note, int cents);
    void (*set_volume)(qel_engine_context &ctx, int voice, int volume);
    void (*render)(qel_engine_context &ctx, int32_t *mix, int frames, int right, int left,
                   bool stereo);
};

extern const synth_ops null_synth_ops;
// The OPL2 table (mixer/fm_synth.cpp), installed by loaders of FM modules.
extern const synth_ops fm_synth_ops;
