// SPDX-License-Identifier: MIT
// The tree decoder, the bit-packed delta decoders and the AM instrument
// builder of loaders/packed_samples.h. Every loop is bounded by its output
// length and every read by its input end: damaged codes end early, they never
// read or write out of bounds.
#include "loaders/packed_samples.h"

#include <cstdlib>
#include <cstring>

#include "loading/bytes.h"
#include "loading/loader_helpers.h"

namespace {

// ---- Tree code ----

constexpr int TREE_NODES = 256;

// Bits from each byte least significant first; past the end they read 0.
struct lsb_bits {
    const uint8_t *p, *end;
    int bit = 0; // next bit of *p

    bool exhausted() const { return p >= end; }
    int get() {
        if (p >= end) return 0;
        int v = (*p >> bit) & 1;
        if (++bit == 8) {
            bit = 0;
            p++;
        }
        return v;
    }
    int get(int n) {
        int v = 0;
        for (int i = 0; i < n; i++) v |= get() << i;
        return v;
    }
};

struct tree_node {
    uint8_t value;
    int16_t left = -1, right = -1;
};

// Pre-order: a node's value and two child flags, then its left subtree, then
// its right one. The nodes waiting for their right subtree sit on a stack,
// so a deep tree costs no recursion. At most 256 nodes: children the code
// announces after that stay missing.
void build_tree(lsb_bits &in, tree_node nodes[TREE_NODES]) {
    int pending[TREE_NODES];
    int waiting = 0, count = 1, node = 0;
    for (;;) {
        nodes[node].value = static_cast<uint8_t>(in.get(7));
        bool has_left = in.get(), has_right = in.get();
        if (count == TREE_NODES) return;
        if (has_right) pending[waiting++] = node;
        if (has_left) {
            nodes[node].left = static_cast<int16_t>(count);
            node = count++;
            continue;
        }
        if (waiting == 0) return;
        int parent = pending[--waiting];
        nodes[parent].right = static_cast<int16_t>(count);
        node = count++;
    }
}

// One value: from the root, a bit per step (1 right, 0 left) until a node
// without both children, a step to a missing child, or the end of the input.
uint8_t walk_tree(lsb_bits &in, const tree_node nodes[TREE_NODES]) {
    int node = 0;
    do {
        int next = in.get() ? nodes[node].right : nodes[node].left;
        if (next < 0 || next >= TREE_NODES) break;
        node = next;
    } while (nodes[node].left >= 0 && nodes[node].right >= 0 && !in.exhausted());
    return nodes[node].value;
}

// ---- Bit-packed delta code ----

// A 32-bit window over the stored bytes, topped up a byte at a time while
// 24 bits or fewer are left in it. A read of more bits than are left sets
// `over`: the stored data is used up.
struct window_bits {
    const uint8_t *p, *end;
    uint32_t buffer = 0;
    int count = 0;
    bool over = false;

