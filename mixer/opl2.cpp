// SPDX-License-Identifier: MIT
// YM3812 (OPL2) emulation built from the chip's register behaviour: phase
// generators driven by F-number, block and multiplier; ADSR envelopes in the
// decibel domain with key-scale rate and the sustain (envelope-type) bit;
// total-level and key-scale-level attenuation; four waveforms behind the
// waveform-select enable; feedback and FM/additive connection; the tremolo and
// vibrato LFOs with the depth bits of 0xBD; and the rhythm section. Skipping
// (a seek, or time no voice was heard in) leaves the state generating every
// sample would, at a fraction of the work: envelopes, phases and the noise
// register move on in runs, feedback modulators are worked out sample by
// sample or, where their outputs soon forget the past, only bounded near the
// skip's end.
#include "mixer/opl2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mixer/opl2_core.h"

using namespace opl2_core;

namespace {

constexpr double CHIP_RATE = double(OPL2_CLOCK) / OPL2_CLOCK_DIVIDER;
constexpr int UNITS_PER_DB_X3 = 128; // attenuation units in 3 dB

// Doubled multipliers: the field value 0 multiplies by one half.
constexpr int multiple_x2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale attenuation at block 7 (3 dB per octave curve), in units, indexed
// by the four high bits of the F-number.
constexpr int ksl_block7[16] = {0,   384, 512, 592, 640, 688, 720, 752,
                                768, 800, 816, 832, 848, 864, 880, 896};

// Full 96 dB decay time of rate 4 and full attack time of rate 4, in ms;
// each step of four rates halves them, the two low rate bits divide by
// 1.25, 1.5, 1.75.
constexpr double DECAY_MS_RATE4 = 39280.64;
constexpr double ATTACK_MS_RATE4 = 2826.24;

double rate_time_ms(double base, int rate) {
    const int r = rate >> 2, low = rate & 3;
    return base * 4.0 / (4 + low) / std::ldexp(1.0, r - 1);
}

tables build_tables() {
    tables t{};
    for (int i = 0; i < WAVE_SIZE; ++i) {
        const double s = std::sin((i + 0.5) * 2.0 * M_PI / WAVE_SIZE);
        const auto v = static_cast<int16_t>(std::lround(s * 32767));
        const auto a = static_cast<int16_t>(v < 0 ? -v : v);
        t.wave[0][i] = v;
        t.wave[1][i] = v > 0 ? v : 0;
        t.wave[2][i] = a;
        t.wave[3][i] = (i & 256) ? 0 : a; // rising quarters only
    }
    for (int w = 0; w < 4; ++w) {
        const int16_t *v = t.wave[w];
        t.wave_lo[w] = *std::min_element(v, v + WAVE_SIZE);
        t.wave_hi[w] = *std::max_element(v, v + WAVE_SIZE);
        for (int i = 0; i < WAVE_SIZE && t.turns[w] >= 0; ++i) {
            const int before = v[(i - 1) & (WAVE_SIZE - 1)], now = v[i];
            const int after = v[(i + 1) & (WAVE_SIZE - 1)];
            const bool inner = before == now && now == after;
            const bool turns = (now >= before && now >= after) || (now <= before && now <= after);
            if (inner || !turns) continue;
            if (t.turns[w] == MAX_TURNS)
                t.turns[w] = -1;
            else
                t.turn[w][t.turns[w]++] = static_cast<int16_t>(i);
        }
    }
    // A triangle over the period: 1 dB or 4.8 dB at the peak.
    for (int tp = 0; tp < TREMOLO_PERIOD; ++tp) {
        const int half = TREMOLO_PERIOD / 2;
        const int tri = tp < half ? tp : TREMOLO_PERIOD - tp; // 0..half
        t.tremolo[0][tp] = static_cast<uint8_t>(tri * 43 / half);
        t.tremolo[1][tp] = static_cast<uint8_t>(tri * 205 / half);
    }
    for (int a = 0; a < OPL2_ATT_MAX; ++a)
        t.gain[a] =
            static_cast<int16_t>(std::lround(32767 * std::pow(10.0, -a * 96.0 / 4096 / 20)));
    for (int rate = 0; rate < 64; ++rate) {
        if (rate < 4) continue; // rate 0: the envelope does not move
        const bool top = rate >= 60;
        const double decay_ms = top ? 2.40 : rate_time_ms(DECAY_MS_RATE4, rate);
        const double decay_samples = decay_ms / 1000 * CHIP_RATE;
        t.decay_step[rate] =
            static_cast<int32_t>(std::lround(OPL2_ATT_MAX * 65536.0 / decay_samples));
        t.attack_instant[rate] = top;
        if (top) {
            t.attack_k[rate] = 0xFFFFFFFFu;
            continue;
        }
        const double attack_samples = rate_time_ms(ATTACK_MS_RATE4, rate) / 1000 * CHIP_RATE;
        const double k =
            std::log((OPL2_ATT_MAX + ATTACK_OFFSET) / double(ATTACK_OFFSET)) / attack_samples;
        t.attack_k[rate] = static_cast<uint32_t>(std::min(k, 1.0) * 4294967295.0);
    }
    return t;
}

int channel_of_operator(int op) {
    return op >> 1;
}

int key_scale_number(const opl2_chip &chip, const opl2_channel &c) {
    const int bit = chip.note_select ? (c.fnum >> 8) & 1 : (c.fnum >> 9) & 1;
    return c.block * 2 + bit;
}

int effective_rate(int rate4, int key_scale) {
    if (rate4 == 0) return 0;
    return std::min(63, rate4 * 4 + key_scale);
}

// Recomputes everything of an operator that depends on its channel's pitch.
void refresh_operator(opl2_chip &chip, int index) {
    opl2_operator &o = chip.op[index];
    const opl2_channel &c = chip.ch[channel_of_operator(index)];
    o.increment = (uint64_t(c.fnum) << c.block) * multiple_x2[o.multiple] * 2048u;
    o.step = vibrato_step(o, chip.vibrato_now);
    int ksl = std::max(0, ksl_block7[c.fnum >> 6] - UNITS_PER_DB_X3 * (7 - c.block));
    switch (o.key_scale_level) {
    case 0: ksl = 0; break;
    case 1: break;             // 3 dB per octave
    case 2: ksl >>= 1; break;  // 1.5 dB per octave
    default: ksl <<= 1; break; // 6 dB per octave
    }
    o.level = o.total_level * 32 + ksl;
    const int ksn = key_scale_number(chip, c);
    const int rof = o.key_scale_rate ? ksn : ksn >> 2;
    o.attack_rate = effective_rate(o.attack, rof);
    o.decay_rate = effective_rate(o.decay, rof);
    o.release_rate = effective_rate(o.release, rof);
    o.sustain_level = o.sustain == 15 ? 93 * 4096 / 96 : o.sustain * UNITS_PER_DB_X3;
    o.wave = chip.wave_select_enable ? o.wave_select : 0;
}

void refresh_channel(opl2_chip &chip, int c) {
    refresh_operator(chip, 2 * c);
    refresh_operator(chip, 2 * c + 1);
}

void start_attack(opl2_operator &o) {
    o.phase = 0;
    o.phase_of_envelope = EG_ATTACK;
    if (tab().attack_instant[o.attack_rate]) {
        o.envelope = 0;
        o.phase_of_envelope = EG_DECAY;
    }
}

void set_key(opl2_operator &o, int bit, bool on) {
    const int before = o.key;
    o.key = on ? (o.key | bit) : (o.key & ~bit);
    if (!before && o.key) start_attack(o);
    if (before && !o.key && o.phase_of_envelope != EG_OFF) o.phase_of_envelope = EG_RELEASE;
}

// Rhythm bits of 0xBD, from bit 0: hi-hat, top cymbal, tom-tom, snare, bass drum.
void set_rhythm_keys(opl2_chip &chip, int value) {
    const bool on = chip.rhythm;
    set_key(chip.op[12], 2, on && (value & 0x10));
    set_key(chip.op[13], 2, on && (value & 0x10));
    set_key(chip.op[14], 2, on && (value & 0x01));
    set_key(chip.op[15], 2, on && (value & 0x08));
    set_key(chip.op[16], 2, on && (value & 0x04));
    set_key(chip.op[17], 2, on && (value & 0x02));
}

void write_operator(opl2_chip &chip, int group, int index, int v) {
    opl2_operator &o = chip.op[index];
    switch (group) {
    case 0x20:
        o.tremolo = v & 0x80;
        o.vibrato = v & 0x40;
        o.sustained = v & 0x20;
        o.key_scale_rate = v & 0x10;
        o.multiple = v & 15;
        break;
    case 0x40:
        o.key_scale_level = v >> 6;
        o.total_level = v & 63;
        break;
    case 0x60:
        o.attack = v >> 4;
        o.decay = v & 15;
        break;
    case 0x80:
        o.sustain = v >> 4;
        o.release = v & 15;
        break;
    default: o.wave_select = v & 3; break;
    }
    refresh_operator(chip, index);
}

void write_channel(opl2_chip &chip, int group, int c, int v) {
    opl2_channel &ch = chip.ch[c];
    if (group == 0xA0) {
        ch.fnum = (ch.fnum & 0x300) | v;
    } else if (group == 0xB0) {
        ch.fnum = (ch.fnum & 0xFF) | (v & 3) << 8;
        ch.block = (v >> 2) & 7;
        ch.key_on = v & 0x20;
        set_key(chip.op[2 * c], 1, ch.key_on);
        set_key(chip.op[2 * c + 1], 1, ch.key_on);
    } else {
        ch.feedback = (v >> 1) & 7;
        ch.connection = v & 1;
        return;
    }
    refresh_channel(chip, c);
}

void write_global(opl2_chip &chip, int reg, int v) {
    if (reg == 0x01) {
        chip.wave_select_enable = v & 0x20;
        for (int i = 0; i < OPL2_OPERATORS; ++i) refresh_operator(chip, i);
    } else if (reg == 0x08) {
        chip.note_select = v & 0x40;
        for (int i = 0; i < OPL2_OPERATORS; ++i) refresh_operator(chip, i);
    } else if (reg == 0xBD) {
        chip.deep_tremolo = v & 0x80;
        chip.deep_vibrato = v & 0x40;
        chip.rhythm = v & 0x20;
        set_rhythm_keys(chip, v);
    }
}

void step_envelope(opl2_operator &o) {
    const tables &t = tab();
    switch (o.phase_of_envelope) {
    case EG_ATTACK: {
        const int64_t distance = int64_t(o.envelope) + (ATTACK_OFFSET << 16);
        o.envelope -= static_cast<int32_t>((distance * t.attack_k[o.attack_rate]) >> 32);
        if (o.envelope <= 0) {
            o.envelope = 0;
            o.phase_of_envelope = EG_DECAY;
        }
        break;
    }
    case EG_DECAY:
        o.envelope += t.decay_step[o.decay_rate];
        if (o.envelope >= o.sustain_level << 16) {
            o.envelope = o.sustain_level << 16;
            // A percussive (non-sustained) tone goes on into its release.
            o.phase_of_envelope = o.sustained ? EG_SUSTAIN : EG_RELEASE;
        }
        break;
    case EG_RELEASE:
        o.envelope += t.decay_step[o.release_rate];
        if (o.envelope >= OPL2_ATT_MAX << 16) {
            o.envelope = OPL2_ATT_MAX << 16;
            o.phase_of_envelope = EG_OFF;
        }
        break;
    default: break;
    }
}

// The output of an operator at wave index `index` under its envelope.
int operator_level(const opl2_operator &o, uint32_t index, int tremolo) {
    const int att = (o.envelope >> 16) + o.level + (o.tremolo ? tremolo : 0);
    if (att >= OPL2_ATT_MAX) return 0;
    return (tab().wave[o.wave][index & (WAVE_SIZE - 1)] * tab().gain[att]) >> 18;
}

int operator_output(const opl2_operator &o, int modulation, int tremolo) {
    return operator_level(o, (o.phase >> 22) + uint32_t(modulation), tremolo);
}

void advance(opl2_operator &o) {
    o.phase += o.step;
    step_envelope(o);
}

int melodic_channel(opl2_chip &chip, int c, int tremolo) {
    opl2_operator &mod = chip.op[2 * c];
    opl2_operator &car = chip.op[2 * c + 1];
    const opl2_channel &ch = chip.ch[c];
    if (silent(mod) && silent(car)) {
        mod.out[0] = mod.out[1] = 0;
        return 0;
    }
    const int fb = ch.feedback ? (mod.out[0] + mod.out[1]) >> (9 - ch.feedback) : 0;
    const int m = operator_output(mod, fb, tremolo);
    mod.out[1] = mod.out[0];
    mod.out[0] = m;
    const int s =
        ch.connection ? m + operator_output(car, 0, tremolo) : operator_output(car, m, tremolo);
    advance(mod);
    advance(car);
    return s;
}

// Hi-hat, snare, tom-tom and top cymbal: single operators of channels 7 and
// 8. The hi-hat and cymbal mix square waves taken from phase bits of both
// channels (a metallic tone), the hi-hat and snare add noise.
int rhythm_section(opl2_chip &chip, int tremolo) {
    opl2_operator &hh = chip.op[14], &sd = chip.op[15], &tom = chip.op[16], &tc = chip.op[17];
    const uint32_t p7 = hh.phase >> 22, p8 = tc.phase >> 22;
    const bool noise = chip.noise & 1;
    const bool metallic = (((p7 >> 2) ^ (p7 >> 7)) | ((p8 >> 3) ^ (p8 >> 5))) & 1;
    constexpr uint32_t PEAK = 256, TROUGH = 768, LOW = 64; // wave indices
    int s = 0;
    if (!silent(hh)) {
        const uint32_t i = metallic != noise ? PEAK : TROUGH;
        s += operator_level(hh, noise ? i - (PEAK - LOW) : i, tremolo);
    }
    if (!silent(sd)) {
        const uint32_t i = (p7 & 0x100) ? TROUGH : PEAK;
        s += operator_level(sd, noise ? i + (PEAK - LOW) : i, tremolo);
    }
    if (!silent(tom)) s += operator_output(tom, 0, tremolo);
    if (!silent(tc)) s += operator_level(tc, metallic ? PEAK : TROUGH, tremolo);
    for (opl2_operator *o : {&hh, &sd, &tom, &tc}) advance(*o);
    return 2 * s;
}

// 23-bit maximal-length shift register (taps 23 and 18)
void step_noise(opl2_chip &chip) {
    const uint32_t bit = ((chip.noise >> 22) ^ (chip.noise >> 17)) & 1;
    chip.noise = ((chip.noise << 1) | bit) & 0x7FFFFF;
}

// Advances the LFOs by one sample and returns the tremolo attenuation.
int step_lfos(opl2_chip &chip) {
    const int tremolo = tremolo_at(chip, static_cast<int>(chip.tremolo_position));
    chip.tremolo_position = (chip.tremolo_position + 1) % TREMOLO_PERIOD;
    const int vp = static_cast<int>(chip.vibrato_position);
    if (vp % VIBRATO_UPDATE == 0) update_vibrato(chip, vp);
    chip.vibrato_position = (chip.vibrato_position + 1) % VIBRATO_PERIOD;
    step_noise(chip);
    return tremolo;
}

} // namespace

