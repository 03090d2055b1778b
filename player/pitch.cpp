// SPDX-License-Identifier: MIT
// Conversions between notes, periods and bends in the Amiga and linear period
// systems, the period limits, and sample rate to note.
#include "player/pitch.h"

#include <climits>
#include <cmath>

bool real_to_int(double v, int *out) {
    // The range test is written so that NaN fails it.
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) {
        *out = 0;
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

double amiga_period_of_note(double n) {
    return AMIGA_PERIOD_NOTE_0 / std::exp2(n / 12.0);
}

namespace {
// Protracker's periods at finetune 0, C-1 to B-3 (notes 48..83).
constexpr int PROTRACKER_PERIODS[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                        428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                        214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
} // namespace

double protracker_period_of_note(double n) {
    const double eighths = (n - 48.0) * 8.0;
    if (!(std::fabs(eighths) < 40 * 96.0)) return 0.0;
    int e = static_cast<int>(std::lround(eighths));
    if (std::fabs(eighths - e) > 1e-6) return 0.0;
    double scale = 1.0;
    for (; e < 0; e += 96) scale *= 2.0;
    for (; e >= 288; e -= 96) scale *= 0.5;
    const double p =
        e % 8 == 0 ? PROTRACKER_PERIODS[e / 8] : std::round(856.0 / std::exp2(e / 96.0));
    return p * scale;
}

double period_of_note(double n, bool linear) {
    return linear ? (240.0 - n) * 16.0 : amiga_period_of_note(n);
}

double channel_period_of_note(const engine_context &ctx, const channel_state &ch, double n) {
    const quirk_flags q = ctx.module.quirks;
    double p = 0.0;
    if ((q & QF_PROTRACKER_PERIODS) && !(q & QF_LINEAR_PERIODS)) p = protracker_period_of_note(n);
    if (p == 0.0) p = period_of_note(n, (q & QF_LINEAR_PERIODS) != 0);
    if (ch.period_factor > 0.1) p *= ch.period_factor;
    return p;
}

bool bend_of_period(int note, bool linear, double period, double factor, int *bend) {
    *bend = 0;
    if (note == 0) return true;
    if (linear) return real_to_int(((240.0 - note) * 16.0 - period) * 8.0 * 100.0, bend);
    if (!(period > 0.0) || !std::isfinite(period)) return false;
    double q = amiga_period_of_note(note);
    if (factor > 0.1) q *= factor;
    return real_to_int(std::floor(std::log2(q / period) * 1536.0 * 100.0 + 0.5), bend);
}

bool final_period(int note, int bend, int *out) {
    double pitch = static_cast<double>(bend) / BEND_PER_SEMITONE + note;
    return real_to_int(FINAL_PERIOD_NOTE_0 / std::exp2(pitch / 12.0), out);
}

void rate_to_note(int rate, int *note, int *finetune) {
    *note = 0;
    *finetune = 0;
    if (rate <= 0) return;
    int x = 0;
    if (!real_to_int(std::log2(rate / 8363.0) * 1536.0, &x)) return;
    *note = x / 128;
    *finetune = x % 128;
}

double amiga_period_low(int finetune) {
    return amiga_period_of_note(finetune / 128.0 + 83.0);
}
double amiga_period_high(int finetune) {
    return amiga_period_of_note(finetune / 128.0 + 48.0);
}

void limit_period(const loaded_module &m, channel_state &ch) {
    if (m.quirks & QF_LINEAR_PERIODS) {
        if (ch.period < 0.0) ch.period = 0.0;
        if (ch.period > LINEAR_PERIOD_MAX) ch.period = LINEAR_PERIOD_MAX;
    } else if (m.quirks & QF_AMIGA_PERIOD_LIMITS) {
        double lo = amiga_period_low(ch.finetune), hi = amiga_period_high(ch.finetune);
        if (ch.period < lo) ch.period = lo;
        if (ch.period > hi) ch.period = hi;
    }
    // A slide can leave a non-finite value only through absurd inputs; park it
    // at 0 so the voice is silenced rather than fed garbage.
    if (!std::isfinite(ch.period)) ch.period = 0.0;
}
