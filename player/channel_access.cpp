// SPDX-License-Identifier: MIT
// Bounds-checked access to instruments, samples, key maps and envelope points.
#include "player/channel_access.h"

// Turns indices into pointers or plain answers, giving null, false or 0 for those that fit
// nothing. Samples share one index range, module entries first and sound-effect entries after
// them. The sub-instrument and transpose lookups go through instrument_valid first, so they cover
// module instruments only.
bool instrument_valid(const engine_context &ctx, int index) {
    const module_record &mod = ctx.module.mod;
    return index >= 0 && index < mod.num_instruments && mod.instruments &&
           mod.instruments[index].num_subs > 0 && mod.instruments[index].subs;
}

bool is_smix_instrument(const engine_context &ctx, int index) {
    return index >= ctx.module.mod.num_instruments && any_instrument(ctx, index) != nullptr;
}

sample *any_sample(engine_context &ctx, int index) {
    module_record &mod = ctx.module.mod;
    if (index < 0) return nullptr;
    if (index < mod.num_samples) return mod.samples ? &mod.samples[index] : nullptr;
    // Rebases onto the sound-effect array: with 10 module samples, index 12 becomes 2.
    index -= mod.num_samples;
    if (index < ctx.smix.smix_sample_count && ctx.smix.smix_samples)
        return &ctx.smix.smix_samples[index];
    return nullptr;
}

bool is_smix_channel(const engine_context &ctx, int channel) {
    return channel >= ctx.module.mod.num_channels;
}

const sub_instrument *lookup_sub_instrument(const engine_context &ctx, int index, int key) {
    if (!instrument_valid(ctx, index)) return nullptr;
    const instrument &ins = ctx.module.mod.instruments[index];
    // A key outside the map falls back to the first sub-instrument, which instrument_valid has
    // shown to exist.
    if (key < 0 || key >= MAX_KEYS) return &ins.subs[0];
    int sub = ins.key_map[key].sub;
    // 255 means the key plays nothing, even when num_subs is larger.
    if (sub == 255 || sub >= ins.num_subs) return nullptr;
    return &ins.subs[sub];
}

int key_transpose(const engine_context &ctx, int index, int key) {
    if (!instrument_valid(ctx, index) || key < 0 || key >= MAX_KEYS) return 0;
    return ctx.module.mod.instruments[index].key_map[key].transpose;
}
