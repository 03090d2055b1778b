// SPDX-License-Identifier: MIT
// Event reading of the Protracker family: Protracker itself and the two
// families built on its rules, Scream Tracker 3 (portamento and instrument
// changes on silent channels, global-volume scaled volumes) and MED (a
// portamento only in the first slot, instruments reset only with a note).
#include "player/event_readers.h"

#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/event_steps.h"
#include "player/extras.h"
#include "player/pitch.h"
#include "player/voices.h"

namespace {
// Turns one row's event into channel state and a playing voice. The instrument is read first, then
// the note, and both leave their findings in a pt_event that lives for one row. Shared steps then
// apply the sub-instrument's settings, the effects, the period and the voice position in that
// order, and the volume is settled last. A note_value of -1 means the row has no new note to play,
// and the later note steps then do nothing.
struct pt_event {
    bool is_porta;
    bool use_default_volume;
    bool invalid;
    bool instrument_changed;
    int note_value;
};

bool in_split_pair(const channel_state &ch) {
    return ch.split_group != 0;
}

void read_instrument(engine_context &ctx, channel_state &ch, int channel, const note_event &ev,
                     int style, pt_event &st) {
    // An instrument without a playable note only asks for the default volume; fade, release state
    // and sample offset stay as they are.
    if (style == READ_EVENT_MED && (ev.note == 0 || ev.note > 121)) {
        st.use_default_volume = true;
        return;
    }
    ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED);
    ch.row_effects = ROW_NEW_INSTRUMENT;
    ch.fade_level = 65536;
    if (style != READ_EVENT_MED) ch.persistent_effects = 0;
    if (style == READ_EVENT_MED) extras_clear_synth_counters(ctx, channel);
    ch.sample_offset = 0;
    st.use_default_volume = true;
    int ni = ev.instrument - 1;
    if (!instrument_valid(ctx, ni)) {
        // This style drops the bad number, and a note on the row still plays with the channel's
        // old instrument. The others stop the voice and set invalid, which makes read_note refuse
        // the note.
        if (style == READ_EVENT_ST3) {
            ch.row_effects = 0;
            return;
        }
        st.invalid = true;
        vchan_stop(ctx, channel);
        return;
    }
    const instrument &ins = ctx.module.mod.instruments[ni];
    const sub_instrument *s = lookup_sub_instrument(ctx, ni, ev.note - 1);
    if (style == READ_EVENT_ST3) {
        if (ni == ch.instrument) return;
        st.instrument_changed = true;
    }
    if (!st.is_porta) {
        ch.instrument = ni;
        ch.fade_rate = ins.fadeout;
        // Finetune is taken over here because apply_sub_instrument skips it under these rules; a
        // note without an instrument number thus keeps the channel's finetune.
        if (style != READ_EVENT_ST3 && (ctx.module.quirks & QF_PROTRACKER_RULES) && s) {
            ch.finetune = s->finetune;
            ch.rate_bend = s->rate_bend;
        }
    } else if (s) {
        // A portamento keeps the old instrument but takes the new one's volume at once. Clearing
        // use_default_volume stops the old one's volume from replacing it at the end of the row.
        if (!in_split_pair(ch)) ch.volume = s->volume;
        st.use_default_volume = false;
    }
}