// Built once when the library loads; the hot loops read it without the
// guard of a function-local static.
const opl2_core::tables opl2_core::table_data = build_tables();

// The vibrato's relative pitch change set at vibrato position `vp`.
int64_t opl2_core::vibrato_at(const opl2_chip &chip, int vp) {
    const int q = VIBRATO_PERIOD / 4;
    const int wave = vp < q ? vp : vp < 3 * q ? 2 * q - vp : vp - VIBRATO_PERIOD; // -q..q
    // 14 or 7 cents at the peak: 2^(14/1200) - 1 and 2^(7/1200) - 1
    const double depth = chip.deep_vibrato ? 0.0081195 : 0.0040515;
    return static_cast<int64_t>(wave * (depth * 4294967296.0 / q));
}

void opl2_core::update_vibrato(opl2_chip &chip, int vp) {
    chip.vibrato_now = vibrato_at(chip, vp);
    for (opl2_operator &o : chip.op)
        if (o.vibrato) o.step = vibrato_step(o, chip.vibrato_now);
}

int opl2_operator_of_offset(int offset) {
    if (offset < 0 || offset > 0x15) return -1;
    const int group = offset >> 3, within = offset & 7;
    if (within > 5) return -1;
    return 2 * (group * 3 + within % 3) + within / 3;
}

