// SPDX-License-Identifier: MIT
// The pitch of a tick: pitch envelope, note slides, instrument and effect
// vibrato, then the bend of the period from the note with glissando,
// arpeggio, envelope and format extras, handed to the voice; and the filter.
// A pitch that cannot be represented silences the voice for the tick.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mixer/routines.h"
#include "player/channel_access.h"
#include "player/effects.h"
#include "player/extras.h"
#include "player/pitch.h"
#include "player/tick_steps.h"
#include "player/voices.h"

namespace {
// The memo compares doubles by their bits: a NaN then matches itself and the two zeros count as
// different, so a stored result is reused only for the identical input.
uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// bend_of_period and final_period through the channel's memo: the same
// inputs give the same result without the logarithm or the power.
bool remembered_bend(pitch_memo &m, int note, bool linear, double period, double factor,
                     int *bend) {
    const uint64_t pb = bits_of(period), fb = bits_of(factor);
    // The memo holds one entry, and every argument belongs to its key; a new input to the
    // calculation must be added here too. A failed result is remembered like a good one.
    if (!m.bend_valid || m.bend_note != note || m.bend_linear != linear ||
        m.bend_period_bits != pb || m.bend_factor_bits != fb) {
        m.bend_ok = bend_of_period(note, linear, period, factor, &m.bend);
        m.bend_valid = true;
        m.bend_note = note;
        m.bend_linear = linear;
        m.bend_period_bits = pb;
        m.bend_factor_bits = fb;
    }
    *bend = m.bend;
    return m.bend_ok;
}

// Works like remembered_bend, but is keyed on the note and the finished bend.
bool remembered_final_period(pitch_memo &m, int note, int bend, int *out) {
    if (!m.final_valid || m.final_note != note || m.final_bend != bend) {
        m.final_ok = final_period(note, bend, &m.final_period);
        m.final_valid = true;
        m.final_note = note;
        m.final_bend = bend;
    }
    *out = m.final_period;
    return m.final_ok;
}

void silence(engine_context &ctx, int channel) {
    // The flag lasts until frequency_step clears it at the start of the channel's next tick.
    ctx.player.channel_states[channel].pitch_silenced = true;
    vchan_set_volume(ctx, channel, 0);
}

double vibrato_offset(engine_context &ctx, channel_state &ch) {
    const quirk_flags q = ctx.module.quirks;
    // Without instrument vibrato the oscillator gives 0 (and the sweep keeps
    // the divisor positive): no division for it.
    const lfo &iv = ch.instrument_vibrato;
    double i = iv.rate == 0 && ch.instrument_vibrato_sweep >= 0
                   ? 0.0
                   : lfo_value(ctx, iv, true) / ((ch.instrument_vibrato_sweep + 1) * 4096.0);
    // The value was taken before this step, so a new vibrato is heard from its starting point.
    lfo_advance(ch.instrument_vibrato);
    vibrato_sweep_step(ch);
    // Without channel vibrato its oscillator is neither read nor moved.
    if (!((ch.row_effects & ROW_VIBRATO) || (ch.persistent_effects & PERSIST_VIBRATO))) return i;
    // Being an int, the channel's part drops its fraction: an oscillator value of 1500 gives 2
    // with divisor 512 and 1 with 1024.
    int w = lfo_value(ctx, ch.vibrato, true) / ((q & QF_VIBRATO_HALF) ? 1024 : 512);
    // The first tick of a row normally holds the oscillator still; the quirk lets it move there
    // too.
    if (!first_tick(ctx) || (q & QF_VIBRATO_EVERY_TICK)) lfo_advance(ch.vibrato);
    return (q & QF_VIBRATO_INVERTED) ? i - w : i + w;
}

// Bend of the tick from the base period; false when the voice must be silent.
bool compose_bend(engine_context &ctx, int channel, channel_state &ch, const instrument &ins,
                  double offset, double med_vibrato, int envelope, int64_t &bend) {
    const quirk_flags q = ctx.module.quirks;
    // The format's own vibrato is added before the ST3 floor and is limited by it, while the
    // ordinary vibrato offset is added afterwards.
    double base = ch.period + med_vibrato;
    if ((q & QF_ST3_RULES) && base < ST3_MIN_PERIOD) base = ST3_MIN_PERIOD;
    int b = 0;
    if (!remembered_bend(ch.pitch, ch.note, (q & QF_LINEAR_PERIODS) != 0, base + offset,
                         ch.period_factor, &b))
        return false;
    bend = b;
    // Rounds to the nearest multiple of 12800 so that the slide moves in steps: 20000 becomes
    // 26400 / 12800 = 2, hence 25600. Integer division cuts towards zero, so negative bends need
    // the half subtracted instead.
    if ((ch.note_state & NOTE_GLISSANDO) && (ch.row_effects & ROW_TONE_PORTAMENTO))
        bend = bend > 0 ? (bend + 6400) / 12800 * 12800 : (bend - 6400) / 12800 * 12800;
    int a = ch.arpeggio_steps[ch.arpeggio_index & 15];
    // FastTracker II plays an arpeggio from the whole note at the channel's
    // finetune: the slides' part of the bend goes, the finetune stays.
    if ((q & QF_FT2_RULES) && a) {
        // Finetune counts in 128ths of a semitone. It is taken off before the division and added
        // back after, so only the slide's part is rounded away.
        const int64_t fine = int64_t{ch.finetune} * (BEND_PER_SEMITONE / 128);
        bend = (bend - fine) / BEND_PER_SEMITONE * BEND_PER_SEMITONE + fine;
    }
    // The same envelope can drive the filter instead; then it must not bend the pitch, and
    // filter_step uses it.
    if (ch.pitch_envelope_tick >= 0 && !(ins.pitch_envelope.flags & ENV_FILTER))
        bend += static_cast<int64_t>(envelope) * 128;
    // Caps the arpeggio at note 108: note 100 with a step of 12 would be 112, so the step shrinks
    // to 8.
    if ((q & QF_FT2_RULES) && ch.note + a > 107 && ch.arpeggio_index > 0) a = 108 - ch.note;
    if (a) {
        bend += static_cast<int64_t>(a) * BEND_PER_SEMITONE;
        // Protracker's range ends here: a sum of 85 or more is lowered by a fixed amount, and
        // exactly 84 mutes the voice. The muted case still returns normally, so the bend and
        // period are passed on.
        if ((q & QF_PROTRACKER_RULES) && ch.note + a >= 85) bend -= 460800;
        if ((q & QF_PROTRACKER_RULES) && ch.note + a == 84) silence(ctx, channel);
    }
    bend += extras_bend(ctx, channel) + ch.rate_bend;
    // The sum is kept in 64 bits so that this test can catch a bend that would not survive the
    // caller's cast to int.
    return bend >= INT32_MIN && bend <= INT32_MAX;
}

void filter_step(engine_context &ctx, int channel, channel_state &ch, const instrument &ins,
                 int envelope) {
    int cutoff = ch.filter_cutoff;
    if ((ins.pitch_envelope.flags & ENV_FILTER) && ch.pitch_envelope_tick >= 0) {
        // Envelope values of 254 and above leave the last level in force. The level scales the
        // channel's cutoff in 256ths: 128 with cutoff 200 gives 100.
        if (envelope < 254) ch.filter_envelope_level = envelope;
        cutoff = ch.filter_envelope_level * ch.filter_cutoff >> 8;
    }
    if (cutoff >= 256) cutoff = 255;
    if (cutoff < 0) cutoff = 0;
    // At 255 no coefficients are computed or sent; the voice only receives the cutoff value
    // itself.
    if (cutoff < 255) {
        filter_coeffs k = filter_coefficients(ctx.mixer.rate, cutoff, ch.filter_resonance);
        vchan_set_filter_param(ctx, channel, FILTER_A0, k.a0);
        vchan_set_filter_param(ctx, channel, FILTER_B0, k.b0);
        vchan_set_filter_param(ctx, channel, FILTER_B1, k.b1);
        vchan_set_filter_param(ctx, channel, FILTER_RESONANCE, ch.filter_resonance);
    }
    vchan_set_filter_param(ctx, channel, FILTER_CUTOFF, cutoff);
}
} // namespace

