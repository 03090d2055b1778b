// SPDX-License-Identifier: MIT
// Event reading of FastTracker II: instrument-only rows restore volume and
// pan, key-off releases (or fades when there is no volume envelope), the
// transposed note must lie in 12..130, and offsets past the sample's end cut.
#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/event_readers.h"
#include "player/event_steps.h"
#include "player/voices.h"

namespace {
bool volume_envelope_on(const engine_context &ctx, int index) {
    const instrument *ins = any_instrument(ctx, index);
    return ins && envelope_active(ins->volume_envelope);
}

// Without a sub-instrument the volume drops to 0. A negative pan means the sub-instrument sets
// none, so the channel's pan stays.
void take_sub_defaults(engine_context &ctx, channel_state &ch, const sub_instrument *s) {
    ch.volume = s ? s->volume : 0;
    if (s && s->pan >= 0) ch.pan = s->pan;
    const instrument *ins = any_instrument(ctx, ch.instrument);
    if (ins) ch.fade_rate = ins->fadeout;
}

void key_off_note(engine_context &ctx, channel_state &ch, const note_event &e) {
    bool enveloped = instrument_valid(ctx, ch.instrument) && volume_envelope_on(ctx, ch.instrument);
    bool ed0 = e.instrument && e.fx_type == EFFECT_EXTENDED && e.fx_param == 0xD0;
    // The fade path needs two things: no active volume envelope, and a row that also sets a volume
    // or holds effect 0xD0 together with an instrument. A bare key-off without an envelope goes on
    // to the release flags below.
    if (!(enveloped || (!e.volume && e.fx_type != EFFECT_SET_VOLUME && !ed0))) {
        ch.note_state |= NOTE_FADING;
        return;
    }
    const instrument *ins = any_instrument(ctx, ch.instrument);
    int sus = ins ? envelope_sustain_point(ins->volume_envelope) : -1;
    // An envelope resting exactly on its sustain point, with no loop, is released one tick later;
    // in the other cases the release counts at once.
    if (!ins || !volume_envelope_on(ctx, ch.instrument) ||
        (ins->volume_envelope.flags & ENV_LOOP) || sus < 0 ||
        ch.volume_envelope_tick != ins->volume_envelope.points[sus].x)
        ch.note_state |= NOTE_RELEASED;
    else
        ch.note_state |= NOTE_RELEASE_NEXT_TICK;
    // With an active envelope, the extended effects 0xD1 to 0xDF take back the release flag just
    // set, so the note plays on.
    if (enveloped && e.fx_type == EFFECT_EXTENDED && (e.fx_param >> 4) == 0xD &&
        (e.fx_param & 15) != 0)
        ch.note_state &= ~(NOTE_RELEASED | NOTE_RELEASE_NEXT_TICK);
}
// Working state that the steps of read_event_ft2 hand on to each other. note is kept apart from
// e.note because steps set it to 0 to drop the note while e stays as read; e is a copy, so its
// effect can be cleared.
struct ft2_event {
    note_event e;
    int note;
    bool keyoff_effect, is_porta, ins_valid, invalid, default_volume, started;
    int note_value, target_value;
};

// The key-off effect stands for an absent note.
void prepare(engine_context &ctx, channel_state &ch, ft2_event &st) {
    note_event &e = st.e;
    st.note = e.note;
    st.keyoff_effect = e.fx_type == EFFECT_KEY_OFF && e.fx_param == 0;
    if (st.keyoff_effect) {
        st.note = 0;
        // A key-off effect with more on its row, on an instrument without a volume envelope,
        // becomes a fade. The effect is then cleared so that apply_effects does not act on it
        // again.
        if ((e.instrument || e.volume || e.fx2_type || e.fx2_param) &&
            instrument_valid(ctx, ch.instrument) && !volume_envelope_on(ctx, ch.instrument)) {
            ch.note_state |= NOTE_FADING;
            e.fx_type = e.fx_param = 0;
        }
    }
    st.is_porta = event_is_porta(e, READ_EVENT_FT2);
    st.ins_valid = e.instrument && instrument_valid(ctx, e.instrument - 1);
    st.default_volume = e.instrument != 0;
}

// Instrument-only rows, instrument resets, defaults of a new note.
void read_instrument(engine_context &ctx, channel_state &ch, ft2_event &st) {
    // Runs before ch.instrument changes, so a row with an instrument but no playable note restores
    // the defaults of the instrument in place, not of the one it names.
    if (st.ins_valid && (st.note == 0 || st.note > 128)) {
        const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
        if (s) {
            take_sub_defaults(ctx, ch, s);
            ch.row_effects = ROW_VOLUME_SET;
        }
    }
    if (st.e.instrument) {
        ch.row_effects |= ROW_NEW_INSTRUMENT;
        ch.fade_level = 65536;
        ch.persistent_effects = 0;
        ch.note_state &= ~(NOTE_RELEASED | NOTE_RELEASE_NEXT_TICK);
        // With the key-off effect the fade flag must survive, since prepare may have set it just
        // before.
        if (!st.keyoff_effect) ch.note_state &= ~NOTE_FADING;
        if (st.ins_valid) {
            // During a portamento the named instrument is not taken over, so the defaults read
            // below are those of the instrument already playing.
            if (!st.is_porta) ch.instrument = st.e.instrument - 1;
        } else {
            // An invalid number is only marked here; read_note stops the voice if a note is still
            // left. Under portamento the note is dropped, so the old voice plays on.
            st.invalid = true;
            ch.row_effects = 0;
            if (st.is_porta) st.note = 0;
        }
        ch.tremor_state = 0x20;
    }
    if (st.ins_valid && st.note >= 1 && st.note <= 128) {
        // Has to follow the instrument change above, or a new note would get the volume and pan of
        // the previous instrument.
        take_sub_defaults(ctx, ch, lookup_sub_instrument(ctx, ch.instrument, st.note - 1));
        ch.row_effects |= ROW_VOLUME_SET;
    }
}

// Special notes, the range check, and the note start.
void read_note(engine_context &ctx, channel_state &ch, int channel, ft2_event &st) {
    if (st.note) {
        ch.row_effects |= ROW_NEW_NOTE;
        if (st.note == NOTE_KEY_OFF) {
            key_off_note(ctx, ch, st.e);
            st.default_volume = false;
        } else if (st.note == NOTE_FADE) {
            ch.note_state |= NOTE_FADING;
        }
        // A note that names no valid instrument relies on the last one named on this channel, and
        // is marked invalid if that one is not valid either.
        if (!st.ins_valid && !instrument_valid(ctx, ch.last_instrument - 1)) st.invalid = true;
        if (st.invalid) vchan_stop(ctx, channel);
    }
    if (st.note < 1 || st.note > 121) return;
    const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, st.note - 1);
    if (s) {
        // The range applies to the key after both transposes: note 61 with a transpose of -50
        // gives 10 and is refused. Key and voice stay untouched, so the old note plays on.
        int t = st.note - 1 + key_transpose(ctx, ch.instrument, st.note - 1) + s->transpose;
        if (t < 12 || t > 130) {
            st.note = 0;
            ch.row_effects &= ~ROW_NEW_NOTE;
            st.default_volume = false;
            return;
        }
    }
    ch.key = st.note - 1;
    ch.fade_level = 65536;
    ch.note_state &= ~NOTE_ENDED;
    // Without a volume envelope the new note ends any fade or release. With one, the flags stay
    // unless an instrument on the row has already cleared them.
    if (!volume_envelope_on(ctx, ch.instrument)) ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED);
    if (st.invalid || !s) {
        ch.row_effects = 0;
        st.default_volume = false;
        return;
    }
    st.target_value = note_value_of(ctx, ch.instrument, ch.key, *s);
    if (st.is_porta) return; // the note is only the portamento's target
    st.note_value = st.target_value;
    start_note(ctx, ch, channel, ch.instrument, *s, st.note_value, 0, false);
    st.started = true;
}
} // namespace

