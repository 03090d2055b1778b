// SPDX-License-Identifier: MIT
// Event reading of Impulse Tracker: new-note actions move the old note to a
// virtual channel, instrument-only rows restart a released note, notes whose
// keyboard map plays nothing remove the whole event, and random volume and
// pan variations are drawn per note.
#include <cstring>

#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/event_readers.h"
#include "player/event_steps.h"
#include "player/pitch.h"
#include "player/player.h"
#include "player/random.h"
#include "player/voices.h"

namespace {
// Decisions passed between the steps of read_event_it. ins_index is the instrument the channel
// will take over once the note has started; note_value stays -1 unless a note starts, and later
// steps use that as their test.
struct it_event {
    bool is_porta = false;
    bool playing = true;
    bool use_default_volume = false;
    bool reset_fade = false;
    bool new_sample = false;
    bool restart_voice = false;
    bool keep_envelopes = false; // a portamento with an offset first
    int ins_index = -1;
    int note_value = -1;
};

bool is_key(int note) {
    return note >= 1 && note <= 121;
}

// Compares the sample of key `key` in instrument i with the one the channel plays now, so it must
// run before ch.instrument or ch.key changes. A failed lookup on either side counts as different.
bool same_sample(const engine_context &ctx, const channel_state &ch, int i, int key) {
    const sub_instrument *a = lookup_sub_instrument(ctx, i, key);
    const sub_instrument *b = lookup_sub_instrument(ctx, ch.instrument, ch.key);
    return a && b && a->sample == b->sample;
}

bool key_plays_nothing(const engine_context &ctx, int i, int key) {
    const sub_instrument *s = lookup_sub_instrument(ctx, i, key);
    return !s || s->sample < 0 || s->sample >= ctx.module.mod.num_samples;
}

// Notes whose keyboard-map entry plays nothing clear the event.
void drop_missing_samples(engine_context &ctx, channel_state &ch, note_event &e, it_event &st) {
    if (!is_key(e.note)) return;
    if (e.instrument && e.instrument <= ctx.module.mod.num_instruments) {
        int i = e.instrument - 1;
        // Volume and effects go along with the note, but the instrument number is kept in
        // ins_index, so the channel still changes to it.
        if (key_plays_nothing(ctx, i, e.note - 1)) {
            e = note_event{};
            st.ins_index = i;
        }
    } else if (!e.instrument) {
        // Without an instrument on the row the last named one decides: if it is invalid the note
        // is not played, but the rest of the event, such as its effects, still runs.
        if (!instrument_valid(ctx, ch.last_instrument - 1))
            st.playing = false;
        else if (!lookup_sub_instrument(ctx, ch.last_instrument - 1, e.note - 1))
            e = note_event{};
    }
}

// Works out what an instrument number does before the note is looked at: whether the default
// volume and the fade are restored, which instrument comes next, and whether a portamento must
// start a new sample. It may also fill in e.note.
void instrument_given(engine_context &ctx, channel_state &ch, int channel, note_event &e,
                      bool was_released, it_event &st) {
    const quirk_flags q = ctx.module.quirks;
    int i = e.instrument - 1;
    bool check_only = false;
    // An instrument alone on a released or fading note restarts it. The portamento is dropped and
    // the tests for an ordinary instrument number are passed over.
    if (was_released && !e.note &&
        (!st.is_porta || (q & QF_PORTA_RESETS_ENVELOPE) || (ch.note_state & NOTE_TRIGGERED))) {
        st.is_porta = false;
        restart_envelopes_unless_carry(ctx, ch);
        ch.row_effects |= ROW_NEW_INSTRUMENT;
        st.use_default_volume = st.reset_fade = true;
        check_only = true;
    }
    if (!check_only) {
        bool skip = false;
        // Portamento within one instrument: a key mapped to another sample needs a fresh voice,
        // while the same sample on a released note leaves volume and fade alone.
        if (st.is_porta && i == ch.instrument && !(q & QF_PORTA_RESETS_ENVELOPE)) {
            if (!same_sample(ctx, ch, i, e.note - 1))
                st.new_sample = st.restart_voice = true;
            else if (was_released)
                skip = true;
        }
        if (!skip) {
            ch.row_effects |= ROW_NEW_INSTRUMENT;
            st.use_default_volume = st.reset_fade = true;
        }
    }
    ch.persistent_effects = 0;
    if (!instrument_valid(ctx, i)) {
        if (!(q & QF_VIRTUAL_CHANNELS)) ch.volume = 0;
        // Keeps note_given from being called, so the note byte is ignored altogether. Without
        // virtual channels the old note is silenced through its volume as well.
        st.playing = false;
        ch.row_effects = 0;
        st.use_default_volume = false;
        return;
    }
    // An instrument without a note: the same instrument restores the default volume, another one
    // plays the current key again by writing it into the event, so key 59 becomes note 60. A note
    // cut by a note cut is not brought back this way.
    if (!e.note && !(ch.note_state & NOTE_CUT_BY_EVENT)) {
        if (!(q & QF_VIRTUAL_CHANNELS) && (ch.note_state & NOTE_ENDED)) vchan_seek(ctx, channel, 0);
        if (i == ch.instrument) {
            ch.row_effects |= ROW_NEW_INSTRUMENT;
            st.use_default_volume = true;
        } else if (ch.key >= 0) {
            e.note = static_cast<uint8_t>(ch.key + 1);
        }
        ch.note_state &= ~NOTE_TRIGGERED;
    }
    // Comes after the step that may fill in e.note, since the sample comparison needs the key. The
    // change is only recorded here, because the old instrument is still needed for comparisons.
    if (i != ch.instrument && !(st.is_porta && (q & QF_PORTA_RESETS_ENVELOPE))) {
        st.ins_index = i;
        if (!same_sample(ctx, ch, i, e.note - 1)) {
            st.new_sample = true;
            const sub_instrument *s = lookup_sub_instrument(ctx, i, e.note - 1);
            if (st.is_porta && s) {
                // A portamento onto another sample takes the new default volume at once, and the
                // flag is cleared so that the end of read_event_it does not set it over a volume
                // slide or column.
                ch.volume = s->volume;
                st.use_default_volume = false;
            }
        }
    }
}

// What the note byte does to a playing channel. False when the note
// starts nothing (special notes, portamento onto the same sample).
bool note_given(engine_context &ctx, channel_state &ch, int channel, const note_event &e,
                bool ended_before, it_event &st) {
    ch.row_effects |= ROW_NEW_NOTE;
    ch.note_state |= NOTE_TRIGGERED;
    // Fade, cut and key-off start no note. Fade and key-off also take back the fade and volume
    // resets that an instrument on the same row asked for.
    if (e.note == NOTE_FADE) {
        ch.note_state |= NOTE_FADING;
        st.reset_fade = st.use_default_volume = false;
        return false;
    }
    if (e.note == NOTE_CUT) {
        ch.note_state |= NOTE_ENDED | NOTE_CUT_PENDING | NOTE_CUT_BY_EVENT;
        // With the period at 0, a portamento on a following row finds nothing to glide from and is
        // read as an ordinary note.
        ch.period = 0;
        vchan_stop(ctx, channel);
        return false;
    }
    if (e.note == NOTE_KEY_OFF) {
        const instrument *ins = any_instrument(ctx, ch.instrument);
        int sus = ins ? envelope_sustain_point(ins->volume_envelope) : -1;
        // An envelope resting on its sustain point, with no loop, is released a tick later, as in
        // key_off_note of the FT2 rules.
        if (ins && envelope_active(ins->volume_envelope) &&
            !(ins->volume_envelope.flags & ENV_LOOP) && sus >= 0 &&
            ch.volume_envelope_tick == ins->volume_envelope.points[sus].x)
            ch.note_state |= NOTE_RELEASE_NEXT_TICK;
        else
            ch.note_state |= NOTE_RELEASED;
        ch.row_effects |= ROW_KEY_OFF_TICK;
        st.reset_fade = st.use_default_volume = false;
        return false;
    }
    if (!is_key(e.note)) return false;
    st.reset_fade = true;
    if (!st.is_porta) return true;
    // A portamento onto another sample cannot glide, so the note starts anew with the fade and
    // release flags lifted.
    if (st.new_sample || ended_before) {
        ch.row_effects |= ROW_NEW_INSTRUMENT;
        ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED | NOTE_RELEASE_NEXT_TICK);
        return true;
    }
    // On the same sample the voice goes on and just the target key changes.
    ch.porta_key = e.note - 1;
    return false;
}

