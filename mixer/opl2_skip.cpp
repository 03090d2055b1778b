// SPDX-License-Identifier: MIT
// Skipping OPL2 samples without output (a seek, or time in which no voice
// was heard) leaves the chip in the state generating every sample would, at
// a fraction of the work: envelopes, phases and the noise register move on
// in runs, decays and releases in one step each, attacks in stretches of
// equal drops; feedback modulators, whose outputs feed their next ones, are
// worked out sample by sample or, where their outputs soon forget the past,
// only bounded near the skip's end until the bounds close on the outputs.
#include <algorithm>
#include <cstdint>

#include "mixer/opl2.h"
#include "mixer/opl2_core.h"

using namespace opl2_core;

namespace {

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
    if (k == 0) return -1; // rate 0: its one step from full level ends it
    return (int64_t(1) << 60) / k / k - (ATTACK_OFFSET << 16);
}

// Whether an attack never moves: one of rate 0 short of full level (at full
// level its next step ends it).
bool attack_holds(const opl2_operator &o) {
    return tab().attack_k[o.attack_rate] == 0 && o.envelope > 0;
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
            if (attack_holds(o)) return n;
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

// Whether an envelope holds its level: sustaining, off, or in an attack
// that never moves.
bool envelope_holds(const opl2_operator &o) {
    const int state = o.phase_of_envelope;
    return state == EG_SUSTAIN || state == EG_OFF || (state == EG_ATTACK && attack_holds(o));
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
// The feedback channels over a quiet run of `n` samples from tremolo
// position `tp`: the modulator's outputs are worked out sample by sample
// (or bounded, or, while not followed, left alone); the carrier moves on in
// one step over the samples in which its channel sounded (until both
// operators were off).
void run_feedback_channels(opl2_chip &chip, int n, int tp, const run_vibrato &vibrato,
                           skip_plan *plan, bool bound_now) {
    const int melodic = chip.rhythm ? 7 : OPL2_CHANNELS;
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
    if (feedback) run_feedback_channels(chip, n, tp, vibrato, plan, bound_now);
    // The last vibrato update inside the run leaves the increments the
    // samples would.
    const int last = (vp + n - 1) / VIBRATO_UPDATE * VIBRATO_UPDATE;
    if (last > vp) update_vibrato(chip, last % VIBRATO_PERIOD);
}

// Runs `quiet` quiet samples in runs that end where the vibrato next moves
// the increment of a feedback modulator followed sample by sample, and,
// with a plan, where the bounds window starts.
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
