// SPDX-License-Identifier: MIT
// Conversions between notes, periods and bends in the Amiga and linear period
// systems, the period limits, and sample rate to note.
#include "player/pitch.h"

#include <algorithm>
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
// Protracker's period table, C-1 to B-3 (notes 48..83), one row per finetune
// in the order Protracker keeps them (0..7, then -8..-1, so a row is the
// finetune's low nibble). The rows are Protracker's own numbers: several
// differ by one from the rounded equal-tempered period, and the -8 row is not
// quite the 0 row moved up a semitone.
constexpr short PROTRACKER_PERIODS[16][36] = {
    // finetune 0
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    // finetune 1
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    // finetune 2
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    // finetune 3
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    // finetune 4
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    // finetune 5
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    // finetune 6
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    // finetune 7
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    // finetune -8
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 340,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    // finetune -7
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    // finetune -6
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    // finetune -5
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    // finetune -4
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    // finetune -3
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    // finetune -2
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    // finetune -1
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// FastTracker II's Amiga periods: one octave at 1/8 semitone from 1/8 below
// C to 1/8 below B (907 = C at finetune -8, 856 = C). Its period table holds
// these x 32 shifted right by the octave at the even 1/16-semitone steps and
// the truncated mean of the two neighbours at the odd ones; C-4 is 1712.
constexpr short FT2_FINE_PERIODS[96] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814,
    808, 802, 796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725,
    720, 715, 709, 704, 699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646,
    640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580, 575,
    570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457};

// Entry `even` (an even index) of FastTracker II's period table; below its
// octave 0 and above its octave 9 the octave doubling carries on.
double ft2_table_even(int even) {
    const int step = even / 2; // 1/8 semitones from C-0 at finetune -8
    const int octave = step >= 0 ? step / 96 : -((95 - step) / 96);
    const int j = step - octave * 96;
    if (octave >= 0 && octave < 10) return (FT2_FINE_PERIODS[j] * 32) >> octave;
    return FT2_FINE_PERIODS[j] * 32.0 * std::exp2(-octave);
}
} // namespace

double protracker_period(int note, int finetune) {
    if (note < -480 || note > 480) return 0.0;
    int k = note - 48;
    double scale = 1.0;
    for (; k < 0; k += 12) scale *= 2.0;
    for (; k >= 36; k -= 12) scale *= 0.5;
    return PROTRACKER_PERIODS[finetune & 15][k] * scale;
}

double ft2_amiga_period(int note, int finetune) {
    if (note < -480 || note > 480) return 0.0;
    // FastTracker II's index: 16 steps a semitone from C-0 at finetune -16/16,
    // the finetune taken in 1/16 semitone (rounded down). Note 60 is its C-4.
    const int i = (note - 11) * 16 + (std::clamp(finetune, -128, 127) >> 3);
    double p = 0.0;
    if (i % 2 == 0)
        p = ft2_table_even(i);
    else if (i > 0 && i < 1919)
        p = static_cast<int>(ft2_table_even(i - 1) + ft2_table_even(i + 1)) >> 1;
    else
        p = (ft2_table_even(i - 1) + ft2_table_even(i + 1)) / 2.0;
    return p / 4.0; // FastTracker II's periods are four times the Amiga's
}

double period_of_note(double n, bool linear) {
    return linear ? (240.0 - n) * 16.0 : amiga_period_of_note(n);
}

double channel_period_of_note(const engine_context &ctx, const channel_state &ch, double n) {
    const quirk_flags q = ctx.module.quirks;
    double p = 0.0;
    // The tables are looked up by note and finetune, so they serve only
    // whole notes plus the channel's own finetune.
    const double whole = n - ch.finetune / 128.0;
    const bool table_note = std::fabs(whole) < 1000.0 && whole == std::floor(whole);
    if (table_note && !(q & QF_LINEAR_PERIODS)) {
        if ((q & QF_PROTRACKER_PERIODS) && ch.finetune % 16 == 0)
            p = protracker_period(static_cast<int>(whole), ch.finetune / 16);
        else if (q & QF_FT2_PERIODS)
            p = ft2_amiga_period(static_cast<int>(whole), ch.finetune);
    }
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

void amiga_period_limits(quirk_flags q, int finetune, double *low, double *high) {
    if ((q & QF_PROTRACKER_PERIODS) && finetune % 16 == 0 && finetune >= -128 && finetune < 128) {
        *low = protracker_period(83, finetune / 16);
        *high = protracker_period(48, finetune / 16);
    } else {
        *low = amiga_period_low(finetune);
        *high = amiga_period_high(finetune);
    }
}

void limit_period(const loaded_module &m, channel_state &ch) {
    if (m.quirks & QF_LINEAR_PERIODS) {
        if (ch.period < 0.0) ch.period = 0.0;
        if (ch.period > LINEAR_PERIOD_MAX) ch.period = LINEAR_PERIOD_MAX;
    } else if (m.quirks & QF_AMIGA_PERIOD_LIMITS) {
        double lo = 0.0, hi = 0.0;
        amiga_period_limits(m.quirks, ch.finetune, &lo, &hi);
        if (ch.period < lo) ch.period = lo;
        if (ch.period > hi) ch.period = hi;
    }
    // A slide can leave a non-finite value only through absurd inputs; park it
    // at 0 so the voice is silenced rather than fed garbage.
    if (!std::isfinite(ch.period)) ch.period = 0.0;
}
