// SPDX-License-Identifier: MIT
// What the OPL2 emulation (opl2.cpp) and its skipping without output
// (opl2_skip.cpp) share: the chip's constants and tables and the few small
// routines both run.
#pragma once

#include <cstdint>

#include "mixer/opl2.h"

namespace opl2_core {

constexpr int WAVE_SIZE = 1024;
constexpr int TREMOLO_PERIOD = 13432; // 3.7 Hz
constexpr int VIBRATO_PERIOD = 8192;  // 6.1 Hz
constexpr int VIBRATO_UPDATE = 64;
// The attack aims past silence by this much, so an exponential approach
// reaches full level in finite time.
constexpr int ATTACK_OFFSET = 64;
constexpr int MAX_TURNS = 16;

struct tables {
    int16_t wave[4][WAVE_SIZE]; // Q15
    // The indices where each wave turns (a local extreme, plateaus' inner
    // points left out): between two of them a wave only rises or only falls.
    int16_t turn[4][MAX_TURNS];
    int turns[4]; // -1 for more than MAX_TURNS
    int16_t wave_lo[4], wave_hi[4];
    int16_t gain[OPL2_ATT_MAX + 1];     // Q15 linear gain of an attenuation, 0 for silence
    uint8_t tremolo[2][TREMOLO_PERIOD]; // attenuation, shallow and deep
    uint32_t attack_k[64];              // Q32 fraction of the remaining distance per sample
    bool attack_instant[64];
    int32_t decay_step[64]; // 16.16 units per sample
};

extern const tables table_data;

inline const tables &tab() {
    return table_data;
}

inline uint32_t vibrato_step(const opl2_operator &o, int64_t vibrato) {
    uint64_t inc = o.increment;
    if (o.vibrato) inc += static_cast<uint64_t>((int64_t(inc) * vibrato) >> 32);
    return static_cast<uint32_t>(inc);
}

inline bool silent(const opl2_operator &o) {
    return o.phase_of_envelope == EG_OFF;
}

// The tremolo attenuation at tremolo position `tp`.
inline int tremolo_at(const opl2_chip &chip, int tp) {
    return tab().tremolo[chip.deep_tremolo][tp];
}

// The vibrato's relative pitch change set at vibrato position `vp`.
int64_t vibrato_at(const opl2_chip &chip, int vp);
// The vibrato moves the operators' increments every VIBRATO_UPDATE samples,
// on the samples whose vibrato position `vp` is a multiple of it.
void update_vibrato(opl2_chip &chip, int vp);

} // namespace opl2_core
