// SPDX-License-Identifier: MIT
// Emulation of the Yamaha YM3812 (OPL2) FM chip: eighteen operators in nine
// two-operator channels (or six channels and five rhythm sounds), written
// through its 256 registers and producing 16-bit samples at the chip rate
// (clock / 72), resampled linearly to the caller's output rate.
#pragma once

#include <cstdint>

constexpr int OPL2_CLOCK = 3579545;
constexpr int OPL2_CLOCK_DIVIDER = 72;
constexpr int OPL2_CHANNELS = 9;
constexpr int OPL2_OPERATORS = 18;

// Attenuation is kept in units of 96 dB / 4096 (0.0234375 dB).
constexpr int OPL2_ATT_MAX = 4096;

enum opl2_envelope_phase { EG_OFF, EG_ATTACK, EG_DECAY, EG_SUSTAIN, EG_RELEASE };

struct opl2_operator {
    uint32_t phase;     // one period is 2^32
    uint64_t increment; // per chip sample, before vibrato (taken modulo 2^32)
    uint32_t step;      // the increment with the current vibrato
    int32_t envelope;   // attenuation, 16.16 in attenuation units
    int phase_of_envelope;
    int key;   // key-on bits: 1 the channel's key, 2 its rhythm bit
    int level; // total level and key-scale attenuation in attenuation units
    int attack_rate, decay_rate, release_rate; // effective rates 0..63
    int sustain_level;                         // attenuation units
    int wave;
    int out[2]; // the last two outputs, for self-feedback
    // register fields
    bool tremolo, vibrato, sustained, key_scale_rate;
    int multiple, key_scale_level, total_level, attack, decay, sustain, release, wave_select;
};

struct opl2_channel {
    int fnum;  // 10 bits
    int block; // 3 bits
    bool key_on;
    int feedback;   // 0..7
    int connection; // 0 FM, 1 additive
};

struct opl2_chip {
    uint8_t regs[256];
    opl2_operator op[OPL2_OPERATORS]; // channel c: modulator 2c, carrier 2c+1
    opl2_channel ch[OPL2_CHANNELS];
    bool wave_select_enable;
    bool note_select;
    bool deep_tremolo, deep_vibrato, rhythm;
    uint32_t tremolo_position, vibrato_position;
    int64_t vibrato_now; // Q32 relative pitch change, updated every few samples
    uint32_t noise;
    // resampling: chip samples per output frame, 32.32
    uint64_t step, position;
    int32_t previous, current;
};

// 0 on success, -1 for a rate that is not positive.
int opl2_init(opl2_chip &chip, int rate);
// Every register to 0 and every operator silent.
void opl2_reset(opl2_chip &chip);
void opl2_write(opl2_chip &chip, int reg, int value);
// One chip sample, saturated to 16 bits.
int16_t opl2_generate(opl2_chip &chip);
// frames output samples at the rate given to opl2_init.
void opl2_render(opl2_chip &chip, int16_t *out, int frames);
// Runs the chip for `samples` chip samples without output.
void opl2_skip(opl2_chip &chip, int64_t samples);
// Runs the chip over `frames` output frames without output: the state
// opl2_render leaves, at a fraction of its work.
void opl2_advance(opl2_chip &chip, int frames);
// Operators in their release fall silent at once.
void opl2_end_releases(opl2_chip &chip);

// The operator a register offset (0x00..0x15 within a register group)
// addresses, or -1 for the unused offsets.
int opl2_operator_of_offset(int offset);
