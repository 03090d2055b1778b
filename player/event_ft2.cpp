// Event reading of FastTracker II: instrument-only rows restore volume and
// pan, key-off releases (or fades when there is no volume envelope), the
// transposed note must lie in 12..130, and offsets past the sample's end cut.
#include "mixer/mixer.h"
#include "player/channel_access.h"
#include "player/effect_codes.h"
#include "player/event_readers.h"
#include "player/event_steps.h"

namespace {
bool volume_envelope_on(const engine_context &ctx, int index) {
    const instrument *ins = any_instrument(ctx, index);
    return ins && envelope_active(ins->volume_envelope);
}

void take_sub_defaults(engine_context &ctx, channel_state &ch, const sub_instrument *s) {
    ch.volume = s ? s->volume : 0;
    if (s && s->pan >= 0) ch.pan = s->pan;
    const instrument *ins = any_instrument(ctx, ch.instrument);
    if (ins) ch.fade_rate = ins->fadeout;
}

void key_off_note(engine_context &ctx, channel_state &ch, const note_event &e) {
    bool enveloped = instrument_valid(ctx, ch.instrument) && volume_envelope_on(ctx, ch.instrument);
    bool ed0 = e.instrument && e.fx_type == EFFECT_EXTENDED && e.fx_param == 0xD0;
    if (!(enveloped || (!e.volume && e.fx_type != EFFECT_SET_VOLUME && !ed0))) {
        ch.note_state |= NOTE_FADING;
        return;
    }
    const instrument *ins = any_instrument(ctx, ch.instrument);
    int sus = ins ? envelope_sustain_point(ins->volume_envelope) : -1;
    if (!ins || !volume_envelope_on(ctx, ch.instrument) ||
        (ins->volume_envelope.flags & ENV_LOOP) || sus < 0 ||
        ch.volume_envelope_tick != ins->volume_envelope.points[sus].x)
        ch.note_state |= NOTE_RELEASED;
    else
        ch.note_state |= NOTE_RELEASE_NEXT_TICK;
    if (enveloped && e.fx_type == EFFECT_EXTENDED && (e.fx_param >> 4) == 0xD &&
        (e.fx_param & 15) != 0)
        ch.note_state &= ~(NOTE_RELEASED | NOTE_RELEASE_NEXT_TICK);
}
} // namespace

int read_event_ft2(engine_context &ctx, const note_event &ev, int channel) {
    player_state &p = ctx.player;
    channel_state &ch = p.channel_states[channel];
    if (p.tick >= p.speed) return 0;
    if (ev.volume) ch.tremor_state &= ~0x80;
    ch.row_effects = 0;

    note_event e = ev;
    int note = e.note;
    bool keyoff_effect = e.fx_type == EFFECT_KEY_OFF && e.fx_param == 0;
    if (keyoff_effect) {
        note = 0;
        if ((e.instrument || e.volume || e.fx2_type || e.fx2_param) &&
            instrument_valid(ctx, ch.instrument) && !volume_envelope_on(ctx, ch.instrument)) {
            ch.note_state |= NOTE_FADING;
            e.fx_type = e.fx_param = 0;
        }
    }
    bool is_porta = event_is_porta(e, READ_EVENT_FT2);
    bool ins_valid = e.instrument && instrument_valid(ctx, e.instrument - 1);
    bool invalid = false, default_volume = e.instrument != 0;

    if (ins_valid && (note == 0 || note > 128)) {
        const sub_instrument *s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
        if (s) {
            take_sub_defaults(ctx, ch, s);
            ch.row_effects = ROW_VOLUME_SET;
        }
    }
    if (e.instrument) {
        ch.row_effects |= ROW_NEW_INSTRUMENT;
        ch.fade_level = 65536;
        ch.persistent_effects = 0;
        ch.note_state &= ~(NOTE_RELEASED | NOTE_RELEASE_NEXT_TICK);
        if (!keyoff_effect) ch.note_state &= ~NOTE_FADING;
        if (ins_valid) {
            if (!is_porta) ch.instrument = e.instrument - 1;
        } else {
            invalid = true;
            ch.row_effects = 0;
            if (is_porta) note = 0;
        }
        ch.tremor_state = 0x20;
    }
    if (ins_valid && note >= 1 && note <= 128) {
        take_sub_defaults(ctx, ch, lookup_sub_instrument(ctx, ch.instrument, note - 1));
        ch.row_effects |= ROW_VOLUME_SET;
    }
    if (note) {
        ch.row_effects |= ROW_NEW_NOTE;
        if (note == NOTE_KEY_OFF) {
            key_off_note(ctx, ch, e);
            default_volume = false;
        } else if (note == NOTE_FADE) {
            ch.note_state |= NOTE_FADING;
        }
        if (!ins_valid && !instrument_valid(ctx, ch.last_instrument - 1)) invalid = true;
        if (invalid) vchan_stop(ctx, channel);
    }
    const sub_instrument *s = nullptr;
    if (note >= 1 && note <= 121) {
        s = lookup_sub_instrument(ctx, ch.instrument, note - 1);
        int t = note - 1 + (s ? key_transpose(ctx, ch.instrument, note - 1) + s->transpose : 0);
        if (s && (t < 12 || t > 130)) {
            note = 0;
            ch.row_effects &= ~ROW_NEW_NOTE;
            default_volume = false;
        }
    }
    int note_value = -1, target_value = -1;
    bool started = false;
    if (note >= 1 && note <= 121) {
        ch.key = note - 1;
        ch.fade_level = 65536;
        ch.note_state &= ~NOTE_ENDED;
        if (!volume_envelope_on(ctx, ch.instrument))
            ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED);
        if (!invalid && s) {
            target_value = note_value_of(ctx, ch.instrument, ch.key, *s);
            if (!is_porta) {
                note_value = target_value;
                start_note(ctx, ch, channel, ch.instrument, *s, note_value, 0, false);
                started = true;
            }
        } else {
            ch.row_effects = 0;
            default_volume = false;
        }
    }
    s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
    apply_sub_instrument(ctx, ch, s, note_value);
    if (ins_valid && s && !keyoff_effect) restart_envelopes(ctx, ch);
    if (e.volume) {
        ch.row_effects |= ROW_VOLUME_SET;
        ch.volume = e.volume - 1;
        if (ch.note_state & NOTE_ENDED) {
            ch.fade_level = 65536;
            ch.note_state &= ~(NOTE_FADING | NOTE_RELEASED);
        }
    }
    ch.sample_offset = 0;
    apply_effects(ctx, ch, channel, e, false);
    set_note_period_ft2(ctx, ch, s, is_porta ? target_value : note_value, is_porta);
    if (s) {
        if (started) {
            const sample *smp = any_sample(ctx, ch.sample);
            if ((ctx.module.quirks & QF_FT2_RULES) && smp && ch.sample_offset >= smp->length)
                vchan_stop(ctx, channel);
            else
                finish_note(ctx, ch, channel, note_value);
        }
        if (default_volume && note != NOTE_KEY_OFF && !(ch.row_effects & ROW_VOLUME_SET))
            ch.volume = s->volume;
    }
    return 0;
}