// Starts the note, possibly moving the old one to a virtual channel.
int start_it_note(engine_context &ctx, channel_state &ch, int channel, const note_event &e,
                  it_event &st) {
    ch.key = e.note - 1;
    // After a note cut the next note gets its default volume even if the row names no instrument.
    if (ch.note_state & NOTE_CUT_PENDING) st.use_default_volume = true;
    ch.note_state &= ~NOTE_ENDED;
    const sub_instrument *s = lookup_sub_instrument(ctx, st.ins_index, ch.key);
    if (!s) {
        ch.row_effects = 0;
        st.use_default_volume = false;
        return 0;
    }
    const sample *smp = any_sample(ctx, s->sample);
    // An empty or missing sample becomes -1. The voice is still requested with it, but ch.sample
    // keeps its earlier value.
    int sample_index =
        (s->sample < ctx.module.mod.num_samples && smp && smp->length > 0) ? s->sample : -1;
    st.note_value = note_value_of(ctx, st.ins_index, ch.key, *s);
    if (st.restart_voice) {
        if (s->new_note_action == NNA_CONTINUE)
            ch.period = channel_period_of_note(ctx, ch,
                                               key_transpose(ctx, st.ins_index, ch.porta_key) +
                                                   ch.key + s->transpose + ch.finetune / 128.0);
        vchan_stop(ctx, channel);
    }
    int r = vchan_start_note(ctx, channel, st.ins_index, sample_index, st.note_value,
                             s->new_note_action, s->duplicate_check, s->duplicate_action);
    // The low byte is the volume range, capped at 100, and the next byte the pan range, capped at
    // 64. A zero byte draws no random number.
    int rv = s->random_variation & 0xFF, rp = (s->random_variation >> 8) & 0xFF;
    ch.random_volume = rv ? random_below(ctx, (rv < 100 ? rv : 100) + 1) : 0;
    ch.random_pan = rp ? random_below(ctx, (rp < 64 ? rp : 64) + 1) - 32 : 0;
    if (r < 0) return -1;
    // A result other than the channel itself names the virtual channel that now holds the old
    // note, so the channel's state is copied there. This comes before ch.sample changes, which
    // lets the moved note keep its own sample.
    if (r != channel && r < ctx.player.channel_count) {
        channel_state &moved = ctx.player.channel_states[r];
        // The target keeps its own extras pointer, as copying the whole state would leave two
        // channels sharing one. Its row flags are cleared so that this row's effects do not run on
        // the moved note.
        void *extras = moved.extras;
        moved = ch;
        moved.extras = extras;
        moved.row_effects = 0;
    }
    if (sample_index >= 0) {
        ch.sample = sample_index;
        ch.note_state &= ~NOTE_SAMPLE_ENDED;
    }
    return 0;
}

