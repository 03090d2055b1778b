// SPDX-License-Identifier: MIT
// The format-extras hooks: each picks the MED or His Master's Noise routine
// by the tag of the record it needs; a module without extras records plays
// as if the hooks were absent.
#include "player/extras.h"

#include <cstdlib>

#include "core/effect_codes.h"
#include "player/extras_records.h"

int create_channel_extras(engine_context &ctx, void **out) {
    *out = nullptr;
    uint32_t tag = extras_tag(ctx.module.extras);
    size_t size = tag == MED_EXTRAS_TAG   ? sizeof(med_channel_extras)
                  : tag == HMN_EXTRAS_TAG ? sizeof(hmn_channel_extras)
                                          : 0;
    if (size == 0) return 0;
    void *r = std::calloc(1, size);
    if (!r) return -1;
    static_cast<uint32_t *>(r)[0] = tag;
    *out = r;
    return 0;
}

void extras_hold_lookahead(engine_context &ctx, int channel, const note_event &next) {
    med_channel_extras *x = med_channel_of(ctx, channel);
    // The loaders mark a note-less instrument row in the second slot.
    if (x && (next.fx_type == EFFECT_MED_HOLD || next.fx2_type == EFFECT_MED_HOLD)) x->hold = 2;
}

void extras_effect(engine_context &ctx, int channel, int type, int param) {
    if (type == EFFECT_MED_HOLD) {
        if (med_channel_extras *x = med_channel_of(ctx, channel)) med_hold_effect(*x);
    } else if (type == EFFECT_HMN_ARPEGGIO_TABLE) {
        if (hmn_channel_of(ctx, channel)) hmn_arpeggio_table(ctx, channel, param);
    }
}

void extras_play(engine_context &ctx, int channel) {
    if (med_channel_extras *x = med_channel_of(ctx, channel)) med_play(ctx, channel, *x);
    if (hmn_channel_extras *x = hmn_channel_of(ctx, channel)) hmn_play(ctx, channel, *x);
}

int extras_volume(engine_context &ctx, int channel, int volume) {
    const module_record &mod = ctx.module.mod;
    int i = ctx.player.channel_states[channel].instrument;
    if (i < 0 || i >= mod.num_instruments || !mod.instruments) return volume;
    uint32_t tag = extras_tag(mod.instruments[i].extra);
    if (tag == MED_EXTRAS_TAG) {
        if (med_channel_extras *x = med_channel_of(ctx, channel))
            return x->synth_volume * volume / 64;
    } else if (tag == HMN_EXTRAS_TAG) {
        if (hmn_channel_extras *x = hmn_channel_of(ctx, channel))
            return x->step_volume * volume / 64;
    }
    return volume;
}

double extras_vibrato(engine_context &ctx, int channel) {
    med_channel_extras *x = med_channel_of(ctx, channel);
    return x ? med_vibrato(*x) : 0.0;
}

int extras_bend(engine_context &ctx, int channel) {
    med_channel_extras *x = med_channel_of(ctx, channel);
    return x ? med_bend(ctx, channel, *x) : 0;
}

// A new instrument with a note restarts the sequence counter and the hold
// count the note-less rows before it built up.
void extras_clear_synth_counters(engine_context &ctx, int channel) {
    if (med_channel_extras *x = med_channel_of(ctx, channel)) {
        x->speed_counter = 0;
        x->hold_count = 0;
    }
}

bool extras_multi_sample(const engine_context &ctx, int instrument) {
    const module_record &mod = ctx.module.mod;
    if (instrument < 0 || instrument >= mod.num_instruments || !mod.instruments) return false;
    const void *e = mod.instruments[instrument].extra;
    if (extras_tag(e) != MED_EXTRAS_TAG) return false;
    const auto *m = static_cast<const med_instrument_extra *>(e);
    return m->volume_speed == 0 && m->waveform_speed == 0;
}
