// SPDX-License-Identifier: MIT
// Decoding of the effects that set the channel's state: volume and channel
// volume, pan, panbrello and surround, sample offsets, key off, the envelope
// position, filters and the IT instrument control.
#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/effects_detail.h"
#include "player/voices.h"

namespace {

// Applies effects that set channel state directly, with helpers for volume and instrument control.
// decode_channel switches on the code and returns false for one it does not know, so the caller
// can try elsewhere. Volume, sample offset and panbrello also raise row_effects bits for later
// steps to read. A volume set here is copied to the split partner, if its index is below
// channel_count, without raising the partner's bit.
void set_volume(engine_context &ctx, channel_state &ch, int volume) {
    ch.row_effects |= ROW_VOLUME_SET;
    ch.volume = volume;
    if (ch.split_group && ch.split_partner < ctx.player.channel_count)
        ctx.player.channel_states[ch.split_partner].volume = volume;
}

// The parameter is split into ranges: 0-2 act on past notes, 3-6 become actions 0-3, 7-12 pause or
// resume envelopes, and larger values do nothing.
void instrument_control(engine_context &ctx, channel_state &ch, int channel, int p) {
    static constexpr int past_actions[] = {NNA_CUT, NNA_OFF, NNA_FADE};
    if (p <= 2)
        vchan_past_notes(ctx, channel, past_actions[p]);
    else if (p <= 6)
        vchan_set_action(ctx, channel, p - 3);
    else if (p <= 12) {
        static constexpr uint32_t bits[] = {VOLUME_ENVELOPE_PAUSED, PAN_ENVELOPE_PAUSED,
                                            PITCH_ENVELOPE_PAUSED};
        // Values from 7 run in pairs of pause and resume for volume, pan and pitch. For 10, (10 -
        // 7) / 2 = 1 picks pan and the remainder 1 clears the bit.
        uint32_t bit = bits[(p - 7) / 2];
        if ((p - 7) % 2 == 0)
            ch.persistent_effects |= bit;
        else
            ch.persistent_effects &= ~bit;
    }
}

void volume_from_default(engine_context &ctx, channel_state &ch, int delta) {
    if (!instrument_valid(ctx, ch.instrument)) return;
    int v = ctx.module.mod.instruments[ch.instrument].subs[0].volume + delta;
    // The sum is held to 0..volume_base: with a base of 64, a default of 60 plus 10 gives 64.
    if (v > ctx.module.volume_base) v = ctx.module.volume_base;
    if (v < 0) v = 0;
    ch.row_effects |= ROW_VOLUME_SET;
    ch.volume = v;
}

} // namespace

bool decode_channel(engine_context &ctx, channel_state &ch, const note_event &ev,
                    const effect_args &a) {
    const int p = a.param, x = high_nibble(p), y = low_nibble(p);
    switch (a.type) {
    case EFFECT_SET_PAN:
        ch.random_pan = 0;
        // Under FT2 rules a pan in the second pair is dropped when the event is a key off and the
        // first pair is extended effect 0xD. random_pan has been cleared by then, while pan and
        // surround stay.
        if ((ctx.module.quirks & QF_FT2_RULES) && a.slot == 1 && ev.note == NOTE_KEY_OFF &&
            ev.fx_type == EFFECT_EXTENDED && high_nibble(ev.fx_param) == 0xD)
            break;
        ch.pan = p;
        ch.surround = 0;
        break;
    case EFFECT_SAMPLE_OFFSET: {
        int v = remember(a.st3 ? ch.shared_memory : ch.sample_offset_memory, p);
        ch.row_effects |= ROW_SAMPLE_OFFSET;
        if (ev.note) {
            // Replaces the low 16 bits and keeps the part set by EFFECT_HIGH_OFFSET: 0x12 over
            // 0x30000 gives 0x31200.
            ch.sample_offset = (ch.sample_offset & ~0xFFFF) | (v * 256);
            ch.sample_offset_step = v * 256;
        }
        // An instrument without a note updates the step but leaves sample_offset alone.
        if (ev.instrument) ch.sample_offset_step = v * 256;
        break;
    }
    case EFFECT_HIGH_OFFSET: ch.sample_offset = (ch.sample_offset & 0xFFFF) | (p << 16); break;
    case EFFECT_SET_VOLUME: set_volume(ctx, ch, p); break;
    case EFFECT_SET_CHANNEL_VOLUME:
        // A value above the base is ignored, not clamped.
        if (p <= ctx.module.volume_base) ch.channel_volume = p;
        break;
    // The + 1 gives parameter 0 a nonzero countdown.
    case EFFECT_KEY_OFF: ch.key_off_countdown = p + 1; break;
    case EFFECT_SET_ENVELOPE_POSITION: {
        ch.volume_envelope_tick = ch.pitch_envelope_tick = p;
        const instrument *ins = any_instrument(ctx, ch.instrument);
        // Under FT2 rules the pan envelope follows if the volume envelope has its sustain flag
        // set; the volume and pitch positions move regardless.
        if (!(ctx.module.quirks & QF_FT2_RULES) ||
            (ins && (ins->volume_envelope.flags & ENV_SUSTAIN)))
            ch.pan_envelope_tick = p;
        break;
    }
    case EFFECT_INSTRUMENT_CONTROL: instrument_control(ctx, ch, a.channel, p); break;
    case EFFECT_SET_FILTER_CUTOFF:
        // 254 and 255 are accepted just while resonance is above 0.
        if (p < 254 || ch.filter_resonance > 0) ch.filter_cutoff = p;
        break;
    case EFFECT_SET_FILTER_RESONANCE: ch.filter_resonance = p; break;
    case EFFECT_PANBRELLO:
        ch.row_effects |= ROW_PANBRELLO;
        // A zero digit keeps its earlier setting: 0x04 sets depth 64 and leaves the rate.
        if (y) ch.panbrello.depth = y * 16;
        if (x) ch.panbrello.rate = x;
        break;
    case EFFECT_PANBRELLO_WAVEFORM: ch.panbrello.waveform = p & 3; break;
    case EFFECT_SURROUND: ch.surround = p; break;
    case EFFECT_VOLUME_FROM_DEFAULT_UP: volume_from_default(ctx, ch, p); break;
    case EFFECT_VOLUME_FROM_DEFAULT_DOWN: volume_from_default(ctx, ch, -p); break;
    default: return false;
    }
    return true;
}
