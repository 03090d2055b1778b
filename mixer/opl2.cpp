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
#include <iterator>

namespace {

constexpr double CHIP_RATE = double(OPL2_CLOCK) / OPL2_CLOCK_DIVIDER;
constexpr int WAVE_SIZE = 1024;
constexpr int UNITS_PER_DB_X3 = 128;  // attenuation units in 3 dB
constexpr int TREMOLO_PERIOD = 13432; // 3.7 Hz
constexpr int VIBRATO_PERIOD = 8192;  // 6.1 Hz
constexpr int VIBRATO_UPDATE = 64;
// The attack aims past silence by this much, so an exponential approach
// reaches full level in finite time.
constexpr int ATTACK_OFFSET = 64;

// Doubled multipliers: the field value 0 multiplies by one half.
constexpr int multiple_x2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale attenuation at block 7 (3 dB per octave curve), in units, indexed
// by the four high bits of the F-number.
constexpr int ksl_block7[16] = {0,   384, 512, 592, 640, 688, 720, 752,
                                768, 800, 816, 832, 848, 864, 880, 896};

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

// Built once when the library loads; the hot loop reads it without the
// guard of a function-local static.
const tables table_data = build_tables();

const tables &tab() {
    return table_data;
}

uint32_t vibrato_step(const opl2_operator &o, int64_t vibrato) {
    uint64_t inc = o.increment;
    if (o.vibrato) inc += static_cast<uint64_t>((int64_t(inc) * vibrato) >> 32);
    return static_cast<uint32_t>(inc);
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

bool silent(const opl2_operator &o) {
    return o.phase_of_envelope == EG_OFF;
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

// The tremolo attenuation at tremolo position `tp`.
int tremolo_at(const opl2_chip &chip, int tp) {
    return tab().tremolo[chip.deep_tremolo][tp];
}

// The vibrato moves the operators' increments every VIBRATO_UPDATE samples,
// on the samples whose vibrato position `vp` is a multiple of it.
// The vibrato's relative pitch change set at vibrato position `vp`.
int64_t vibrato_at(const opl2_chip &chip, int vp) {
    const int q = VIBRATO_PERIOD / 4;
    const int wave = vp < q ? vp : vp < 3 * q ? 2 * q - vp : vp - VIBRATO_PERIOD; // -q..q
    // 14 or 7 cents at the peak: 2^(14/1200) - 1 and 2^(7/1200) - 1
    const double depth = chip.deep_vibrato ? 0.0081195 : 0.0040515;
    return static_cast<int64_t>(wave * (depth * 4294967296.0 / q));
}

void update_vibrato(opl2_chip &chip, int vp) {
    chip.vibrato_now = vibrato_at(chip, vp);
    for (opl2_operator &o : chip.op)
        if (o.vibrato) o.step = vibrato_step(o, chip.vibrato_now);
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

// Samples until an envelope at `envelope` rising by `step` a sample reaches
// `limit` (the sample that reaches it counted), or more than `within` when it
// does not within `within` samples (the division only when it does).
int64_t samples_to(int32_t envelope, int32_t step, int32_t limit, int within) {
    if (envelope >= limit) return 1;
    if (envelope + int64_t(step) * within < limit) return int64_t(within) + 1;
    return (int64_t(limit) - envelope + step - 1) / step;
}

// The steps (at most `n`, none of them ending the attack) over which an
// attack at `envelope` falls by the same `drop` each. The drop is the
// distance to the attack's aim times k / 2^32 rounded down: with distance * k
// = drop * 2^32 + r, the drop stays while the distance has fallen by less
// than r / k, that is for r / (drop * k) more steps. 0 where that stretch
// would be short (a fast attack), which is stepped sample by sample.
int attack_stretch(int32_t envelope, int64_t k, int n, int32_t &drop) {
    const int64_t product = (int64_t(envelope) + (ATTACK_OFFSET << 16)) * k;
    const int64_t d = product >> 32;
    drop = static_cast<int32_t>(d);
    if (d <= 0 || envelope - d <= 0 || d * k > (int64_t(1) << 28)) return 0;
    const uint32_t r = static_cast<uint32_t>(product);
    int64_t steps = std::min<int64_t>(r / uint32_t(d * k) + 1, n);
    if (envelope - steps * d <= 0) steps = (envelope + d - 1) / d - 1; // stop before the end
    return static_cast<int>(steps);
}

// The envelope above which an attack's stretches of equal drops are short
// (drop * k above 2^28, fewer than 16 steps), so that it is stepped sample
// by sample: the drop falls with the distance, so below it they are long.
int64_t short_stretches_above(int64_t k) {
    return (int64_t(1) << 60) / k / k - (ATTACK_OFFSET << 16);
}

// One attack step; true when it reached full level and the decay began.
bool attack_step(opl2_operator &o, int32_t &envelope, int64_t k) {
    envelope -= static_cast<int32_t>(((int64_t(envelope) + (ATTACK_OFFSET << 16)) * k) >> 32);
    if (envelope > 0) return false;
    envelope = 0;
    o.phase_of_envelope = EG_DECAY;
    return true;
}

// At most `n` samples of an attack of a rate that moves; returns the samples
// run, fewer than `n` when the attack reached full level and the decay began.
int run_attack(opl2_operator &o, int n) {
    const int64_t k = tab().attack_k[o.attack_rate];
    int32_t envelope = o.envelope;
    int i = 0;
    for (const int64_t short_above = short_stretches_above(k); i < n && envelope > short_above;) {
        ++i;
        if (attack_step(o, envelope, k)) {
            o.envelope = envelope;
            return i;
        }
    }
    while (i < n) {
        int32_t drop;
        if (const int j = attack_stretch(envelope, k, n - i, drop)) {
            envelope -= static_cast<int32_t>(int64_t(drop) * j);
            i += j;
            continue;
        }
        ++i;
        if (attack_step(o, envelope, k)) break;
    }
    o.envelope = envelope;
    return i;
}

// Runs an operator's envelope over `n` samples as n calls of step_envelope
// would, the linear decay and release in one step each. Returns the samples
// before it is off: 0 when it was off already, n when it stays on.
int run_envelope(opl2_operator &o, int n) {
    const tables &t = tab();
    int i = 0;
    while (i < n) {
        const bool decay = o.phase_of_envelope == EG_DECAY;
        switch (o.phase_of_envelope) {
        case EG_OFF: return i;
        case EG_ATTACK:
            if (t.attack_k[o.attack_rate] == 0) return n; // rate 0 never moves
            i += run_attack(o, n - i);
            break;
        case EG_DECAY:
        case EG_RELEASE: {
            const int32_t step = t.decay_step[decay ? o.decay_rate : o.release_rate];
            const int32_t limit = decay ? o.sustain_level << 16 : OPL2_ATT_MAX << 16;
            const int64_t k = samples_to(o.envelope, step, limit, n - i);
            if (k > n - i) {
                o.envelope += static_cast<int32_t>(step * int64_t(n - i));
                return n;
            }
            o.envelope = limit;
            o.phase_of_envelope = decay ? (o.sustained ? EG_SUSTAIN : EG_RELEASE) : EG_OFF;
            i += static_cast<int>(k);
            break;
        }
        default: return n; // sustain: the envelope holds
        }
    }
    return n;
}

// The longest quiet run.
constexpr int MAX_RUN = 512;

// Moves the noise register on by `n` samples, up to 18 bits at a time: the
// 18 bits after the register's current ones depend only on those.
void skip_noise(opl2_chip &chip, int n) {
    uint32_t r = chip.noise;
    while (n > 0) {
        const int k = std::min(n, 18);
        const uint32_t bits = ((r >> (23 - k)) ^ (r >> (18 - k))) & ((1u << k) - 1);
        r = ((r << k) | bits) & 0x7FFFFF;
        n -= k;
    }
    chip.noise = r;
}

// The vibrato updates inside a quiet run: block 0 starts at the run's start
// with the increments the operators have, block b > 0 at `start[b]` with
// the vibrato `value[b]`.
struct run_vibrato {
    int blocks;
    int start[MAX_RUN / VIBRATO_UPDATE + 1];
    int64_t value[MAX_RUN / VIBRATO_UPDATE + 1];
};

run_vibrato vibrato_blocks(const opl2_chip &chip, int vp, int n) {
    run_vibrato v{};
    v.blocks = 1;
    for (int i = (VIBRATO_UPDATE - vp % VIBRATO_UPDATE) % VIBRATO_UPDATE; i < n;
         i += VIBRATO_UPDATE) {
        if (i == 0) continue; // the update at the start is made already
        v.start[v.blocks] = i;
        v.value[v.blocks++] = vibrato_at(chip, (vp + i) % VIBRATO_PERIOD);
    }
    return v;
}

// Moves an operator's phase on over the first `on` samples of a run, by
// the increment of each vibrato block.
void advance_phase(opl2_operator &o, int on, const run_vibrato &v) {
    if (!o.vibrato || v.blocks == 1) {
        o.phase += o.step * uint32_t(on);
        return;
    }
    for (int b = 0; b < v.blocks && v.start[b] < on; ++b) {
        const int end = b + 1 < v.blocks ? std::min(on, v.start[b + 1]) : on;
        const uint32_t step = b == 0 ? o.step : vibrato_step(o, v.value[b]);
        o.phase += step * uint32_t(end - v.start[b]);
    }
}

// A feedback channel's modulator over a quiet run: the attenuation of each
// sample it sounds in and the samples before the channel falls silent.
struct feedback_lane {
    opl2_operator *mod;
    int shift;
    int count;
    bool heard; // some attenuation is short of silence
    const int16_t *wave;
    uint32_t phase, step; // the modulator's at the run's start
    int32_t att[MAX_RUN]; // attenuation, OPL2_ATT_MAX for silence
    int32_t history[MAX_RUN + 2];
};

// Whether an envelope holds its level: sustaining, off, or in an attack of
// rate 0 (which never moves).
bool envelope_holds(const opl2_operator &o) {
    const int state = o.phase_of_envelope;
    return state == EG_SUSTAIN || state == EG_OFF ||
           (state == EG_ATTACK && tab().attack_k[o.attack_rate] == 0);
}

// The attenuation of a sample of an operator whose envelope is `envelope`.
int32_t attenuation(const opl2_operator &mod, int32_t envelope, const uint8_t *tremolo, int i) {
    return std::min((envelope >> 16) + mod.level + (mod.tremolo ? tremolo[i] : 0), OPL2_ATT_MAX);
}

// The attenuations of samples `from` to `to` of a lane whose envelope is
// `envelope` at `from` and rises by `step` a sample; returns the least.
int32_t fill_linear(const opl2_operator &mod, int32_t *att, int from, int to, int32_t envelope,
                    int32_t step, const uint8_t *tremolo) {
    int32_t least = OPL2_ATT_MAX;
    for (int i = from; i < to; ++i) {
        att[i] = attenuation(mod, envelope + step * (i - from), tremolo, i);
        least = std::min(least, att[i]);
    }
    return least;
}

// Fills a lane's attenuations, moving the modulator's envelope on as the samples
// would; the channel sounds until the modulator is off and the carrier,
// which is off from sample `carrier_on`, too.
void fill_attenuations(feedback_lane &l, int carrier_on, const uint8_t *tremolo, int n) {
    opl2_operator &mod = *l.mod;
    const tables &t = tab();
    int32_t least = OPL2_ATT_MAX;
    int i = 0;
    while (i < n) {
        if (envelope_holds(mod)) {
            const int end = mod.phase_of_envelope == EG_OFF ? std::max(i, carrier_on) : n;
            least = std::min(least, fill_linear(mod, l.att, i, end, mod.envelope, 0, tremolo));
            i = end;
            break;
        }
        if (mod.phase_of_envelope == EG_ATTACK) {
            const int64_t k = t.attack_k[mod.attack_rate];
            int32_t envelope = mod.envelope;
            bool ended = false;
            for (const int64_t short_above = short_stretches_above(k);
                 i < n && envelope > short_above && !ended;) {
                l.att[i] = attenuation(mod, envelope, tremolo, i);
                least = std::min(least, l.att[i++]);
                ended = attack_step(mod, envelope, k);
            }
            while (i < n && !ended) {
                int32_t drop;
                if (const int j = attack_stretch(envelope, k, n - i, drop)) {
                    least = std::min(least,
                                     fill_linear(mod, l.att, i, i + j, envelope, -drop, tremolo));
                    envelope -= static_cast<int32_t>(int64_t(drop) * j);
                    i += j;
                    continue;
                }
                l.att[i] = attenuation(mod, envelope, tremolo, i);
                least = std::min(least, l.att[i++]);
                ended = attack_step(mod, envelope, k);
            }
            mod.envelope = envelope;
            continue;
        }
        // The linear decay or release, up to its limit or the run's end.
        const bool decay = mod.phase_of_envelope == EG_DECAY;
        const int32_t step = t.decay_step[decay ? mod.decay_rate : mod.release_rate];
        const int32_t limit = decay ? mod.sustain_level << 16 : OPL2_ATT_MAX << 16;
        const int64_t k = samples_to(mod.envelope, step, limit, n - i);
        const int m = k > n - i ? n - i : static_cast<int>(k);
        least = std::min(least, fill_linear(mod, l.att, i, i + m, mod.envelope, step, tremolo));
        i += m;
        if (m == k) {
            mod.envelope = limit;
            mod.phase_of_envelope = decay ? (mod.sustained ? EG_SUSTAIN : EG_RELEASE) : EG_OFF;
        } else {
            mod.envelope += static_cast<int32_t>(step * int64_t(m));
        }
    }
    l.count = i;
    l.heard = least < OPL2_ATT_MAX;
}

// The modulator outputs of L lanes from sample `from` to `to`, their
// feedback chains interleaved so that they overlap rather than wait on each
// other. A lane's history holds its two outputs before `from` and gets the
// two before `to`.
template <int L> void run_group(feedback_lane *const *lanes, int from, int to) {
    int o0[L], o1[L];
    uint32_t phase[L];
    for (int k = 0; k < L; ++k) {
        o1[k] = lanes[k]->history[from];
        o0[k] = lanes[k]->history[from + 1];
        phase[k] = lanes[k]->phase + lanes[k]->step * uint32_t(from);
    }
    for (int i = from; i < to; ++i) {
        for (int k = 0; k < L; ++k) {
            const feedback_lane &l = *lanes[k];
            const int fb = (o0[k] + o1[k]) >> l.shift;
            const uint32_t index = ((phase[k] >> 22) + uint32_t(fb)) & (WAVE_SIZE - 1);
            phase[k] += l.step;
            o1[k] = o0[k];
            o0[k] = (l.wave[index] * tab().gain[l.att[i]]) >> 18;
        }
    }
    for (int k = 0; k < L; ++k) {
        lanes[k]->history[to] = o1[k];
        lanes[k]->history[to + 1] = o0[k];
    }
}

// `count` lanes from sample `from` to `to`, up to four at a time.
void run_lanes(feedback_lane *const *lanes, int count, int from, int to) {
    for (int first = 0; first < count; first += 4) {
        switch (std::min(4, count - first)) {
        case 4: run_group<4>(lanes + first, from, to); break;
        case 3: run_group<3>(lanes + first, from, to); break;
        case 2: run_group<2>(lanes + first, from, to); break;
        default: run_group<1>(lanes + first, from, to); break;
        }
    }
}

// A lane silent throughout outputs 0 throughout.
void run_unheard(feedback_lane &l) {
    opl2_operator &mod = *l.mod;
    mod.phase += mod.step * uint32_t(l.count);
    if (l.count >= 2)
        mod.out[1] = 0;
    else if (l.count == 1)
        mod.out[1] = mod.out[0];
    if (l.count >= 1) mod.out[0] = 0;
}

// Runs the heard lanes together over the samples all of them sound in,
// each on its own after that, and stores their modulators' new state.
void run_heard(feedback_lane *const *lanes, int count) {
    int common = MAX_RUN;
    for (int k = 0; k < count; ++k) {
        feedback_lane &l = *lanes[k];
        opl2_operator &mod = *l.mod;
        common = std::min(common, l.count);
        l.wave = tab().wave[mod.wave];
        l.history[0] = mod.out[1];
        l.history[1] = mod.out[0];
        l.phase = mod.phase;
        l.step = mod.step;
        mod.phase += mod.step * uint32_t(l.count);
    }
    run_lanes(lanes, count, 0, common);
    for (int k = 0; k < count; ++k) {
        feedback_lane &l = *lanes[k];
        run_lanes(lanes + k, 1, common, l.count);
        l.mod->out[1] = l.history[l.count];
        l.mod->out[0] = l.history[l.count + 1];
    }
}

// What a skip knows of each feedback modulator's last two outputs. A
// modulator whose outputs forget their past fast is not worked out sample
// by sample through most of the skip: near its end its outputs are bounded,
// from the widest bounds on, until the bounds close on single values, which
// are then the outputs sample-by-sample generation gives. A passed
// modulator's outputs are left as they are (only its phase and envelope
// move), for a second run that works out other channels.
enum lane_knowledge { LANE_KNOWN, LANE_UNKNOWN, LANE_BOUNDED, LANE_PASSED };

struct skip_plan {
    int knowledge[OPL2_CHANNELS];
    int lo[OPL2_CHANNELS][2], hi[OPL2_CHANNELS][2]; // out[0], out[1] while bounded
};

// The samples before a skip's end in which unknown outputs are bounded.
constexpr int BOUND_WINDOW = 128;

// The least and greatest values of a wave over the indices `first` to
// `first + width` (modulo the wave size): those at the two ends and at the
// turns between them.
void wave_range(int wave, uint32_t first, int width, int &lo, int &hi) {
    const tables &t = tab();
    if (width >= WAVE_SIZE - 1 || t.turns[wave] < 0) {
        lo = t.wave_lo[wave];
        hi = t.wave_hi[wave];
        return;
    }
    const int16_t *v = t.wave[wave];
    const uint32_t x = first & (WAVE_SIZE - 1);
    lo = std::min(v[x], v[(x + width) & (WAVE_SIZE - 1)]);
    hi = std::max(v[x], v[(x + width) & (WAVE_SIZE - 1)]);
    for (int k = 0; k < t.turns[wave]; ++k) {
        const int at = t.turn[wave][k];
        if (((uint32_t(at) - x) & (WAVE_SIZE - 1)) > uint32_t(width)) continue;
        lo = std::min<int>(lo, v[at]);
        hi = std::max<int>(hi, v[at]);
    }
}

// Whether a feedback modulator's outputs are likely to forget where they
// started within a few dozen samples: the feedback loop's gain (twice the
// steepest wave step, 202 per index, at the modulator's loudest over the
// skip, over the feedback's divisor) is below 3/2. (Where it is not much
// below 1 the bounds may not close; measured on real songs, the redone
// channels cost less than the bounded ones save up to about this gain.)
bool forgets_fast(const opl2_chip &chip, int c) {
    const opl2_operator &mod = chip.op[2 * c];
    const bool rising = mod.phase_of_envelope == EG_ATTACK && tab().attack_k[mod.attack_rate];
    const int least = mod.level + (rising ? 0 : mod.envelope >> 16);
    if (least >= OPL2_ATT_MAX) return true;
    const int shift = 9 - chip.ch[c].feedback;
    return int64_t(2 * 2 * 202) * tab().gain[least] < int64_t(3) << (18 + shift);
}

// Marks the feedback modulators a skip bounds instead of working out; false
// when there is none.
bool plan_skip(const opl2_chip &chip, skip_plan &plan) {
    const int melodic = chip.rhythm ? 7 : OPL2_CHANNELS;
    bool any = false;
    for (int c = 0; c < OPL2_CHANNELS; ++c) {
        const bool sounds = !(silent(chip.op[2 * c]) && silent(chip.op[2 * c + 1]));
        const bool unknown = c < melodic && chip.ch[c].feedback && sounds && forgets_fast(chip, c);
        plan.knowledge[c] = unknown ? LANE_UNKNOWN : LANE_KNOWN;
        any |= unknown;
    }
    return any;
}

// Runs a lane whose outputs are bounded: sample by sample on the bounds
// until they close, exactly from there on. Its modulator's phase moves on
// either way; its outputs are set once known.
void bound_lane(feedback_lane &l, skip_plan &plan, int c) {
    opl2_operator &mod = *l.mod;
    const int16_t *wave = tab().wave[mod.wave];
    int lo0 = plan.lo[c][0], hi0 = plan.hi[c][0], lo1 = plan.lo[c][1], hi1 = plan.hi[c][1];
    uint32_t phase = mod.phase;
    int i = 0;
    while (i < l.count && !(lo0 == hi0 && lo1 == hi1)) {
        const int from = (lo0 + lo1) >> l.shift, to = (hi0 + hi1) >> l.shift;
        const uint32_t base = phase >> 22;
        const int32_t g = tab().gain[l.att[i]];
        int wlo, whi;
        if (from == to)
            wlo = whi = wave[(base + uint32_t(from)) & (WAVE_SIZE - 1)];
        else
            wave_range(mod.wave, base + uint32_t(from), to - from, wlo, whi);
        lo1 = lo0;
        hi1 = hi0;
        lo0 = (wlo * g) >> 18;
        hi0 = (whi * g) >> 18;
        phase += mod.step;
        ++i;
    }
    if (!(lo0 == hi0 && lo1 == hi1)) {
        mod.phase = phase;
        plan.lo[c][0] = lo0;
        plan.hi[c][0] = hi0;
        plan.lo[c][1] = lo1;
        plan.hi[c][1] = hi1;
        return;
    }
    plan.knowledge[c] = LANE_KNOWN;
    l.wave = wave;
    l.history[i] = lo1;
    l.history[i + 1] = lo0;
    l.phase = mod.phase;
    l.step = mod.step;
    mod.phase += mod.step * uint32_t(l.count);
    feedback_lane *lane = &l;
    run_lanes(&lane, 1, i, l.count);
    mod.out[1] = l.history[l.count];
    mod.out[0] = l.history[l.count + 1];
}

// Whether a feedback modulator whose outputs are worked out (or bounded)
// sample by sample in the next run follows the vibrato: such a run ends
// where the vibrato next moves the increments. Every other phase moves by
// the increments of the run's vibrato blocks.
bool vibrato_per_sample(const opl2_chip &chip, const skip_plan *plan, bool bound_now) {
    const int melodic = chip.rhythm ? 7 : OPL2_CHANNELS;
    for (int c = 0; c < melodic; ++c) {
        const opl2_operator &mod = chip.op[2 * c], &car = chip.op[2 * c + 1];
        if (!chip.ch[c].feedback || !mod.vibrato || (silent(mod) && silent(car))) continue;
        const int know = plan ? plan->knowledge[c] : LANE_KNOWN;
        if (know == LANE_KNOWN || know == LANE_BOUNDED || (know == LANE_UNKNOWN && bound_now))
            return true;
    }
    return false;
}

// `n` quiet samples (at most MAX_RUN) over which the vibrato does not move
// the increment of a feedback modulator worked out sample by sample:
// channels without feedback move on in one step per vibrato block each
// (their modulator outputs, read by nothing, are set by the samples
// generated in full at the end of the skip), those with feedback sample by
// sample, or, while their outputs are not followed, like those without.
void quiet_run(opl2_chip &chip, int n, skip_plan *plan, bool bound_now) {
    n = std::clamp(n, 0, MAX_RUN);
    const int tp = static_cast<int>(chip.tremolo_position);
    const int vp = static_cast<int>(chip.vibrato_position);
    if (vp % VIBRATO_UPDATE == 0) update_vibrato(chip, vp);
    const run_vibrato vibrato = vibrato_blocks(chip, vp, n);
    chip.tremolo_position = (chip.tremolo_position + n) % TREMOLO_PERIOD;
    chip.vibrato_position = (chip.vibrato_position + n) % VIBRATO_PERIOD;
    skip_noise(chip, n);
    // In rhythm mode channel 6 is the bass drum, a melodic pair too.
    const int melodic = chip.rhythm ? 7 : OPL2_CHANNELS;
    bool feedback = false;
    for (int c = 0; c < melodic; ++c) {
        if (chip.ch[c].feedback) {
            feedback = true;
            continue;
        }
        opl2_operator &mod = chip.op[2 * c];
        opl2_operator &car = chip.op[2 * c + 1];
        if (silent(mod) && silent(car)) {
            mod.out[0] = mod.out[1] = 0;
            continue;
        }
        // Both phases run while either operator sounds.
        const int on = std::max(run_envelope(mod, n), run_envelope(car, n));
        advance_phase(mod, on, vibrato);
        advance_phase(car, on, vibrato);
    }
    if (chip.rhythm) {
        for (int o = 14; o < OPL2_OPERATORS; ++o) {
            run_envelope(chip.op[o], n);
            advance_phase(chip.op[o], n, vibrato);
        }
    }
    // With feedback the modulator's outputs are worked out sample by sample;
    // the carrier moves on in one step over the samples in which its channel
    // sounded (until both operators were off).
    if (feedback) {
        uint8_t tremolo_copy[MAX_RUN];
        const uint8_t *tremolo = nullptr;
        feedback_lane lanes[OPL2_CHANNELS];
        feedback_lane *heard[OPL2_CHANNELS];
        int heard_count = 0;
        for (int c = 0; c < melodic; ++c) {
            if (!chip.ch[c].feedback) continue;
            opl2_operator &mod = chip.op[2 * c];
            opl2_operator &car = chip.op[2 * c + 1];
            const int carrier_on = run_envelope(car, n);
            feedback_lane &l = lanes[c];
            l.count = n;
            const int know = plan ? plan->knowledge[c] : LANE_KNOWN;
            if (know == LANE_PASSED || (know == LANE_UNKNOWN && !bound_now)) {
                // Outputs not worked out: the phases move over the samples
                // the channel sounds in.
                l.count = std::max(run_envelope(mod, n), carrier_on);
                advance_phase(mod, l.count, vibrato);
                advance_phase(car, l.count, vibrato);
                continue;
            }
            l.mod = &mod;
            l.shift = 9 - chip.ch[c].feedback;
            if (mod.tremolo && !tremolo) {
                // The run's stretch of the tremolo table, copied where it wraps.
                const uint8_t *table = tab().tremolo[chip.deep_tremolo];
                tremolo = table + tp;
                if (tp + n > TREMOLO_PERIOD) {
                    const int first = TREMOLO_PERIOD - tp;
                    std::copy(table + tp, table + TREMOLO_PERIOD, tremolo_copy);
                    std::copy(table, table + (n - first), tremolo_copy + first);
                    tremolo = tremolo_copy;
                }
            }
            fill_attenuations(l, carrier_on, tremolo, n);
            advance_phase(car, l.count, vibrato);
            if (know == LANE_UNKNOWN) {
                plan->knowledge[c] = LANE_BOUNDED;
                plan->lo[c][0] = plan->lo[c][1] = -4096; // the widest outputs
                plan->hi[c][0] = plan->hi[c][1] = 4095;
            }
            if (know != LANE_KNOWN)
                bound_lane(l, *plan, c);
            else if (l.heard)
                heard[heard_count++] = &l;
            else
                run_unheard(l);
        }
        run_heard(heard, heard_count);
        // A channel that fell silent left its modulator's outputs at 0.
        for (int c = 0; c < melodic; ++c) {
            if (!chip.ch[c].feedback || lanes[c].count == n) continue;
            chip.op[2 * c].out[0] = chip.op[2 * c].out[1] = 0;
            if (plan && plan->knowledge[c] != LANE_PASSED) plan->knowledge[c] = LANE_KNOWN;
        }
    }
    // The last vibrato update inside the run leaves the increments the
    // samples would.
    const int last = (vp + n - 1) / VIBRATO_UPDATE * VIBRATO_UPDATE;
    if (last > vp) update_vibrato(chip, last % VIBRATO_PERIOD);
}

} // namespace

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

namespace {

// Runs `quiet` quiet samples in runs that end where the vibrato next moves
// the increments of an operator heard, and, with a plan, where the bounds
// window starts.
void run_quiet(opl2_chip &chip, int64_t quiet, skip_plan *plan) {
    while (quiet > 0) {
        const bool bound_next = plan && quiet <= BOUND_WINDOW;
        int64_t limit =
            vibrato_per_sample(chip, plan, bound_next)
                ? VIBRATO_UPDATE - static_cast<int>(chip.vibrato_position) % VIBRATO_UPDATE
                : MAX_RUN;
        if (plan && quiet > BOUND_WINDOW) limit = std::min(limit, quiet - BOUND_WINDOW);
        const int n = static_cast<int>(std::min(quiet, limit));
        quiet_run(chip, n, plan, bound_next);
        quiet -= n;
    }
}

} // namespace

void opl2_skip(opl2_chip &chip, int64_t samples) {
    // Only the last two samples are ever heard (as the resampler's pair) or
    // read back (as the modulators' outputs): the others just move the chip
    // on. Modulators whose outputs forget their past fast are bounded near
    // the end instead of worked out; the channels whose bounds did not close
    // run again from the skip's start with their outputs worked out.
    const int64_t quiet = samples - 2;
    skip_plan plan;
    if (quiet > 2 * BOUND_WINDOW && plan_skip(chip, plan)) {
        const opl2_chip start = chip;
        run_quiet(chip, quiet, &plan);
        skip_plan again;
        bool open = false;
        for (int c = 0; c < OPL2_CHANNELS; ++c) {
            open |= plan.knowledge[c] != LANE_KNOWN;
            again.knowledge[c] = plan.knowledge[c] == LANE_KNOWN ? LANE_PASSED : LANE_KNOWN;
        }
        if (open) {
            opl2_chip redo = start;
            run_quiet(redo, quiet, &again);
            for (int c = 0; c < OPL2_CHANNELS; ++c) {
                if (plan.knowledge[c] == LANE_KNOWN) continue;
                chip.op[2 * c] = redo.op[2 * c];
                chip.op[2 * c + 1] = redo.op[2 * c + 1];
            }
        }
    } else {
        run_quiet(chip, quiet, nullptr);
    }
    for (int64_t i = std::max<int64_t>(samples - 2, 0); i < samples; ++i) {
        chip.previous = chip.current;
        chip.current = opl2_generate(chip);
    }
}

void opl2_advance(opl2_chip &chip, int frames) {
    if (frames <= 0) return;
    const uint64_t total = chip.position + uint64_t(frames) * chip.step;
    chip.position = total & 0xFFFFFFFFu;
    opl2_skip(chip, static_cast<int64_t>(total >> 32));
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
