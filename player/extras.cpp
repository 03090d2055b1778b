// SPDX-License-Identifier: MIT
// The format-extras hooks: each finds the operations record of the kind the
// channel's record is tagged with; a module without extras records plays as
// if the hooks were absent.
#include "player/extras.h"

#include <cstdlib>
#include <cstring>

#include "core/effect_codes.h"
#include "player/extras_records.h"

namespace {

// Routes the player's hooks to the format that owns a channel's extras record. The first word of a
// record is a tag, which is looked up in this table to find the matching operations. Creation
// writes the module's tag into a zeroed record, and the later hooks read it back from there. A
// kind missing from this table gets no channel record and its hooks fall back to neutral results.
const extras_ops *const all_ops[] = {&med_extras_ops, &hmn_extras_ops};

// The channel's extras record and the operations of its kind.
struct channel_extras {
    void *record;
    const extras_ops *ops;
};

// Record and operations are either both set or both null, so callers need to test only ops.
channel_extras extras_of(engine_context &ctx, int channel) {
    void *r = channel_extras_record(ctx, channel);
    const extras_ops *ops = extras_ops_of(extras_tag(r));
    return ops ? channel_extras{r, ops} : channel_extras{};
}

} // namespace

const extras_ops *extras_ops_of(uint32_t tag) {
    // Zero is reserved for no extras and never matches a kind.
    if (tag == 0) return nullptr;
    for (const extras_ops *ops : all_ops)
        if (ops->tag == tag) return ops;
    return nullptr;
}

void clear_after_tag(void *record, size_t size) {
    // The tag has to survive, or the next hook could not find the record's operations. A 12-byte
    // record has its last 8 bytes cleared.
    if (record && size > sizeof(uint32_t))
        std::memset(static_cast<uint8_t *>(record) + sizeof(uint32_t), 0, size - sizeof(uint32_t));
}

const void *instrument_extra_of(const engine_context &ctx, int channel) {
    const module_record &mod = ctx.module.mod;
    const int i = ctx.player.channel_states[channel].instrument;
    // The channel's instrument may be out of range, but the channel itself is not checked and must
    // exist.
    if (i < 0 || i >= mod.num_instruments || !mod.instruments) return nullptr;
    return mod.instruments[i].extra;
}

med_channel_extras *med_channel_of(engine_context &ctx, int channel) {
    const channel_extras x = extras_of(ctx, channel);
    // The cast is valid only for this kind; a channel with another kind's record yields null.
    return x.ops == &med_extras_ops ? static_cast<med_channel_extras *>(x.record) : nullptr;
}

int create_channel_extras(engine_context &ctx, void **out) {
    *out = nullptr;
    // A module without a known kind is a success with a null record, while -1 means the allocation
    // failed; *out is null in both cases.
    const extras_ops *ops = extras_ops_of(extras_tag(ctx.module.extras));
    if (!ops) return 0;
    // The per-note state starts as zeros without a reset call. The caller owns the block, which
    // comes from calloc.
    void *r = std::calloc(1, ops->channel_size);
    if (!r) return -1;
    std::memcpy(r, &ops->tag, sizeof ops->tag);
    *out = r;
    return 0;
}

void reset_channel_extras(void *record) {
    const extras_ops *ops = extras_ops_of(extras_tag(record));
    if (ops && ops->reset) ops->reset(record);
}

void extras_hold_lookahead(engine_context &ctx, int channel, const note_event &next) {
    med_channel_extras *x = med_channel_of(ctx, channel);
    // The loaders mark a note-less instrument row in the second slot.
    if (x && (next.fx_type == EFFECT_MED_HOLD || next.fx2_type == EFFECT_MED_HOLD)) x->hold = 2;
}

void extras_effect(engine_context &ctx, int channel, int type, int param) {
    const channel_extras x = extras_of(ctx, channel);
    if (x.ops && x.ops->effect) x.ops->effect(ctx, channel, x.record, type, param);
}

void run_extras_play(engine_context &ctx, int channel) {
    const channel_extras x = extras_of(ctx, channel);
    if (x.ops && x.ops->play) x.ops->play(ctx, channel, x.record);
}

int run_extras_volume(engine_context &ctx, int channel, int volume) {
    const channel_extras x = extras_of(ctx, channel);
    // Without a volume routine the input must come back unchanged, as callers use the result as
    // the channel's volume.
    return x.ops && x.ops->volume ? x.ops->volume(ctx, channel, x.record, volume) : volume;
}

double run_extras_vibrato(engine_context &ctx, int channel) {
    const channel_extras x = extras_of(ctx, channel);
    // Zero is the neutral offset, so a kind without vibrato leaves the pitch alone.
    return x.ops && x.ops->vibrato ? x.ops->vibrato(x.record) : 0.0;
}

int run_extras_bend(engine_context &ctx, int channel) {
    const channel_extras x = extras_of(ctx, channel);
    return x.ops && x.ops->bend ? x.ops->bend(ctx, channel, x.record) : 0;
}

// A new instrument with a note restarts the sequence counter and the hold
// count the note-less rows before it built up.
void extras_clear_synth_counters(engine_context &ctx, int channel) {
    // Null for channels of another kind, whose records have no such counters.
    if (med_channel_extras *x = med_channel_of(ctx, channel)) {
        x->speed_counter = 0;
        x->hold_count = 0;
    }
}

bool extras_multi_sample(const engine_context &ctx, int instrument) {
    const module_record &mod = ctx.module.mod;
    if (instrument < 0 || instrument >= mod.num_instruments || !mod.instruments) return false;
    const void *e = mod.instruments[instrument].extra;
    // The tag is checked before the cast because the layout behind the extra pointer depends on
    // it.
    if (extras_tag(e) != MED_EXTRAS_TAG) return false;
    const auto *m = static_cast<const med_instrument_extra *>(e);
    // Both speeds at zero mean that neither the volume nor the waveform sequence runs, and one
    // non-zero speed is enough to give false.
    return m->volume_speed == 0 && m->waveform_speed == 0;
}