int opl2_init(opl2_chip &chip, int rate) {
    std::memset(&chip, 0, sizeof chip);
    if (rate <= 0) return -1;
    chip.step = (uint64_t(OPL2_CLOCK) << 32) / (uint64_t(OPL2_CLOCK_DIVIDER) * unsigned(rate));
    opl2_reset(chip);
    return 0;
}

void opl2_reset(opl2_chip &chip) {
    const uint64_t step = chip.step;
    std::memset(&chip, 0, sizeof chip);
    chip.step = step;
    chip.noise = 1;
    for (opl2_operator &o : chip.op) {
        o.envelope = OPL2_ATT_MAX << 16;
        o.phase_of_envelope = EG_OFF;
    }
    for (int i = 0; i < OPL2_OPERATORS; ++i) refresh_operator(chip, i);
}

void opl2_write(opl2_chip &chip, int reg, int value) {
    reg &= 0xFF;
    value &= 0xFF;
    chip.regs[reg] = static_cast<uint8_t>(value);
    const int group = reg & 0xE0;
    if (group >= 0x20 && group <= 0x80 && group != 0xA0) {
        const int op = opl2_operator_of_offset(reg - group);
        if (op >= 0) write_operator(chip, group, op, value);
        return;
    }
    if (reg >= 0xE0 && reg <= 0xF5) {
        const int op = opl2_operator_of_offset(reg - 0xE0);
        if (op >= 0) write_operator(chip, 0xE0, op, value);
        return;
    }
    for (int base : {0xA0, 0xB0, 0xC0}) {
        if (reg >= base && reg < base + OPL2_CHANNELS) {
            write_channel(chip, base, reg - base, value);
            return;
        }
    }
    write_global(chip, reg, value);
}