int read_event_ft2(engine_context &ctx, const note_event &ev, int channel) {
    player_state &p = ctx.player;
    channel_state &ch = p.channel_states[channel];
    // Ticks from p.speed on read nothing, and the return comes before the row flags are cleared.
    if (p.tick >= p.speed) return 0;
    if (ev.volume) ch.tremor_state &= ~0x80;
    ch.row_effects = 0;
    ft2_event st{};
    st.e = ev;
    // Note value 0 is a real value, so -1 stands for no note.
    st.note_value = st.target_value = -1;
    prepare(ctx, ch, st);
    read_instrument(ctx, ch, st);
    read_note(ctx, ch, channel, st);

    // Looked up again because the steps above may have changed the instrument, the key or both.
    const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
    apply_sub_instrument(ctx, ch, s, st.note_value);
    // Depends on the instrument number and not on a note, so instrument-only rows and portamento
    // rows restart the envelopes too.
    if (st.ins_valid && s && !st.keyoff_effect) restart_envelopes(ctx, ch);
    if (st.e.volume) {
        ch.row_effects |= ROW_VOLUME_SET;
        ch.volume = st.e.volume - 1;
        // A volume on an ended note brings the fade level back to full and lifts the fade and
        // release flags.
        if (ch.note_state & NOTE_ENDED) {
            ch.fade_level = 65536;
            ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED);
        }
    }
    // Cleared before the effects run, so the length test below sees just the offset this row sets.
    ch.sample_offset = 0;
    apply_effects(ctx, ch, channel, st.e, false);
    // A portamento passes its target, any other row the value of the note it started, or -1.
    set_note_period_ft2(ctx, ch, s, st.is_porta ? st.target_value : st.note_value, st.is_porta);
    if (!s) return 0;
    if (st.started) {
        const sample *smp = any_sample(ctx, ch.sample);
        // Can only be tested after apply_effects: a sample of length 8000 with offset 8192 stops
        // the voice that read_note has just started.
        if ((ctx.module.quirks & QF_FT2_RULES) && smp && ch.sample_offset >= smp->length)
            vchan_stop(ctx, channel);
        else
            finish_note(ctx, ch, channel, st.note_value);
    }
    // Anything that set a volume on this row wins over the default. One case left for this line is
    // an invalid instrument number without a note, which cleared the row flags and restores the
    // volume of the instrument in place.
    if (st.default_volume && st.note != NOTE_KEY_OFF && !(ch.row_effects & ROW_VOLUME_SET))
        ch.volume = s->volume;
    return 0;
}
