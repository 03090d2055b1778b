// SPDX-License-Identifier: MIT
// His Master's Noise instruments: each tick plays the next step of the
// instrument's waveform and volume table; the arpeggio effect picks a row
// of the fixed arpeggio table.
#include <cstring>

#include "core/effect_codes.h"
#include "player/extras_records.h"
#include "player/voices.h"

namespace {

// hmn_effect copies a row whole, with the size taken from the channel's arpeggio_steps, so the row
// length must stay equal to that array's.
constexpr int8_t arpeggio_table[16][16] = {
    {0, 3, 7, 12, 15, 12, 7, 3, 0, 3, 7, 12, 15, 12, 7, 3},
    {0, 4, 7, 12, 16, 12, 7, 4, 0, 4, 7, 12, 16, 12, 7, 4},
    {0, 3, 8, 12, 15, 12, 8, 3, 0, 3, 8, 12, 15, 12, 8, 3},
    {0, 4, 8, 12, 16, 12, 8, 4, 0, 4, 8, 12, 16, 12, 8, 4},
    {0, 5, 8, 12, 17, 12, 8, 5, 0, 5, 8, 12, 17, 12, 8, 5},
    {0, 5, 9, 12, 17, 12, 9, 5, 0, 5, 9, 12, 17, 12, 9, 5},
    {12, 0, 7, 0, 3, 0, 7, 0, 12, 0, 7, 0, 3, 0, 7, 0},
    {12, 0, 7, 0, 4, 0, 7, 0, 12, 0, 7, 0, 4, 0, 7, 0},
    {0, 3, 7, 3, 7, 12, 7, 12, 15, 12, 7, 12, 7, 3, 7, 3},
    {0, 4, 7, 4, 7, 12, 7, 12, 16, 12, 7, 12, 7, 4, 7, 4},
    {31, 27, 24, 19, 15, 12, 7, 3, 0, 3, 7, 12, 15, 19, 24, 27},
    {31, 28, 24, 19, 16, 12, 7, 4, 0, 4, 7, 12, 16, 19, 24, 28},
    {0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12},
    {0, 12, 24, 12, 0, 12, 24, 12, 0, 12, 24, 12, 0, 12, 24, 12},
    {0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3},
    {0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4},
};

// Step numbers come from module data and index the waveform and volume tables, so they are forced
// into 0 to HMN_STEPS - 1.
int clamp_step(int s) {
    return s < 0 ? 0 : s >= HMN_STEPS ? HMN_STEPS - 1 : s;
}

hmn_channel_extras &hmn(void *record) {
    return *static_cast<hmn_channel_extras *>(record);
}

void hmn_reset(void *record) {
    clear_after_tag(record, sizeof(hmn_channel_extras));
}

// The arpeggio-table effect: rows past the table's 16 leave the channel's
// arpeggio as it is.
void hmn_effect(engine_context &ctx, int channel, void *, int type, int row) {
    if (type != EFFECT_HMN_ARPEGGIO_TABLE || row < 0 || row > 15) return;
    channel_state &ch = ctx.player.channel_states[channel];
    std::memcpy(ch.arpeggio_steps, arpeggio_table[row], sizeof ch.arpeggio_steps);
    ch.arpeggio_length = 16;
}

void hmn_play(engine_context &ctx, int channel, void *record) {
    hmn_channel_extras &x = hmn(record);
    channel_state &ch = ctx.player.channel_states[channel];
    const module_record &mod = ctx.module.mod;
    if (ch.instrument < 0 || ch.instrument >= mod.num_instruments || !mod.instruments) return;
    const instrument &ins = mod.instruments[ch.instrument];
    // The tag must be checked before the cast, because an instrument may carry another format's
    // extras or none.
    if (extras_tag(ins.extra) != HMN_EXTRAS_TAG) return;
    const auto &e = *static_cast<const hmn_instrument_extra *>(ins.extra);
    // The sequence restarts only on the first tick of a row with a new note or instrument;
    // otherwise it runs on across rows.
    if (ctx.player.tick == 0 && (ch.row_effects & (ROW_NEW_NOTE | ROW_NEW_INSTRUMENT))) x.step = 0;
    int step = clamp_step(x.step);
    int w = e.waveforms[step], v = e.volumes[step] & 0x7F;
    // A waveform number without a matching sub-instrument keeps the current sample, and the swap
    // is made only when the sample really changes. The volume still follows the table.
    if (w < ins.num_subs && ins.subs) {
        int s = ins.subs[w].sample;
        if (s >= 0 && s < mod.num_samples && s != ch.sample) {
            ch.sample = s;
            vchan_swap_sample(ctx, channel, s);
        }
    }
    int last = clamp_step(e.last_step);
    // Past the last step the sequence returns to the loop step: with last 10 and loop 4, step 10
    // is followed by 4. Both numbers are clamped, so the stored step stays within the tables.
    x.step = step + 1 > last ? clamp_step(e.loop_step) : step + 1;
    x.step_volume = v;
}

// The step volume scales the channel volume of an instrument with HMN extras.
int hmn_volume(engine_context &ctx, int channel, void *record, int volume) {
    // Instruments without these extras keep their volume, as step_volume may be left over from an
    // earlier one. A step volume of 64 is neutral: 32 turns a volume of 48 into 24.
    if (extras_tag(instrument_extra_of(ctx, channel)) != HMN_EXTRAS_TAG) return volume;
    return hmn(record).step_volume * volume / 64;
}

} // namespace

const extras_ops hmn_extras_ops = {
    HMN_EXTRAS_TAG, sizeof(hmn_channel_extras),
    hmn_reset,      hmn_effect,
    hmn_play,       hmn_volume,
    nullptr,        nullptr,
};
