// SPDX-License-Identifier: MIT
// Pitch conversions loaders use: Amiga period to note, and a sample rate to
// a note offset and finetune. Impossible pitches (zero or negative) give no
// note rather than an endless loop or the logarithm of a negative number.
#include <cmath>

#include "loading/loader_helpers.h"

namespace {

// Four times the Amiga periods of one octave in 1/8-semitone steps: each row
// is one semitone (row 0 the lowest pitch), its eight values the eighth steps.
constexpr int period_table[12][8] = {
    {7254, 7202, 7150, 7099, 7047, 6997, 6946, 6896},
    {6847, 6798, 6749, 6700, 6652, 6604, 6556, 6509},
    {6462, 6416, 6370, 6324, 6278, 6233, 6188, 6144},
    {6100, 6056, 6012, 5969, 5926, 5883, 5841, 5799},
    {5757, 5716, 5675, 5634, 5593, 5553, 5513, 5474},
    {5434, 5395, 5356, 5318, 5279, 5241, 5204, 5166},
    {5129, 5092, 5056, 5019, 4983, 4947, 4912, 4876},
    {4841, 4806, 4772, 4738, 4703, 4670, 4636, 4603},
    {4570, 4537, 4504, 4472, 4439, 4407, 4376, 4344},
    {4313, 4282, 4251, 4221, 4190, 4160, 4130, 4100},
    {4071, 4042, 4013, 3984, 3955, 3927, 3898, 3870},
    {3842, 3815, 3787, 3760, 3733, 3706, 3679, 3653},
};

constexpr int LOWEST_NOTE = 1;
constexpr int HIGHEST_NOTE = MAX_KEYS;

} // namespace

// The period is brought into the table's octave (doubling raises it one
// octave per step, halving lowers it), then the row and the eighth step are
// found; a pitch closer to the next semitone rounds to it.
int note_of_amiga_period(int period) {
    if (period <= 0) return 0;
    long p = period;
    int note = 24;
    while (p <= 3627) {
        p *= 2;
        note += 12;
    }
    while (p > period_table[0][0]) { // very low notes; rounding up keeps p above 3627
        p = (p + 1) / 2;
        note -= 12;
    }
    int row = 11;
    while (row > 0 && p > period_table[row][0]) {
        row--;
        note--;
    }
    int n = 7;
    for (int i = 0; n > 0 && period_table[row][i] > p; i++) n--;
    note -= n / 4;
    return note < LOWEST_NOTE ? LOWEST_NOTE : note > HIGHEST_NOTE ? HIGHEST_NOTE : note;
}

// The distance from 8363 Hz is rounded to 1/12800 semitone: 1/128 semitone
// (finetune) alone would detune samples a few Hz apart by up to 0.45 %,
// so what lies below finetune is kept as a bend (0..99, 1/12800 semitone).
void note_and_finetune_of_rate(int rate, int *note_out, int *finetune_out, int *bend_out) {
    const double d = rate > 0 ? std::log2(rate / 8363.0) * 153600.0 : 0.0;
    const int x = std::isfinite(d) && std::fabs(d) < 1e9 ? static_cast<int>(std::lround(d)) : 0;
    if (note_out) *note_out = x / 12800;
    if (finetune_out) *finetune_out = x % 12800 / 100;
    if (bend_out) *bend_out = x % 100;
}
