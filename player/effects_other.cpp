// SPDX-License-Identifier: MIT
// Decoding of the effects that are not slides: arpeggios, offsets, volume and
// pan settings, song flow (jumps, breaks, speed, tempo, delays), envelopes,
// filters, new-note actions, note slides, retrigger, tremor and the effects
// that persist across rows.
#include <initializer_list>

#include "player/voices.h"
#include "player/channel_access.h"
#include "core/effect_codes.h"
#include "player/effects.h"
#include "player/effects_detail.h"
#include "player/flow_rules.h"
#include "player/pitch.h"

namespace {
// Decodes the codes outside the slide family. decode_other first asks the flow and persistent
// decoders, then runs its own switch and hands the extended effect to decode_extended; false means
// that nobody here knew the code. Results are left in channel or player fields: row_effects bits
// and countdowns for the row's later steps, persistent_effects bits for effects that last until
// cancelled. The digit helpers do not mask the high part, so it is a single digit just for
// parameters up to 255.
int hi(int v) {
    return v >> 4;
}
int lo(int v) {
    return v & 15;
}

// Copies the steps in playing order and takes the length from their count, so lists of three and
// four both work. A zero parameter returns early and keeps what an earlier arpeggio stored.
void arpeggio(channel_state &ch, int param, std::initializer_list<int> steps) {
    if (!param) return;
    int n = 0;
    for (int s : steps) ch.arpeggio_steps[n++] = static_cast<int8_t>(s);
    ch.arpeggio_length = n;
}

void note_slide(channel_state &ch, int step, int interval) {
    ch.row_effects |= ROW_NOTE_SLIDE;
    ch.note_slide = step;
    // Interval and countdown start equal, so the first wait is as long as the later ones.
    ch.note_slide_interval = ch.note_slide_countdown = interval;
}

void timed_retrigger(channel_state &ch, int x) {
    ch.retrigger_param = x;
    // One more than the stored parameter, so that x = 0 still yields a nonzero countdown.
    ch.retrigger_countdown = x + 1;
    ch.retrigger_kind = 0;
    ch.row_effects |= ROW_RETRIGGER;
}

void set_volume(engine_context &ctx, channel_state &ch, int volume) {
    ch.row_effects |= ROW_VOLUME_SET;
    ch.volume = volume;
    // The partner of a split pair gets the same volume, but its ROW_VOLUME_SET bit is left alone.
    // The index check keeps the write inside channel_states.
    if (ch.split_group && ch.split_partner < ctx.player.channel_count)
        ctx.player.channel_states[ch.split_partner].volume = volume;
}

// Four ranges share one parameter: 0-2 cut, release or fade past notes, 3-6 pass action 0-3 to
// vchan_set_action, 7-12 switch envelope pauses, and from 13 up nothing happens.
void instrument_control(engine_context &ctx, channel_state &ch, int channel, int p) {
    static constexpr int past_actions[] = {NNA_CUT, NNA_OFF, NNA_FADE};
    if (p <= 2)
        vchan_past_notes(ctx, channel, past_actions[p]);
    else if (p <= 6)
        vchan_set_action(ctx, channel, p - 3);
    else if (p <= 12) {
        static constexpr uint32_t bits[] = {VOLUME_ENVELOPE_PAUSED, PAN_ENVELOPE_PAUSED,
                                            PITCH_ENVELOPE_PAUSED};
        // Two values per envelope, so the halved offset picks the bit and the remainder picks set
        // or clear. 11 gives index 2 and remainder 0, which pauses the pitch envelope; 12 resumes
        // it.
        uint32_t bit = bits[(p - 7) / 2];
        if ((p - 7) % 2 == 0)
            ch.persistent_effects |= bit;
        else
            ch.persistent_effects &= ~bit;
    }
}

// Borrows the persistent tone portamento, replacing its speed, direction and target, and so goes
// on after this row.
void pitch_fall_rise(channel_state &ch, const note_event &ev, int param, int dir) {
    ch.persistent_effects |= PERSIST_TONE_PORTAMENTO;
    ch.porta_speed = 2;
    ch.porta_direction = dir;
    // The base is the period of the event's note, not the channel's current period. Notes count
    // from 1, and finetune adds 1/128 note per unit.
    double base = amiga_period_of_note(ev.note - 1 + ch.finetune / 128.0);
    ch.porta_target = dir > 0 ? base + param : base - param;
}

void volume_from_default(engine_context &ctx, channel_state &ch, int delta) {
    // With no valid instrument there is no default to start from, so volume and row bit stay
    // unchanged.
    if (!instrument_valid(ctx, ch.instrument)) return;
    int v = ctx.module.mod.instruments[ch.instrument].subs[0].volume + delta;
    // Keeps the result within 0..volume_base: a default of 5 with delta -8 gives 0.
    if (v > ctx.module.volume_base) v = ctx.module.volume_base;
    if (v < 0) v = 0;
    ch.row_effects |= ROW_VOLUME_SET;
    ch.volume = v;
}

void set_persistent(channel_state &ch, uint32_t bit, bool on) {
    if (on)
        ch.persistent_effects |= bit;
    else
        ch.persistent_effects &= ~bit;
}

// Takes no channel_state; the cases that need one look it up through a.channel. False is returned
// with nothing changed.
bool decode_flow(engine_context &ctx, const effect_args &a) {
    player_state &pl = ctx.player;
    const int p = a.param;
    switch (a.type) {
    case EFFECT_ORDER_JUMP:
        pl.break_pending = 1;
        pl.jump_order = p;
        // Row 0 is the default for a jump. A break decoded later on the same row overwrites it and
        // keeps jump_order, so the two combine.
        pl.break_row = 0;
        break;
    case EFFECT_PATTERN_BREAK:
        pl.break_pending = 1;
        pl.break_row = decimal_break_row(p);
        break;
    case EFFECT_PATTERN_BREAK_HEX:
        pl.break_pending = 1;
        pl.break_row = p;
        break;
    case EFFECT_SET_SPEED_OR_TEMPO:
        // From 0x20 up the value is a tempo, unless PF_VBLANK makes it a speed: 0x1F is speed 31
        // and 0x20 is tempo 32.
        if (p >= 0x20 && !(pl.active_flags & PF_VBLANK))
            set_tempo(ctx, p);
        else
            set_speed(ctx, p);
        break;
    case EFFECT_SET_SPEED: {
        int v = p;
        // Under ST3 rules 0 recalls the low byte of the channel's shared memory; if that is 0 too,
        // set_speed ignores it.
        if (a.st3) v = remember(pl.channel_states[a.channel].shared_memory, p);
        set_speed(ctx, v);
        break;
    }
    case EFFECT_SET_TEMPO: set_tempo(ctx, p); break;
    case EFFECT_SET_TEMPO_OR_SLIDE: {
        channel_state &ch = pl.channel_states[a.channel];
        // The high digit selects the form: 0x05 slides by -5, 0x15 by 5, and 0x20 or more sets the
        // tempo.
        if (hi(p) == 0 || hi(p) == 1) {
            ch.row_effects |= ROW_TEMPO_SLIDE;
            ch.tempo_slide = hi(p) ? lo(p) : -lo(p);
        } else {
            pl.tempo = p;
        }
        recompute_tick_time(ctx);
        break;
    }
    case EFFECT_ALTERNATING_SPEED:
        // Packs both speeds into one number: 0x42 gives 4 * 256 + 2 = 1026. A zero low digit
        // leaves a single speed, so 0x40 gives 4, and parameter 0 keeps the current setting.
        if (p) pl.alternating_speed = lo(p) ? hi(p) * 256 + lo(p) : hi(p);
        break;
    case EFFECT_SET_GLOBAL_VOLUME:
        // Values above the base are cut down to it, unlike the channel volume, which ignores them.
        pl.global_volume = p < ctx.module.global_volume_base ? p : ctx.module.global_volume_base;
        break;
    case EFFECT_ROW_DELAY:
        // Several channels may ask for a row delay; the first one decoded wins while the flag is
        // set.
        if (!pl.row_delay_started) {
            pl.row_delay = p;
            pl.row_delay_started = 1;
        }
        break;
    case EFFECT_PATTERN_DELAY: pattern_delay(ctx, p); break;
    case EFFECT_SET_SPEED_CANCEL_PERSISTENT:
        set_speed(ctx, p);
        pl.channel_states[a.channel].persistent_effects = 0;
        break;
    default: return false;
    }
    return true;
}

// These effects stay on through their persistent_effects bits. For slides and portamento a zero
// parameter switches the effect off, while its stored speed or amount stays behind.
bool decode_persistent(engine_context &ctx, channel_state &ch, const note_event &ev,
                       const effect_args &a) {
    const int p = a.param;
    switch (a.type) {
    case EFFECT_PERSISTENT_SLIDE_DOWN:
    case EFFECT_PERSISTENT_SLIDE_UP:
        set_persistent(ch, PERSIST_PITCH_SLIDE, p != 0);
        if (p) {
            // Amounts are in period direction, so sliding the pitch down is positive and up is
            // negative.
            ch.pitch_slide = a.type == EFFECT_PERSISTENT_SLIDE_DOWN ? p : -p;
            ch.pitch_slide_memory = p;
        }
        break;
    case EFFECT_PERSISTENT_TONE_PORTAMENTO:
        // Without a valid instrument the bit and speed stay as they were, yet the code still
        // counts as handled.
        if (!instrument_valid(ctx, ch.instrument)) break;
        set_persistent(ch, PERSIST_TONE_PORTAMENTO, p != 0);
        if (p) {
            // Takes a new target if the event has a note; otherwise the glide goes on towards the
            // old one.
            setup_portamento(ctx, ch, ev);
            ch.porta_speed = p;
        }
        break;
    case EFFECT_PERSISTENT_VIBRATO:
        // The depth digit alone decides on or off: 0x50 stores rate 5 but switches the vibrato
        // off, and 0x03 switches it on with depth 12 and the earlier rate.
        set_persistent(ch, PERSIST_VIBRATO, lo(p) != 0);
        if (lo(p)) ch.vibrato.depth = lo(p) * 4;
        if (hi(p)) ch.vibrato.rate = hi(p);
        break;
    case EFFECT_PERSISTENT_VOLUME_SLIDE_UP:
    case EFFECT_PERSISTENT_VOLUME_SLIDE_DOWN:
        set_persistent(ch, PERSIST_VOLUME_SLIDE, p != 0);
        if (p) ch.volume_slide = a.type == EFFECT_PERSISTENT_VOLUME_SLIDE_UP ? p : -p;
        break;
    case EFFECT_CANCEL_PERSISTENT: ch.persistent_effects = 0; break;
    default: return false;
    }
    return true;
}
} // namespace