void read_note(engine_context &ctx, channel_state &ch, int channel, const note_event &ev, int style,
               pt_event &st) {
    ch.row_effects |= ROW_NEW_NOTE;
    if (ev.note == NOTE_KEY_OFF) {
        ch.note_state |= NOTE_RELEASED;
        st.use_default_volume = false;
        return;
    }
    if (ev.note == NOTE_CUT && style == READ_EVENT_MED) {
        ch.note_state |= NOTE_ENDED;
        ch.period = 0;
        vchan_stop(ctx, channel);
        return;
    }
    if (ev.note > 121) return; // no other special value belongs to this family
    // Returning here keeps key and note_value as they were, so no voice is started and
    // set_note_period and finish_note return early.
    if (st.is_porta) {
        if (style == READ_EVENT_ST3 && st.instrument_changed) ch.sample_offset = 0;
        return;
    }
    ch.note_state &= ~NOTE_ENDED;
    ch.key = ev.note - 1;
    const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
    if (st.invalid || !s) {
        ch.row_effects = 0;
        st.use_default_volume = false;
        return;
    }
    st.note_value = note_value_of(ctx, ch.instrument, ch.key, *s);
    if (style == READ_EVENT_MED) {
        ch.period_factor = 0;
        const instrument &ins = ctx.module.mod.instruments[ch.instrument];
        if (ins.num_subs > 1 && extras_multi_sample(ctx, ch.instrument)) ch.period_factor = 2.0;
    }
    start_note(ctx, ch, channel, ch.instrument, *s, st.note_value, 0, false);
}
} // namespace

int read_event_protracker(engine_context &ctx, const note_event &ev, int channel, int style) {
    channel_state &ch = ctx.player.channel_states[channel];
    pt_event st{};
    st.note_value = -1;
    ch.row_effects = 0;
    st.is_porta = event_is_porta(ev, style);
    // With no voice to slide, a different instrument makes this a plain note: instrument 5 is
    // index 4, which differs from a channel on index 2.
    if (style == READ_EVENT_ST3 && st.is_porta && vchan_lookup(ctx, channel) < 0 &&
        ev.instrument != 0 && ev.instrument - 1 != ch.instrument)
        st.is_porta = false;

    if (ev.instrument) read_instrument(ctx, ch, channel, ev, style, st);
    if (ev.note) read_note(ctx, ch, channel, ev, style, st);

    const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
    int finetune_before = ch.finetune;
    apply_sub_instrument(ctx, ch, s, st.note_value);
    if (style == READ_EVENT_MED && !ev.instrument) ch.finetune = finetune_before;
    if (ev.instrument && s && instrument_valid(ctx, ev.instrument - 1)) restart_envelopes(ctx, ch);
    if (ev.volume) {
        ch.row_effects |= ROW_VOLUME_SET;
        ch.volume = ev.volume - 1;
    }

    // Must run before the period and the seek, which use the finetune and sample offset that the
    // effects leave behind.
    apply_effects(ctx, ch, channel, ev, false);

    if (ev.fx_type == EFFECT_PITCH_FALL || ev.fx_type == EFFECT_PITCH_RISE) {
        if (st.note_value >= 0)
            ch.period = channel_period_of_note(ctx, ch, st.note_value + ch.finetune / 128.0);
    } else {
        set_note_period(ctx, ch, s, st.note_value, st.is_porta);
    }

    if (s) {
        finish_note(ctx, ch, channel, st.note_value);
        // finish_note has already used the old offset, so the step counts for a later note: offset
        // 512 and step 512 leave 1024 in the channel.
        if (ch.row_effects & ROW_SAMPLE_OFFSET) {
            if ((ctx.module.quirks & QF_PROTRACKER_RULES) ||
                (ctx.player.active_flags & PF_OFFSET_RULE))
                ch.sample_offset += ch.sample_offset_step;
            ch.row_effects &= ~ROW_SAMPLE_OFFSET;
        }
        if (st.use_default_volume && !(ch.row_effects & ROW_VOLUME_SET) && !in_split_pair(ch))
            ch.volume = s->volume;
    }
    // Only a volume set on this row is scaled, not a default one: volume 48 at global volume 32
    // and base 64 becomes 24.
    if (style == READ_EVENT_ST3 && (ctx.module.quirks & QF_ST3_RULES) &&
        (ch.row_effects & ROW_VOLUME_SET) && ctx.module.volume_base > 0)
        ch.volume = ctx.player.global_volume * ch.volume / ctx.module.volume_base;
    return 0;
}