    window_bits(const uint8_t *input, size_t length) : p(input + 4), end(input + length) {
        buffer = le32(input);
        count = 32;
    }
    uint32_t get(int n) {
        if (count < n) {
            over = true;
            return 0;
        }
        uint32_t v = buffer & ((1u << n) - 1);
        buffer = n == 32 ? 0 : buffer >> n;
        count -= n;
        while (count <= 24 && p < end) {
            buffer |= uint32_t(*p++) << count;
            count += 8;
        }
        return v;
    }
};

// One coded byte, added to `sum`: a sign bit, a form bit, then either three
// bits of value or a unary count k and four bits v (8 + 16k + v). False when
// the bits ran out first.
bool coded_byte(window_bits &in, uint8_t &sum) {
    bool sign = in.get(1), short_form = in.get(1);
    uint32_t v;
    if (short_form) {
        v = in.get(3);
    } else {
        uint32_t k = 0;
        while (!in.over && in.get(1) == 0) k++;
        v = 8 + 16 * k + in.get(4);
    }
    if (in.over) return false;
    uint8_t value = static_cast<uint8_t>(v);
    if (sign) value = static_cast<uint8_t>(~value);
    sum = static_cast<uint8_t>(sum + value);
    return true;
}

// ---- AM instruments ----

// round(127 * sin(2 pi k / 32)), one period.
constexpr int8_t am_sine[AM_WAVE_LENGTH] = {
    0, 25,  49,  71,  90,  106,  117,  125,  127,  125,  117,  106,  90,  71,  49,  25,
    0, -25, -49, -71, -90, -106, -117, -125, -127, -125, -117, -106, -90, -71, -49, -25,
};

constexpr int16_t MAX_X = 32767;

// Ticks from level a to level b at speed s: |b - a| * 256 / (d * s), d the
// distance left to the top (rising) or to 0 (falling). Words that would give
// a negative step (a level above 256, a negative speed) give 0, so the
// points never go backwards.
int64_t am_step(int a, int b, int s) {
    if (s == 0) s = 1;
    int d = b > a ? 256 - a : a;
    if (d == 0) d = 1;
    int64_t step = int64_t(std::abs(b - a)) * 256 / (int64_t(d) * s);
    return step < 0 ? 0 : step;
}

int16_t advance(int16_t x, int64_t step) {
    if (step < 0) step = 0;
    int64_t next = x + step;
    return static_cast<int16_t>(next > MAX_X ? MAX_X : next);
}

void am_pitch_envelope(const am_record &r, envelope &env) {
    int q = static_cast<int16_t>(-r.pitch_fall);
    env = {};
    env.flags = ENV_ON;
    env.num_points = 2;
    env.points[1].x = static_cast<int16_t>(1024 / std::abs(q));
    env.points[1].y = q < 0 ? -2560 : 2560;
}

} // namespace

size_t decode_tree_sample(uint8_t *output, size_t output_length, const uint8_t *input,
                          const uint8_t *input_end) {
    if (!input || input_end < input) input_end = input;
    lsb_bits in{input, input_end};
    tree_node nodes[TREE_NODES];
    build_tree(in, nodes);
    uint8_t sum = 0;
    for (size_t i = 0; i < output_length; i++) {
        bool sign = in.get();
        uint8_t value = walk_tree(in, nodes);
        if (sign) value = static_cast<uint8_t>(~value);
        sum = static_cast<uint8_t>(sum + value);
        output[i] = i ? sum : 0;
    }
    return static_cast<size_t>(in.p - input) + (in.bit ? 1 : 0);
}

int decode_packed_sample_8(const uint8_t *input, size_t input_length, uint8_t *output,
                           size_t count) {
    if (!input || input_length < 4) return -1;
    if (count == 0) return 0; // nothing to write: `output` may be null
    std::memset(output, 0, count);
    window_bits in(input, input_length);
    uint8_t sum = 0;
    for (size_t i = 0; i < count; i++) {
        if (!coded_byte(in, sum)) break;
        output[i] = sum;
    }
    return 0;
}

int decode_packed_sample_16(const uint8_t *input, size_t input_length, uint8_t *output,
                            size_t count) {
    if (!input || input_length < 4) return -1;
    if (count == 0) return 0; // nothing to write: `output` may be null
    std::memset(output, 0, count * 2);
    window_bits in(input, input_length);
    uint8_t sum = 0;
    for (size_t i = 0; i < count; i++) {
        uint8_t low = static_cast<uint8_t>(in.get(8));
        if (!coded_byte(in, sum)) break;
        output[2 * i] = low;
        output[2 * i + 1] = sum;
    }
    return 0;
}

bool read_am_record(data_handle *companion, int i, am_record &out) {
    constexpr int USED = 36; // "AM", 4 unused bytes, 15 words
    if (!companion || i < 0) return false;
    uint8_t b[USED];
    long at = AM_RECORD_OFFSET + long(AM_RECORD_SIZE) * i;
    if (handle_seek(companion, at, SEEK_SET) != 0) return false;
    if (handle_read(b, 1, USED, companion) != USED) return false;
    if (b[0] != 'A' || b[1] != 'M' || be16(b + 26) > 3) return false;
    int16_t *field[] = {&out.start_amplitude, &out.attack1_level, &out.attack1_speed,
                        &out.attack2_level,   &out.attack2_speed, &out.sustain_level,
                        &out.decay_speed,     &out.sustain_time,  &out.unused,
                        &out.release_speed,   &out.waveform,      &out.pitch_fall,
                        &out.vibrato_depth,   &out.vibrato_rate,  &out.octave};
    for (int k = 0; k < 15; k++) *field[k] = static_cast<int16_t>(be16(b + 6 + 2 * k));
    return true;
}