// In the ST3 style a delay that is already nonzero stands, so the first one wins; other styles
// take the latest value.
void pattern_delay(engine_context &ctx, int value) {
    if (ctx.module.read_event_style == READ_EVENT_ST3 && ctx.player.pattern_delay) return;
    ctx.player.pattern_delay = value;
}

bool decode_other(engine_context &ctx, channel_state &ch, const note_event &ev,
                  const effect_args &a) {
    // Both return false without side effects for codes they do not know, so asking them first is
    // harmless to the switch below.
    if (decode_flow(ctx, a) || decode_persistent(ctx, ch, ev, a)) return true;
    const int p = a.param, x = hi(p), y = lo(p);
    switch (a.type) {
    case EFFECT_ARPEGGIO: arpeggio(ch, p, {0, x, y}); break;
    case EFFECT_ARPEGGIO_WITH_MEMORY: {
        // The memory is resolved before the digits are split, so a recalled 0x47 plays 0, 4, 7
        // just like a fresh one.
        int v = remember(a.st3 ? ch.shared_memory : ch.arpeggio_memory, p);
        arpeggio(ch, v, {0, hi(v), lo(v)});
        break;
    }
    case EFFECT_ARPEGGIO_DOWN_UP: arpeggio(ch, p, {-x, 0, y}); break;
    // For 0x37 the four steps are 0, 7, 0, -3.
    case EFFECT_ARPEGGIO_UP_DOWN: arpeggio(ch, p, {0, y, 0, -x}); break;
    case EFFECT_ARPEGGIO_REPEAT: arpeggio(ch, p, {y, y, 0}); break;
    case EFFECT_SET_PAN:
        ch.random_pan = 0;
        // An FT2 special case: beside a key off with extended effect 0xD in the first pair, the
        // second pair's pan is skipped, though random_pan is still cleared.
        if ((ctx.module.quirks & QF_FT2_RULES) && a.slot == 1 && ev.note == NOTE_KEY_OFF &&
            ev.fx_type == EFFECT_EXTENDED && hi(ev.fx_param) == 0xD)
            break;
        ch.pan = p;
        ch.surround = 0;
        break;
    case EFFECT_SAMPLE_OFFSET: {
        int v = remember(a.st3 ? ch.shared_memory : ch.sample_offset_memory, p);
        ch.row_effects |= ROW_SAMPLE_OFFSET;
        if (ev.note) {
            // Only the low 16 bits change, so a high offset given earlier survives: parameter 0x80
            // over 0x20000 gives 0x28000.
            ch.sample_offset = (ch.sample_offset & ~0xFFFF) | (v * 256);
            ch.sample_offset_step = v * 256;
        }
        // Covers an instrument given without a note: the step is refreshed while sample_offset
        // keeps its value.
        if (ev.instrument) ch.sample_offset_step = v * 256;
        break;
    }
    case EFFECT_HIGH_OFFSET: ch.sample_offset = (ch.sample_offset & 0xFFFF) | (p << 16); break;
    case EFFECT_SET_VOLUME: set_volume(ctx, ch, p); break;
    case EFFECT_SET_CHANNEL_VOLUME:
        // Out-of-range values are dropped, so the earlier channel volume stays.
        if (p <= ctx.module.volume_base) ch.channel_volume = p;
        break;
    case EFFECT_EXTENDED: decode_extended(ctx, ch, ev, a); break;
    case EFFECT_KEY_OFF: ch.key_off_countdown = p + 1; break;
    case EFFECT_SET_ENVELOPE_POSITION: {
        ch.volume_envelope_tick = ch.pitch_envelope_tick = p;
        const instrument *ins = any_instrument(ctx, ch.instrument);
        // FT2 rules tie the pan position to the sustain flag of the volume envelope, not of the
        // pan envelope. With no instrument found, pan does not move under those rules.
        if (!(ctx.module.quirks & QF_FT2_RULES) ||
            (ins && (ins->volume_envelope.flags & ENV_SUSTAIN)))
            ch.pan_envelope_tick = p;
        break;
    }
    case EFFECT_MULTI_RETRIGGER: {
        int v = a.st3 ? remember(ch.shared_memory, p) : p;
        // Zero keeps the stored parameter, so the reload below can still use earlier digits.
        if (v) ch.retrigger_param = v;
        if (ev.note) {
            // Reloaded on rows with a note: 0x94 gives countdown 5 and kind 9. Without one the old
            // countdown runs on across rows.
            ch.retrigger_countdown = (ch.retrigger_param & 15) + 1;
            ch.retrigger_kind = (ch.retrigger_param >> 4) & 15;
        }
        ch.row_effects |= ROW_RETRIGGER;
        break;
    }
    case EFFECT_TREMOR: {
        int v = a.st3 ? remember(ch.shared_memory, p) : remember(ch.tremor_memory, p);
        ch.tremor_on = static_cast<uint8_t>(hi(v));
        ch.tremor_off = static_cast<uint8_t>(lo(v));
        // Zero digits survive in the FT2 style, where the top bit of tremor_state is set instead.
        // Elsewhere 0x03 becomes 1 on and 3 off.
        if (ctx.module.read_event_style == READ_EVENT_FT2) {
            ch.tremor_state |= 0x80;
        } else {
            if (!ch.tremor_on) ch.tremor_on = 1;
            if (!ch.tremor_off) ch.tremor_off = 1;
        }
        ch.row_effects |= ROW_TREMOR;
        break;
    }
    case EFFECT_NOTE_SLIDE_DOWN: note_slide(ch, -p, 1); break;
    case EFFECT_NOTE_SLIDE_UP: note_slide(ch, p, 1); break;
    case EFFECT_FINE_NOTE_SLIDE_DOWN:
    case EFFECT_FINE_NOTE_SLIDE_UP:
        ch.row_effects |= ROW_FINE_NOTE_SLIDE;
        ch.fine_note_slide = a.type == EFFECT_FINE_NOTE_SLIDE_UP ? p : -p;
        break;
    case EFFECT_NOTE_SLIDE_DOWN_TIMED:
    case EFFECT_NOTE_SLIDE_UP_TIMED:
    case EFFECT_NOTE_SLIDE_UP_RETRIGGER:
    case EFFECT_NOTE_SLIDE_DOWN_RETRIGGER: {
        // Returns before a bit is set, so parameter 0 starts neither slide nor retrigger.
        if (!p) break;
        bool up = a.type == EFFECT_NOTE_SLIDE_UP_TIMED || a.type == EFFECT_NOTE_SLIDE_UP_RETRIGGER;
        note_slide(ch, up ? y : -y, x);
        // The comparison holds for both retrigger codes as long as they are numbered above the
        // timed ones; renumbering them would break it.
        if (a.type >= EFFECT_NOTE_SLIDE_UP_RETRIGGER) timed_retrigger(ch, x);
        break;
    }
    case EFFECT_INSTRUMENT_CONTROL: instrument_control(ctx, ch, a.channel, p); break;
    case EFFECT_SET_FILTER_CUTOFF:
        // The two top values pass just when a resonance is already set, so the order of the two
        // filter effects matters.
        if (p < 254 || ch.filter_resonance > 0) ch.filter_cutoff = p;
        break;
    case EFFECT_SET_FILTER_RESONANCE: ch.filter_resonance = p; break;
    case EFFECT_PANBRELLO:
        ch.row_effects |= ROW_PANBRELLO;
        // Digits are independent, and a zero one keeps the earlier value: 0x20 changes the rate to
        // 2 and leaves the depth.
        if (y) ch.panbrello.depth = y * 16;
        if (x) ch.panbrello.rate = x;
        break;
    case EFFECT_PANBRELLO_WAVEFORM: ch.panbrello.waveform = p & 3; break;
    case EFFECT_SURROUND: ch.surround = p; break;
    case EFFECT_DEEP_VIBRATO:
        ch.row_effects |= ROW_VIBRATO;
        // The factor is twice the 4 of the persistent vibrato: digit 3 gives depth 24 here and 12
        // there.
        if (y) ch.vibrato.depth = y * 8;
        if (x) ch.vibrato.rate = x;
        break;
    case EFFECT_SET_FINETUNE: ch.finetune = p - 128; break;
    case EFFECT_VOLUME_FROM_DEFAULT_UP: volume_from_default(ctx, ch, p); break;
    case EFFECT_VOLUME_FROM_DEFAULT_DOWN: volume_from_default(ctx, ch, -p); break;
    // A fall aims at a larger period, hence direction 1; a rise aims at a smaller one.
    case EFFECT_PITCH_FALL: pitch_fall_rise(ch, ev, p, 1); break;
    case EFFECT_PITCH_RISE: pitch_fall_rise(ch, ev, p, -1); break;
    default: return false;
    }
    return true;
}
