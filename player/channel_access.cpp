// SPDX-License-Identifier: MIT
// Bounds-checked access to instruments, samples, key maps and envelope points.
#include "player/channel_access.h"

bool instrument_valid(const engine_context &ctx, int index) {
    const module_record &mod = ctx.module.mod;
    return index >= 0 && index < mod.num_instruments && mod.instruments &&
           mod.instruments[index].num_subs > 0 && mod.instruments[index].subs;
}

const instrument *any_instrument(const engine_context &ctx, int index) {
    const module_record &mod = ctx.module.mod;
    if (index < 0) return nullptr;
    if (index < mod.num_instruments) return mod.instruments ? &mod.instruments[index] : nullptr;
    index -= mod.num_instruments;
    if (index < ctx.smix.smix_instrument_count && ctx.smix.smix_instruments)
        return &ctx.smix.smix_instruments[index];
    return nullptr;
}

bool is_smix_instrument(const engine_context &ctx, int index) {
    return index >= ctx.module.mod.num_instruments && any_instrument(ctx, index) != nullptr;
}

sample *any_sample(engine_context &ctx, int index) {
    module_record &mod = ctx.module.mod;
    if (index < 0) return nullptr;
    if (index < mod.num_samples) return mod.samples ? &mod.samples[index] : nullptr;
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
    if (key < 0 || key >= MAX_KEYS) return &ins.subs[0];
    int sub = ins.key_map[key].sub;
    if (sub == 255 || sub >= ins.num_subs) return nullptr;
    return &ins.subs[sub];
}

int key_transpose(const engine_context &ctx, int index, int key) {
    if (!instrument_valid(ctx, index) || key < 0 || key >= MAX_KEYS) return 0;
    return ctx.module.mod.instruments[index].key_map[key].transpose;
}

int envelope_points(const envelope &e) {
    if (e.num_points < 0) return 0;
    return e.num_points > MAX_ENVELOPE_POINTS ? MAX_ENVELOPE_POINTS : e.num_points;
}

namespace {
int checked_point(const envelope &e, int flag, int index) {
    if (!(e.flags & flag)) return -1;
    return index >= 0 && index < envelope_points(e) ? index : -1;
}
} // namespace

int envelope_sustain_point(const envelope &e) {
    return checked_point(e, ENV_SUSTAIN, e.sustain_start);
}
int envelope_sustain_end_point(const envelope &e) {
    return checked_point(e, ENV_SUSTAIN, e.sustain_end);
}
int envelope_loop_start_point(const envelope &e) {
    if (checked_point(e, ENV_LOOP, e.loop_end) < 0) return -1;
    return checked_point(e, ENV_LOOP, e.loop_start);
}
int envelope_loop_end_point(const envelope &e) {
    if (checked_point(e, ENV_LOOP, e.loop_start) < 0) return -1;
    return checked_point(e, ENV_LOOP, e.loop_end);
}
bool envelope_active(const envelope &e) {
    return (e.flags & ENV_ON) && envelope_points(e) > 0;
}