int16_t opl2_generate(opl2_chip &chip) {
    const int tremolo = step_lfos(chip);
    const int melodic = chip.rhythm ? 6 : OPL2_CHANNELS;
    int32_t sum = 0;
    for (int c = 0; c < melodic; ++c) sum += melodic_channel(chip, c, tremolo);
    if (chip.rhythm) {
        sum += 2 * melodic_channel(chip, 6, tremolo); // bass drum
        sum += rhythm_section(chip, tremolo);
    }
    return static_cast<int16_t>(std::clamp(sum, -32768, 32767));
}

void opl2_render(opl2_chip &chip, int16_t *out, int frames) {
    constexpr uint64_t ONE = uint64_t(1) << 32;
    for (int i = 0; i < frames; ++i) {
        chip.position += chip.step;
        while (chip.position >= ONE) {
            chip.previous = chip.current;
            chip.current = opl2_generate(chip);
            chip.position -= ONE;
        }
        const int64_t frac = static_cast<int64_t>(chip.position >> 16);
        out[i] =
            static_cast<int16_t>(chip.previous + (((chip.current - chip.previous) * frac) >> 16));
    }
}

void opl2_end_releases(opl2_chip &chip) {
    for (opl2_operator &o : chip.op) {
        if (o.phase_of_envelope != EG_RELEASE) continue;
        o.phase_of_envelope = EG_OFF;
        o.envelope = OPL2_ATT_MAX << 16;
        o.out[0] = o.out[1] = 0;
    }
    chip.previous = chip.current = 0;
}