// Envelope carry and the fade reset.
void reset_fade(engine_context &ctx, channel_state &ch, const note_event &e, const it_event &st) {
    if (e.instrument && (ch.note_state & NOTE_ENVELOPE_DONE)) {
        const instrument *ins = any_instrument(ctx, ch.instrument);
        int f = ins ? ins->volume_envelope.flags : 0;
        // With carry on and a fade rate below the current level, both the envelopes and the fade
        // stay as they are: rate 256 at level 65536 returns here.
        if ((f & ENV_ON) && (f & ENV_CARRY) && ch.fade_rate > 0 && ch.fade_rate < ch.fade_level)
            return;
        restart_envelopes(ctx, ch);
    }
    if (!st.reset_fade) return;
    // The fade and release flags go only if there is a note, while the level goes back to full in
    // either case.
    if (e.note) ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED | NOTE_RELEASE_NEXT_TICK);
    ch.fade_level = 65536;
}
} // namespace

// Returns -1 when no voice could be had for the note, and 0 otherwise. The order of the steps
// matters: the instrument decides first, then the note, and the channel takes the new instrument
// over only after the note has started.
int read_event_it(engine_context &ctx, const note_event &ev, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    const quirk_flags q = ctx.module.quirks;
    note_event e = ev;
    // A delayed instrument serves one note that names none. It is forgotten once used, or as soon
    // as a row names its own instrument.
    if (!e.instrument && e.note) {
        e.instrument = static_cast<uint8_t>(ch.delayed_instrument);
        ch.delayed_instrument = 0;
    } else if (e.instrument) {
        ch.delayed_instrument = 0;
    }
    // Old effects: a key-off that names an instrument plays the current note
    // again; a bare key-off stays a key-off.
    if ((q & QF_IT_OLD_EFFECTS) && e.note == NOTE_KEY_OFF && e.instrument &&
        instrument_valid(ctx, ch.instrument) && ch.key >= 0) {
        e.note = static_cast<uint8_t>(ch.key + 1);
        e.instrument = static_cast<uint8_t>(ch.instrument + 1);
    }
    ch.row_effects = 0;
    it_event st;
    // Starts as the instrument in place, so a row that names none goes through the takeover below
    // without a change.
    st.ins_index = ch.instrument;
    drop_missing_samples(ctx, ch, e, st);

    st.is_porta = event_is_porta(e, READ_EVENT_IT);
    // Both states are read before the steps below alter note_state, since they must tell how the
    // channel stood before this row.
    bool was_released = ch.note_state & (NOTE_FADING | NOTE_RELEASED);
    bool ended_before = ch.note_state & NOTE_ENDED;
    // An ended note or a period of 0 gives nothing to glide from, so the portamento is read as a
    // plain note.
    if (ch.period <= 0 || ended_before) {
        st.is_porta = false;
    } else if (st.is_porta && e.fx_type == EFFECT_SAMPLE_OFFSET) {
        st.is_porta = false;
        if (!(q & QF_PORTA_RESETS_ENVELOPE)) {
            st.keep_envelopes = true;
            ch.note_state &= ~NOTE_ENVELOPE_DONE;
        }
    }
    if (e.instrument) instrument_given(ctx, ch, channel, e, was_released, st);
    // Special notes go through note_given as well, so with playing false a cut, fade or key-off
    // has no effect either.
    bool start = e.note && st.playing && note_given(ctx, ch, channel, e, ended_before, st);
    // A failed start leaves at once, so the row's volume and effects are not applied.
    if (start && start_it_note(ctx, ch, channel, e, st) < 0) return -1;

    if (st.is_porta && (q & QF_PORTA_RESETS_ENVELOPE) && e.instrument)
        restart_envelopes_unless_carry(ctx, ch);
    if (instrument_valid(ctx, st.ins_index)) {
        // The change must be seen before the assignment. The fade rate is read again on each event
        // with a valid instrument, even if it is the same one.
        bool changed = st.ins_index != ch.instrument;
        ch.instrument = st.ins_index;
        if (changed) restart_envelopes(ctx, ch);
        ch.fade_rate = ctx.module.mod.instruments[ch.instrument].fadeout;
    }
    // Has to follow the line that sets fade_rate, which the carry test compares with the fade
    // level.
    reset_fade(ctx, ch, e, st);

    const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
    apply_sub_instrument(ctx, ch, s, st.note_value);
    // True only when this row started a note. Its pan replaces the channel's and ends surround,
    // unless the sub-instrument has none.
    if (s && st.note_value >= 0) {
        if (s->pan >= 0) {
            ch.pan = s->pan;
            ch.surround = 0;
        }
        // After a note cut the envelopes restart even if they are set to carry; otherwise the
        // carry setting is respected.
        if (ch.note_state & NOTE_CUT_PENDING)
            restart_envelopes(ctx, ch);
        else if (!st.keep_envelopes)
            restart_envelopes_unless_carry(ctx, ch);
        ch.note_state &= ~NOTE_CUT_PENDING;
    }
    // While a cut is pending, a volume without an instrument is ignored, and next to a key-off it
    // is too. The byte is stored plus one, so 65 sets 64.
    if (e.volume && (!(ch.note_state & NOTE_CUT_PENDING) || e.instrument) &&
        e.note != NOTE_KEY_OFF) {
        ch.row_effects |= ROW_VOLUME_SET;
        ch.volume = e.volume - 1;
    }
    // Keeps the high part of the offset for later rows and drops the low 16 bits: 0x1A300 becomes
    // 0x10000. It must come before the effects, which may set a new low part.
    ch.sample_offset &= ~0xFFFF;
    apply_effects(ctx, ch, channel, e, true);
    set_note_period(ctx, ch, s, st.note_value, st.is_porta);
    finish_note(ctx, ch, channel, st.note_value);
    // Last on purpose of order: volume column and effects have run by now, and if one of them
    // marked the volume as set, the default stays out.
    if (s && st.use_default_volume && !(ch.row_effects & ROW_VOLUME_SET)) ch.volume = s->volume;
    return 0;
}