bool is_am_instrument(data_handle *companion, int i) {
    am_record r;
    return read_am_record(companion, i, r);
}

int am_waveform(int waveform, int8_t *out) {
    switch (waveform) {
    case 0: std::memcpy(out, am_sine, AM_WAVE_LENGTH); return AM_WAVE_LENGTH;
    case 1:
        for (int k = 0; k < AM_WAVE_LENGTH; k++) out[k] = static_cast<int8_t>(-128 + 8 * k);
        return AM_WAVE_LENGTH;
    case 2:
        for (int k = 0; k < AM_WAVE_LENGTH; k++) out[k] = k < 16 ? -128 : 127;
        return AM_WAVE_LENGTH;
    case 3: {
        // The loader's own noise, so a module loads to the same bytes every
        // time: a 32-bit linear congruential generator,
        // state = state * 1103515245 + 12345 from the seed 0x414D (the
        // letters "AM"), each byte bits 16..23 of the new state.
        uint32_t state = 0x414D;
        for (int k = 0; k < AM_NOISE_LENGTH; k++) {
            state = state * 1103515245u + 12345u;
            out[k] = static_cast<int8_t>((state >> 16) & 0xFF);
        }
        return AM_NOISE_LENGTH;
    }
    default: return 0;
    }
}

void am_volume_envelope(const am_record &r, envelope &env) {
    env = {};
    env.flags = ENV_ON;
    env.num_points = 6;
    envelope_point *p = env.points;
    p[0] = {0, static_cast<int16_t>(r.start_amplitude / 4)};
    int16_t x = advance(0, am_step(r.start_amplitude, r.attack1_level, r.attack1_speed));
    p[1] = {x, static_cast<int16_t>(r.attack1_level / 4)};
    x = advance(x, am_step(r.attack1_level, r.attack2_level, r.attack2_speed));
    p[2] = {x, static_cast<int16_t>(r.attack2_level / 4)};
    x = advance(x, am_step(r.attack2_level, r.sustain_level, r.decay_speed));
    p[3] = {x, static_cast<int16_t>(r.sustain_level / 4)};
    x = advance(x, r.sustain_time);
    p[4] = {x, static_cast<int16_t>(r.sustain_level / 4)};
    x = advance(x, 256 / (r.release_speed ? r.release_speed : 1));
    p[5] = {x, 0};
}

int build_am_instrument(loaded_module &m, const am_record &r, int i) {
    module_record &mod = m.mod;
    if (!mod.instruments || !mod.samples || i < 0 || i >= mod.num_instruments ||
        i >= mod.num_samples)
        return -1;
    sample &s = mod.samples[i];
    if (s.data) return -1; // built over a sample that has data: the caller's fault
    int8_t wave[AM_NOISE_LENGTH];
    int length = am_waveform(r.waveform, wave);
    if (length == 0) return -1;
    instrument &ins = mod.instruments[i];
    if (!ins.subs && alloc_subs(mod, i, 1) < 0) return -1;
    ins.num_subs = 1;
    sub_instrument &sub = ins.subs[0];
    sub = {};
    sub.volume = 64;
    sub.global_volume = 64;
    sub.pan = 128;
    sub.sample = i;
    sub.transpose = -12 * r.octave;
    sub.vibrato_depth = 4 * r.vibrato_depth;
    sub.vibrato_rate = r.vibrato_rate;
    am_volume_envelope(r, ins.volume_envelope);
    if (r.pitch_fall != 0) am_pitch_envelope(r, ins.pitch_envelope);
    s.length = length;
    s.loop_start = 0;
    s.loop_end = length;
    s.flags = SAMPLE_LOOP;
    return load_sample(&m, nullptr, LOAD_FROM_BUFFER, s, wave);
}

int build_am_instrument(loaded_module &m, data_handle *companion, int i) {
    am_record r;
    if (!read_am_record(companion, i, r)) return -1;
    return build_am_instrument(m, r, i);
}
