// SPDX-License-Identifier: MIT
// Decoding of the effects on the note's pitch and rhythm: arpeggios, note
// slides, retriggers, tremor, the deep vibrato, pitch falls and rises and the
// finetune setting.
#include <initializer_list>

#include "core/effect_codes.h"
#include "player/effects_detail.h"
#include "player/pitch.h"

namespace {

// Prepares pitch and rhythm effects as step lists, intervals, countdowns and row-effect bits.
// decode_notes resolves the memory, splits the parameter into digits and fills the fields itself
// or through helpers that several codes share; a code it does not know returns false. For
// arpeggios, the list order is the playing order and its size becomes the length; a zero parameter
// leaves the earlier steps and length in place.
void arpeggio(channel_state &ch, int param, std::initializer_list<int> steps) {
    if (!param) return;
    int n = 0;
    for (int s : steps) ch.arpeggio_steps[n++] = static_cast<int8_t>(s);
    ch.arpeggio_length = n;
}

// The sign of step gives the direction. The countdown starts at a full interval, and the interval
// itself is kept so that it can be reloaded.
void note_slide(channel_state &ch, int step, int interval) {
    ch.row_effects |= ROW_NOTE_SLIDE;
    ch.note_slide = step;
    ch.note_slide_interval = ch.note_slide_countdown = interval;
}

void timed_retrigger(channel_state &ch, int x) {
    ch.retrigger_param = x;
    ch.retrigger_countdown = x + 1;
    ch.retrigger_kind = 0;
    ch.row_effects |= ROW_RETRIGGER;
}

// Reuses the persistent tone portamento with a fixed speed of 2, so the glide outlasts the row.
// Periods grow as pitch falls, so dir 1 puts the target param above the note's own period and -1
// puts it below.
void pitch_fall_rise(channel_state &ch, const note_event &ev, int param, int dir) {
    ch.persistent_effects |= PERSIST_TONE_PORTAMENTO;
    ch.porta_speed = 2;
    ch.porta_direction = dir;
    double base = amiga_period_of_note(ev.note - 1 + ch.finetune / 128.0);
    ch.porta_target = dir > 0 ? base + param : base - param;
}

} // namespace

bool decode_notes(engine_context &ctx, channel_state &ch, const note_event &ev,
                  const effect_args &a) {
    const int p = a.param, x = high_nibble(p), y = low_nibble(p);
    switch (a.type) {
    case EFFECT_ARPEGGIO: arpeggio(ch, p, {0, x, y}); break;
    case EFFECT_ARPEGGIO_WITH_MEMORY: {
        // A zero parameter recalls the last one, from the shared memory under ST3 rules; if that
        // is 0 as well, arpeggio returns at once.
        int v = remember(a.st3 ? ch.shared_memory : ch.arpeggio_memory, p);
        arpeggio(ch, v, {0, high_nibble(v), low_nibble(v)});
        break;
    }
    // For 0x37 the steps are -3, 0, 7.
    case EFFECT_ARPEGGIO_DOWN_UP: arpeggio(ch, p, {-x, 0, y}); break;
    case EFFECT_ARPEGGIO_UP_DOWN: arpeggio(ch, p, {0, y, 0, -x}); break;
    case EFFECT_ARPEGGIO_REPEAT: arpeggio(ch, p, {y, y, 0}); break;
    case EFFECT_MULTI_RETRIGGER: {
        int v = a.st3 ? remember(ch.shared_memory, p) : p;
        // A zero value keeps the earlier retrigger_param, which the digits below are then taken
        // from.
        if (v) ch.retrigger_param = v;
        // Countdown and kind are reloaded when the event has a note; otherwise the running
        // countdown carries on. 0x83 gives countdown 4 and kind 8.
        if (ev.note) {
            ch.retrigger_countdown = (ch.retrigger_param & 15) + 1;
            ch.retrigger_kind = (ch.retrigger_param >> 4) & 15;
        }
        ch.row_effects |= ROW_RETRIGGER;
        break;
    }
    case EFFECT_TREMOR: {
        int v = a.st3 ? remember(ch.shared_memory, p) : remember(ch.tremor_memory, p);
        ch.tremor_on = static_cast<uint8_t>(high_nibble(v));
        ch.tremor_off = static_cast<uint8_t>(low_nibble(v));
        // The FT2 style keeps zero digits and marks tremor_state with the top bit; other styles
        // raise a zero on or off count to 1.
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
        // Zero is no recall here: neither the slide nor the retrigger is set up.
        if (!p) break;
        bool up = a.type == EFFECT_NOTE_SLIDE_UP_TIMED || a.type == EFFECT_NOTE_SLIDE_UP_RETRIGGER;
        // The high digit is the interval and the low one the step: 0x32 upwards is a step of 2
        // with interval 3.
        note_slide(ch, up ? y : -y, x);
        // Relies on the numbering of the codes: both retrigger forms must stay above both timed
        // forms.
        if (a.type >= EFFECT_NOTE_SLIDE_UP_RETRIGGER) timed_retrigger(ch, x);
        break;
    }
    case EFFECT_DEEP_VIBRATO:
        ch.row_effects |= ROW_VIBRATO;
        // A zero digit keeps the earlier depth or rate: 0x25 gives rate 2 and depth 40.
        if (y) ch.vibrato.depth = y * 8;
        if (x) ch.vibrato.rate = x;
        break;
    case EFFECT_SET_FINETUNE:
        // 128 is the centre: 192 gives 64, half a note up. rate_bend is reset along with it.
        ch.finetune = p - 128;
        ch.rate_bend = 0;
        break;
    case EFFECT_PITCH_FALL: pitch_fall_rise(ch, ev, p, 1); break;
    case EFFECT_PITCH_RISE: pitch_fall_rise(ch, ev, p, -1); break;
    default: return false;
    }
    return true;
}