// Runs once per channel and tick. Slides and vibrato change the channel state first, then the bend
// is built from that state, and only a representable pitch reaches the voice.
void frequency_step(engine_context &ctx, int channel, int act) {
    channel_state &ch = ctx.player.channel_states[channel];
    const instrument *ins = any_instrument(ctx, ch.instrument);
    if (!ins) return;
    ch.pitch_silenced = false;
    const quirk_flags q = ctx.module.quirks;
    envelope_tick_update(ctx, ch, ins->pitch_envelope, ch.pitch_envelope_tick,
                         ch.persistent_effects & PITCH_ENVELOPE_PAUSED, act);
    int p = envelope_value(ins->pitch_envelope, ch.pitch_envelope_tick, 0);
    if (ch.row_effects & ROW_NOTE_SLIDE) {
        // Steps when the countdown reaches 0 and reloads it in the same tick: with an interval of
        // 3 it goes 0, 2, 1, 0, so the note moves every third tick. The period is rebuilt from the
        // new note, which discards any earlier slide.
        if (ch.note_slide_countdown == 0) {
            ch.note += ch.note_slide;
            ch.period = channel_period_of_note(ctx, ch, ch.note + ch.finetune / 128.0);
            ch.note_slide_countdown = ch.note_slide_interval;
        }
        ch.note_slide_countdown--;
        vchan_set_note(ctx, channel, ch.note);
    }
    double offset = vibrato_offset(ctx, ch);
    double med_vibrato = extras_vibrato(ctx, channel);
    int64_t bend = 0;
    int fp = 0;
    // The order matters: the bend is cast to int only after compose_bend has confirmed that it
    // fits. On failure the last bend and period stay as they were.
    if (!compose_bend(ctx, channel, ch, *ins, offset, med_vibrato, p, bend) ||
        !remembered_final_period(ch.pitch, ch.note, static_cast<int>(bend), &fp)) {
        silence(ctx, channel);
        ch.final_volume = 0;
        return;
    }
    ch.final_bend = static_cast<int>(bend) >> 7;
    // final_period counts in 4096ths of a period, so the limits are scaled to match. Without Amiga
    // limits the only bound is a floor of one whole period.
    if (q & QF_AMIGA_PERIOD_LIMITS) {
        double lo = 0.0, hi = 0.0;
        amiga_period_limits(q, ch.finetune, &lo, &hi);
        lo *= 4096;
        hi *= 4096;
        if (fp < lo) fp = static_cast<int>(lo);
        if (fp > hi) fp = static_cast<int>(hi);
    } else if (fp < 4096) {
        fp = 4096;
    }
    ch.final_period = fp;
    vchan_set_bend(ctx, channel, static_cast<int>(bend));
    if (q & QF_FILTER) filter_step(ctx, channel, ch, *ins, p);
}
