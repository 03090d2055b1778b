// SPDX-License-Identifier: MIT
// Shared steps of the event readers.
#include "player/event_steps.h"

#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/effects.h"
#include "player/pitch.h"
#include "player/voices.h"

namespace {
// Holds the steps that carry a decoded event into the channel and its voice. A reader first asks
// whether the row is a portamento, then takes over sub-instrument settings, runs the effects, sets
// the period and moves the voice. The steps share the channel state and a note value whose
// negative range means no note. Their order matters, since settings reset by one step are filled
// in again by the effects after it.
bool porta_code(int type, bool with_persistent) {
    return type == EFFECT_TONE_PORTAMENTO || type == EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE ||
           (with_persistent && type == EFFECT_PERSISTENT_TONE_PORTAMENTO);
}
} // namespace

bool event_is_porta(const note_event &ev, int style) {
    // The persistent portamento code does not count in this style, nor does the second slot.
    if (style == READ_EVENT_MED) return porta_code(ev.fx_type, false);
    return porta_code(ev.fx_type, true) || porta_code(ev.fx2_type, true);
}

// Key 60 with a map transpose of -12 and a sub-instrument transpose of 5 gives 53.
int note_value_of(const engine_context &ctx, int index, int key, const sub_instrument &s) {
    return key + key_transpose(ctx, index, key) + s.transpose;
}

void apply_sub_instrument(engine_context &ctx, channel_state &ch, const sub_instrument *s,
                          int note_value) {
    if (s && note_value >= 0) {
        if (!(ctx.module.quirks & QF_PROTRACKER_RULES)) {
            ch.finetune = s->finetune;
            ch.rate_bend = s->rate_bend;
        }
        ch.sample_global_volume = s->global_volume;
        const instrument *ins = any_instrument(ctx, ch.instrument);
        bool filter_env = ins && (ins->pitch_envelope.flags & ENV_FILTER);
        // The top bit marks a cutoff as set and the low seven bits are doubled: 0xC0 gives 128.
        // Without it the filter opens to 255, unless the pitch envelope drives the filter.
        if (s->filter_cutoff & 0x80)
            ch.filter_cutoff = (s->filter_cutoff - 128) * 2;
        else if (!filter_env)
            ch.filter_cutoff = 255;
        ch.filter_envelope_level = 256;
        // Unlike the cutoff, an unset resonance keeps the channel's previous value.
        if (s->filter_resonance & 0x80) ch.filter_resonance = (s->filter_resonance - 128) * 2;
        ch.instrument_vibrato.waveform = s->vibrato_wave;
        ch.instrument_vibrato.rate = s->vibrato_rate / 4;
        ch.instrument_vibrato.depth = s->vibrato_depth;
        ch.instrument_vibrato_sweep = s->vibrato_sweep;
        ch.vibrato.phase = 0;
        ch.tremolo.phase = 0;
    }
    // These are cleared even on rows without a note, so that tremor, delay and arpeggio last only
    // if the row's effects set them again.
    ch.note_delay = 0;
    ch.tremor_on = ch.tremor_off = 0;
    ch.arpeggio_steps[0] = 0;
    ch.arpeggio_index = 0;
    ch.arpeggio_length = 1;
}

void set_note_period(engine_context &ctx, channel_state &ch, const sub_instrument *s,
                     int note_value, bool is_porta) {
    if (!s || note_value < 0) return;
    double p = channel_period_of_note(ctx, ch, note_value + ch.finetune / 128.0);
    // Under Protracker rules a plain note leaves the slide target alone; otherwise each note
    // becomes the target.
    if (!(ctx.module.quirks & QF_PROTRACKER_RULES) || (note_value > 0 && is_porta))
        ch.porta_target = p;
    // A period below 1.0 gives a slide nothing to start from, so even a portamento takes the new
    // pitch directly. Note 60 with finetune 64 is worked out as 60.5.
    if (ch.period < 1.0 || !is_porta) ch.period = p;
}

void set_note_period_ft2(engine_context &ctx, channel_state &ch, const sub_instrument *s,
                         int note_value, bool is_porta) {
    // The target does not depend on the sub-instrument, while the period needs one and stays put
    // when a portamento has a pitch to slide from.
    const bool target = note_value > 0 && is_porta;
    const bool period = s && note_value >= 0 && !(ch.period >= 1.0 && is_porta);
    // Most rows set neither (no note): the period is worked out only for use.
    if (!target && !period) return;
    const double p = channel_period_of_note(ctx, ch, note_value + ch.finetune / 128.0);
    if (target) ch.porta_target = p;
    if (period) ch.period = p;
}

void restart_envelopes(engine_context &ctx, channel_state &ch) {
    if (!any_instrument(ctx, ch.instrument)) return;
    ch.note_state &= ~NOTE_ENVELOPE_DONE;
    ch.volume_envelope_tick = ch.pan_envelope_tick = ch.pitch_envelope_tick = -1;
}

void restart_envelopes_unless_carry(engine_context &ctx, channel_state &ch) {
    const instrument *ins = any_instrument(ctx, ch.instrument);
    if (!ins) return;
    ch.note_state &= ~NOTE_ENVELOPE_DONE;
    // Each envelope decides for itself: with its carry flag it goes on from its present tick,
    // though the done state is cleared either way.
    if (!(ins->volume_envelope.flags & ENV_CARRY)) ch.volume_envelope_tick = -1;
    if (!(ins->pan_envelope.flags & ENV_CARRY)) ch.pan_envelope_tick = -1;
    if (!(ins->pitch_envelope.flags & ENV_CARRY)) ch.pitch_envelope_tick = -1;
}

int start_note(engine_context &ctx, channel_state &ch, int channel, int instrument,
               const sub_instrument &s, int note_value, int sample_base, bool with_actions) {
    // The base must not be added to a negative sample number: -1 with base 100 would otherwise
    // pick sample 99.
    int index = s.sample < 0 ? -1 : s.sample + sample_base;
    const sample *smp = any_sample(ctx, index);
    // An unplayable sample leaves the current voice and ch.sample untouched.
    if (!smp || smp->length <= 0) return channel;
    int result = vchan_start_note(
        ctx, channel, instrument, index, note_value, with_actions ? s.new_note_action : 0,
        with_actions ? s.duplicate_check : 0, with_actions ? s.duplicate_action : 0);
    ch.sample = index;
    ch.note_state &= ~NOTE_SAMPLE_ENDED;
    return result;
}

// Called after the effects so that the seek uses this row's sample offset; a row without a note
// leaves the voice where it is.
void finish_note(engine_context &ctx, channel_state &ch, int channel, int note_value) {
    if (note_value < 0) return;
    ch.note = note_value;
    vchan_seek(ctx, channel, ch.sample_offset);
}

void apply_effects(engine_context &ctx, channel_state &ch, int channel, const note_event &ev,
                   bool first_slot_first) {
    if (first_slot_first) {
        apply_effect(ctx, ch, channel, ev, 0);
        apply_effect(ctx, ch, channel, ev, 1);
    } else {
        // The first slot runs last, so its value stands when both slots write the same field.
        apply_effect(ctx, ch, channel, ev, 1);
        apply_effect(ctx, ch, channel, ev, 0);
    }
}
