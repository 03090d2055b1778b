// SPDX-License-Identifier: MIT
// Song-flow rules the player and the sequence scan must apply alike, so that
// the scanned durations are the ones played: the tempo a set-tempo command
// gives, the tempo a slide reaches, and the row a decimal pattern break names.
#pragma once

// The tempo set by a command with parameter `param`: a tempo below the time
// factor's minimum becomes that minimum (taken as a byte, as the trackers
// store it), and never 0, so a zero time factor cannot divide by zero.
inline int clamped_tempo(double time_factor, int param) {
    const int minimum = static_cast<int>(time_factor * 20 / 10 + 0.5);
    const int tempo = param < minimum ? (minimum & 0xFF) : param;
    return tempo <= 0 ? 1 : tempo;
}

// The tempo after one tick of a tempo slide by `delta`: kept in 32..255.
inline int slid_tempo(int tempo, int delta) {
    const int t = tempo + delta;
    return t < 32 ? 32 : t > 255 ? 255 : t;
}

// The row a decimal pattern break names: its parameter's nibbles are the
// tens and units digits.
inline int decimal_break_row(int param) {
    return (param >> 4) * 10 + (param & 0xF);
}
