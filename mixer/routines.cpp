// SPDX-License-Identifier: MIT
// The twenty mixing routines (four nearest, eight linear, eight spline), the
// spline weight table and the resonant lowpass coefficients. Each routine is
// one instance of a template, so the inner loops never test width, channels,
// interpolation or filtering; the 16-frame fade-in after a note start runs as
// its own short loop before the steady one.
#include "mixer/routines.h"

#include <algorithm>
#include <cmath>

#include "core/model.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QEL_MIX_SSE41 1
#include <cstring>
#include <immintrin.h>
#else
#define QEL_MIX_SSE41 0
#endif

namespace {

// ---- Spline weights, built at compile time ----------------------------------

constexpr int round_nearest(double x) {
    return x >= 0 ? static_cast<int>(x + 0.5) : -static_cast<int>(-x + 0.5);
}

// The products below are exact in double precision (t has ten fraction bits),
// so the rounding is the same wherever the table is built.
constexpr spline_weights spline_entry(int i) {
    const double t = i / 1024.0, t2 = t * t, t3 = t2 * t;
    int w[4] = {round_nearest((-t3 + 2 * t2 - t) / 2 * 16384),
                round_nearest((3 * t3 - 5 * t2 + 2) / 2 * 16384),
                round_nearest((-3 * t3 + 4 * t2 + t) / 2 * 16384),
                round_nearest((t3 - t2) / 2 * 16384)};
    // The rounding error goes to the largest weight so that every entry
    // passes a constant signal unchanged.
    const int error = 16384 - (w[0] + w[1] + w[2] + w[3]);
    w[i <= 512 ? 1 : 2] += error;
    return {{static_cast<int16_t>(w[0]), static_cast<int16_t>(w[1]), static_cast<int16_t>(w[2]),
             static_cast<int16_t>(w[3])}};
}

constexpr spline_array build_spline() {
    spline_array a{};
    for (int i = 0; i < SPLINE_ENTRIES; ++i) a.e[i] = spline_entry(i);
    return a;
}

} // namespace

// Declared extern in the header, so this has external linkage.
constexpr spline_array spline_table = build_spline();

static_assert(spline_table.e[0].w[0] == 0 && spline_table.e[0].w[1] == 16384 &&
              spline_table.e[0].w[2] == 0 && spline_table.e[0].w[3] == 0);
static_assert(spline_table.e[512].w[0] == -1024 && spline_table.e[512].w[1] == 9216 &&
              spline_table.e[512].w[2] == 9216 && spline_table.e[512].w[3] == -1024);

namespace {

// ---- Arithmetic helpers ------------------------------------------------------

// Products and sums that may leave the 32-bit range (many loud voices,
// unstable filters) wrap as two's complement instead of being undefined.
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline void wrap_add(int32_t &entry, int32_t value) {
    entry = static_cast<int32_t>(static_cast<uint32_t>(entry) + static_cast<uint32_t>(value));
}

enum interp_kind { NEAREST, LINEAR, SPLINE };

// The interpolated value at a 48.16 position.
template <typename T, int Kind> inline int32_t interpolate(const T *x, uint64_t pos) {
    const T *p = x + (pos >> 16);
    const int32_t f = static_cast<int32_t>(pos & 0xFFFF);
    if constexpr (Kind == NEAREST) {
        return p[0];
    } else if constexpr (Kind == LINEAR) {
        return p[0] + (((p[1] - p[0]) * (f >> 1)) >> 15);
    } else {
        const int16_t *w = spline_table.e[f >> 6].w;
        return (w[0] * p[-1] + w[1] * p[0] + w[2] * p[1] + w[3] * p[2]) >> SPLINE_SHIFT;
    }
}

// One side of the two-pole lowpass: y = (a0 x + b0 y1 + b1 y2) >> 16 in 64
// bits, stored as 32 bits.
struct filter_side {
    uint64_t a0, b0, b1;
    int32_t y1, y2;
    int32_t step(int64_t in) {
        const uint64_t sum = a0 * static_cast<uint64_t>(in) +
                             b0 * static_cast<uint64_t>(static_cast<int64_t>(y1)) +
                             b1 * static_cast<uint64_t>(static_cast<int64_t>(y2));
        const int32_t y = static_cast<int32_t>(static_cast<int64_t>(sum) >> 16);
        y2 = y1;
        y1 = y;
        return y;
    }
};

inline filter_side make_filter(const virtual_voice &v, int32_t y1, int32_t y2) {
    auto widen = [](int c) { return static_cast<uint64_t>(static_cast<int64_t>(c)); };
    return {widen(v.filter_a0), widen(v.filter_b0), widen(v.filter_b1), y1, y2};
}

// The value one side adds for interpolated value s and gain g; `fade` is
// 16 - ramp_in during the fade-in and unused otherwise.
template <bool Filter, bool Fading>
inline int32_t side_value(int32_t s, int32_t g, filter_side &f, int32_t fade) {
    if constexpr (Filter) {
        const int32_t y = f.step(static_cast<int64_t>(s) * g);
        if constexpr (Fading) return wrap_mul(fade, y) >> 4;
        return y;
    } else {
        if constexpr (Fading) return wrap_mul(wrap_mul(fade, s), g) >> 4;
        return wrap_mul(s, g);
    }
}

template <typename T, int Kind, bool Stereo, bool Filter, bool Fading>
inline uint64_t mix_frames(const T *x, int32_t *buffer, int n, uint64_t pos, int32_t step,
                           int32_t right_gain, int32_t left_gain, filter_side &left,
                           filter_side &right, int ramp_in) {
    for (int i = 0; i < n; ++i) {
        const int32_t s = interpolate<T, Kind>(x, pos);
        pos += static_cast<uint32_t>(step);
        const int32_t fade = Fading ? 16 - (ramp_in - i) : 0;
        if constexpr (Stereo) {
            wrap_add(buffer[2 * i], side_value<Filter, Fading>(s, left_gain, left, fade));
            wrap_add(buffer[2 * i + 1], side_value<Filter, Fading>(s, right_gain, right, fade));
        } else {
            wrap_add(buffer[i], side_value<Filter, Fading>(s, right_gain, right, fade));
        }
    }
    return pos;
}

#if QEL_MIX_SSE41
// The SSE4.1 kernels: four output frames per pass, bit-identical to the
// scalar loop above (same 32-bit products and sums, wrapping the same way).
// pmaddwd forms the interpolation sums: the spline's four products in two
// pairs, the linear step as x0 (32767 - h) + x1 h, which plus x0 is
// x0 * 32768 + (x1 - x0) h. Positions stay scalar and 64-bit.
template <typename T> __attribute__((target("sse4.1"))) inline __m128i load4(const T *p) {
    if constexpr (sizeof(T) == 2) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
template <typename T> __attribute__((target("sse4.1"))) inline uint32_t load_pair(const T *p) {
    if constexpr (sizeof(T) == 2) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
}

// Interpolated values of the next four frames; advances pos by four steps.
template <typename T>
__attribute__((target("sse4.1"))) inline __m128i spline4(const T *x, uint64_t &pos, uint32_t step) {
    const T *p[4];
    const int16_t *w[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = x + (pos >> 16) - 1;
        w[k] = spline_table.e[(pos & 0xFFFF) >> 6].w;
        pos += step;
    }
    __m128i xa, xb;
    if constexpr (sizeof(T) == 2) {
        xa = _mm_unpacklo_epi64(load4(p[0]), load4(p[1]));
        xb = _mm_unpacklo_epi64(load4(p[2]), load4(p[3]));
    } else {
        xa = _mm_cvtepi8_epi16(_mm_unpacklo_epi32(load4(p[0]), load4(p[1])));
        xb = _mm_cvtepi8_epi16(_mm_unpacklo_epi32(load4(p[2]), load4(p[3])));
    }
    const __m128i wa = _mm_unpacklo_epi64(load4(w[0]), load4(w[1]));
    const __m128i wb = _mm_unpacklo_epi64(load4(w[2]), load4(w[3]));
    const __m128i sum = _mm_hadd_epi32(_mm_madd_epi16(xa, wa), _mm_madd_epi16(xb, wb));
    return _mm_srai_epi32(sum, SPLINE_SHIFT);
}

template <typename T>
__attribute__((target("sse4.1"))) inline __m128i linear4(const T *x, uint64_t &pos, uint32_t step,
                                                         __m128i &fractions, __m128i step4) {
    uint32_t pair[4];
    for (int k = 0; k < 4; ++k) {
        pair[k] = load_pair(x + (pos >> 16));
        pos += step;
    }
    __m128i xs;
    if constexpr (sizeof(T) == 2) {
        xs = _mm_setr_epi32(int32_t(pair[0]), int32_t(pair[1]), int32_t(pair[2]), int32_t(pair[3]));
    } else {
        xs = _mm_cvtepi8_epi16(_mm_cvtsi32_si128(int32_t(pair[0] | pair[1] << 16)));
        xs = _mm_unpacklo_epi64(
            xs, _mm_cvtepi8_epi16(_mm_cvtsi32_si128(int32_t(pair[2] | pair[3] << 16))));
    }
    // h = fraction >> 1 in 0..32767; weights (32767 - h, h) per frame
    const __m128i h = _mm_srli_epi32(_mm_slli_epi32(fractions, 16), 17);
    const __m128i w = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(32767), h), _mm_slli_epi32(h, 16));
    fractions = _mm_add_epi32(fractions, step4);
    const __m128i x0 = _mm_srai_epi32(_mm_slli_epi32(xs, 16), 16);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(xs, w), x0), 15);
}

template <typename T>
__attribute__((target("sse4.1"))) inline __m128i nearest4(const T *x, uint64_t &pos,
                                                          uint32_t step) {
    int32_t v[4];
    for (int k = 0; k < 4; ++k) {
        v[k] = x[pos >> 16];
        pos += step;
    }
    return _mm_setr_epi32(v[0], v[1], v[2], v[3]);
}

template <bool Stereo>
__attribute__((target("sse4.1"))) inline void add4(int32_t *buffer, __m128i s, __m128i gains) {
    auto add = [](int32_t *b, __m128i v) {
        __m128i *q = reinterpret_cast<__m128i *>(b);
        _mm_storeu_si128(q, _mm_add_epi32(_mm_loadu_si128(q), v));
    };
    if constexpr (Stereo) {
        add(buffer, _mm_mullo_epi32(_mm_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 0, 0)), gains));
        add(buffer + 4, _mm_mullo_epi32(_mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 2)), gains));
    } else {
        add(buffer, _mm_mullo_epi32(s, gains));
    }
}

// The filtered form of add4: the four values go through the lowpass one by
// one in the scalar steps of the plain loop, since each output feeds the
// next; only the interpolation before it runs four frames at a time.
template <bool Stereo>
__attribute__((target("sse4.1"))) inline void filter4(int32_t *buffer, __m128i s,
                                                      int32_t right_gain, int32_t left_gain,
                                                      filter_side &left, filter_side &right) {
    const int32_t v[4] = {_mm_cvtsi128_si32(s), _mm_extract_epi32(s, 1), _mm_extract_epi32(s, 2),
                          _mm_extract_epi32(s, 3)};
    for (int k = 0; k < 4; ++k) {
        if constexpr (Stereo) {
            wrap_add(buffer[2 * k], side_value<true, false>(v[k], left_gain, left, 0));
            wrap_add(buffer[2 * k + 1], side_value<true, false>(v[k], right_gain, right, 0));
        } else {
            wrap_add(buffer[k], side_value<true, false>(v[k], right_gain, right, 0));
        }
    }
}

// Both sides of the lowpass in the two 64-bit lanes of one register (left
// in the low lane), for stereo runs whose filter inputs s * gain fit in 32
// bits: pmuldq then forms the same 64-bit products as the scalar step (it
// reads the low 32 bits of a lane, sign-extended), the sums wrap alike, and
// bits 16..47 of a sum are the stored output whatever its upper bits hold.
struct filter_lanes {
    __m128i a0, b0, b1, y1, y2;
};

__attribute__((target("sse4.1"))) inline filter_lanes make_lanes(const filter_side &l,
                                                                 const filter_side &r) {
    return {_mm_set1_epi64x(int64_t(l.a0)), _mm_set1_epi64x(int64_t(l.b0)),
            _mm_set1_epi64x(int64_t(l.b1)), _mm_set_epi64x(r.y1, l.y1), _mm_set_epi64x(r.y2, l.y2)};
}

__attribute__((target("sse4.1"))) inline void store_lanes(const filter_lanes &f, filter_side &l,
                                                          filter_side &r) {
    l.y1 = _mm_cvtsi128_si32(f.y1);
    r.y1 = _mm_extract_epi32(f.y1, 2);
    l.y2 = _mm_cvtsi128_si32(f.y2);
    r.y2 = _mm_extract_epi32(f.y2, 2);
}

// One frame of both sides; `in` holds the inputs in 32-bit elements 0 and 2.
// Returns the outputs as elements 0 (left) and 1 (right).
__attribute__((target("sse4.1"))) inline __m128i lanes_step(filter_lanes &f, __m128i in) {
    const __m128i early = _mm_add_epi64(_mm_mul_epi32(f.a0, in), _mm_mul_epi32(f.b1, f.y2));
    const __m128i y = _mm_srli_epi64(_mm_add_epi64(early, _mm_mul_epi32(f.b0, f.y1)), 16);
    f.y2 = f.y1;
    f.y1 = y;
    return _mm_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 2, 0));
}

// Four frames through the lanes: both sides in stereo; in mono the right
// side alone in the low lane (the high lane's values are never used), which
// still beats the scalar step.
template <bool Stereo>
__attribute__((target("sse4.1"))) inline void filter4_lanes(int32_t *buffer, __m128i s,
                                                            __m128i left_gains, __m128i right_gains,
                                                            filter_lanes &f) {
    __m128i *q = reinterpret_cast<__m128i *>(buffer);
    if constexpr (!Stereo) {
        const __m128i in = _mm_mullo_epi32(s, right_gains);
        const __m128i y0 = lanes_step(f, in);
        const __m128i y1 = lanes_step(f, _mm_shuffle_epi32(in, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128i y2 = lanes_step(f, _mm_shuffle_epi32(in, _MM_SHUFFLE(2, 2, 2, 2)));
        const __m128i y3 = lanes_step(f, _mm_shuffle_epi32(in, _MM_SHUFFLE(3, 3, 3, 3)));
        const __m128i y =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(y0, y1), _mm_unpacklo_epi32(y2, y3));
        _mm_storeu_si128(q, _mm_add_epi32(_mm_loadu_si128(q), y));
        return;
    }
    const __m128i a = _mm_mullo_epi32(s, left_gains), b = _mm_mullo_epi32(s, right_gains);
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    const __m128i y0 = lanes_step(f, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m128i y1 = lanes_step(f, _mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m128i y2 = lanes_step(f, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m128i y3 = lanes_step(f, _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 2, 2)));
    _mm_storeu_si128(q, _mm_add_epi32(_mm_loadu_si128(q), _mm_unpacklo_epi64(y0, y1)));
    _mm_storeu_si128(q + 1, _mm_add_epi32(_mm_loadu_si128(q + 1), _mm_unpacklo_epi64(y2, y3)));
}

// The largest interpolated magnitude of a sample type: a linear value lies
// between two frames, a spline one overshoots by its negative weights.
constexpr int largest_weight_sum() {
    int most = 0;
    for (const spline_weights &e : spline_table.e) {
        int sum = 0;
        for (int w : e.w) sum += w < 0 ? -w : w;
        most = sum > most ? sum : most;
    }
    return most;
}

template <typename T, int Kind> constexpr int64_t largest_value() {
    constexpr int64_t frame = sizeof(T) == 2 ? 32768 : 128;
    if constexpr (Kind == SPLINE) return (frame * largest_weight_sum() >> SPLINE_SHIFT) + 1;
    return frame;
}

// Whether every filter input s * gain of a run fits in 32 bits.
template <typename T, int Kind> bool lanes_fit(int32_t gain) {
    const int64_t g = gain < 0 ? -int64_t(gain) : int64_t(gain);
    return g * largest_value<T, Kind>() <= INT32_MAX;
}

template <typename T, int Kind>
__attribute__((target("sse4.1"))) inline __m128i interpolate4(const T *x, uint64_t &p, uint32_t st,
                                                              __m128i &fractions, __m128i step4) {
    if constexpr (Kind == SPLINE)
        return spline4(x, p, st);
    else if constexpr (Kind == LINEAR)
        return linear4(x, p, st, fractions, step4);
    else
        return nearest4(x, p, st);
}

// Mixes the whole blocks of four of n frames; returns the frames done.
template <typename T, int Kind, bool Stereo, bool Filter>
__attribute__((target("sse4.1"))) int
mix_blocks(const T *x, int32_t *buffer, int n, uint64_t &pos, int32_t step, int32_t right_gain,
           int32_t left_gain, filter_side &left, filter_side &right) {
    const uint32_t st = static_cast<uint32_t>(step);
    const __m128i gains = Stereo ? _mm_setr_epi32(left_gain, right_gain, left_gain, right_gain)
                                 : _mm_set1_epi32(right_gain);
    const uint32_t f0 = static_cast<uint32_t>(pos);
    __m128i fractions =
        _mm_setr_epi32(int32_t(f0), int32_t(f0 + st), int32_t(f0 + 2 * st), int32_t(f0 + 3 * st));
    const __m128i step4 = _mm_set1_epi32(int32_t(4 * st));
    const int blocks = n / 4;
    uint64_t p = pos;                // kept in a register, not behind the reference
    filter_side l = left, r = right; // the same for the filter histories
    if constexpr (Filter) {
        if ((!Stereo || lanes_fit<T, Kind>(left_gain)) && lanes_fit<T, Kind>(right_gain)) {
            // Mono keeps the right side's history in the low lane.
            filter_lanes f = make_lanes(Stereo ? l : r, r);
            const __m128i lg = _mm_set1_epi32(left_gain), rg = _mm_set1_epi32(right_gain);
            for (int b = 0; b < blocks; ++b)
                filter4_lanes<Stereo>(buffer + (Stereo ? 8 : 4) * b,
                                      interpolate4<T, Kind>(x, p, st, fractions, step4), lg, rg, f);
            if constexpr (Stereo) {
                store_lanes(f, left, right);
            } else {
                right.y1 = _mm_cvtsi128_si32(f.y1);
                right.y2 = _mm_cvtsi128_si32(f.y2);
            }
            pos = p;
            return blocks * 4;
        }
    }
    for (int b = 0; b < blocks; ++b) {
        const __m128i s = interpolate4<T, Kind>(x, p, st, fractions, step4);
        if constexpr (Filter)
            filter4<Stereo>(buffer + (Stereo ? 8 : 4) * b, s, right_gain, left_gain, l, r);
        else
            add4<Stereo>(buffer + (Stereo ? 8 : 4) * b, s, gains);
    }
    pos = p;
    left = l;
    right = r;
    return blocks * 4;
}

// ---- AVX2 kernels -------------------------------------------------------------
// Linear runs take eight frames per pass from two 16-byte windows of sample
// data, one per 128-bit half, while the step is small enough that a half's
// frames and their neighbours lie within one window: a byte shuffle, whose
// control comes from positions kept in vector lanes, picks each frame's
// pair. This takes the per-frame scalar address arithmetic and loads off
// the loop. A window starts at its half's first frame, except near the end
// of the run, where it starts early enough to end at the last frame the
// run reads, so nothing beyond the frames the scalar loop reads is
// touched. Runs that read fewer frames than a window go through the
// four-frame kernels above. The arithmetic is that of the scalar loop, so
// the sums are the same.

// The last sample frame a run of n frames from pos reads.
template <int Kind> inline uint64_t last_frame_read(uint64_t pos, int n, uint32_t step) {
    return ((pos + uint64_t(n - 1) * step) >> 16) + (Kind == SPLINE ? 2 : 1);
}

// Adds eight interpolated values s to the buffer: stereo takes s in the lane
// order [0 1 4 5 | 2 3 6 7], so that unpacking each half with itself gives
// the left/right pairs of frames 0-3 and 4-7; mono takes s in frame order.
// The products of the first `count` frames only, when count is below eight.
__attribute__((target("avx2"))) inline void add_to(int32_t *b, __m256i v) {
    __m256i *q = reinterpret_cast<__m256i *>(b);
    _mm256_storeu_si256(q, _mm256_add_epi32(_mm256_loadu_si256(q), v));
}

template <bool Stereo>
__attribute__((target("avx2"))) inline void add8(int32_t *buffer, __m256i s, __m256i gains,
                                                 int count = 8) {
    __m256i v[2];
    if constexpr (Stereo) {
        v[0] = _mm256_mullo_epi32(_mm256_unpacklo_epi32(s, s), gains);
        v[1] = _mm256_mullo_epi32(_mm256_unpackhi_epi32(s, s), gains);
    } else {
        v[0] = _mm256_mullo_epi32(s, gains);
    }
    if (count == 8) {
        add_to(buffer, v[0]);
        if constexpr (Stereo) add_to(buffer + 8, v[1]);
        return;
    }
    alignas(32) int32_t part[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(part), v[0]);
    if constexpr (Stereo) _mm256_store_si256(reinterpret_cast<__m256i *>(part + 8), v[1]);
    for (int i = 0; i < (Stereo ? 2 : 1) * count; ++i) wrap_add(buffer[i], part[i]);
}

// The lanes of a linear run: positions, weights and their steps per pass.
// The positions' low 32 bits ride in the lanes: byte 2 of a lane is its
// frame modulo 256, so the offset of a frame in its half's window is that
// byte less the one of the half's first lane. The weights ride in 16-bit
// pairs (~f, f): shifted right by one they are (32767 - h, h).
struct linear_lanes {
    __m256i positions, weights, position_step, weight_step;
};

__attribute__((target("avx2"))) inline linear_lanes make_linear_lanes(uint64_t pos, uint32_t step,
                                                                      __m256i order) {
    const __m256i at =
        _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(pos))),
                         _mm256_mullo_epi32(order, _mm256_set1_epi32(int32_t(step))));
    const __m256i f = _mm256_and_si256(at, _mm256_set1_epi32(0xFFFF));
    const uint32_t advance = 8 * step, f8 = advance & 0xFFFF;
    return {
        at,
        _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(_mm256_set1_epi32(0xFFFF), f)),
        _mm256_set1_epi32(int32_t(advance)),
        _mm256_set1_epi32(int32_t(f8 << 16 | ((0x10000 - f8) & 0xFFFF)))};
}

// One pass of linear_window: the values of eight frames from the windows
// at frames a and b, `shift` holding per half the offset of its first frame
// in its window; moves the lanes on.
template <typename T, bool Stereo>
__attribute__((target("avx2"))) inline __m256i linear_pass(const T *x, linear_lanes &l, uint64_t a,
                                                           uint64_t b, __m256i shift, bool pairs) {
    const __m256i each = _mm256_setr_epi8(2, 2, 2, 2, 6, 6, 6, 6, 10, 10, 10, 10, 14, 14, 14, 14, 2,
                                          2, 2, 2, 6, 6, 6, 6, 10, 10, 10, 10, 14, 14, 14, 14);
    const __m256i first = _mm256_set1_epi8(2);
    // Control bytes at offset 0: frames 0 and 1 as words (16-bit), or in
    // the words' high bytes with the low bytes zeroed (8-bit).
    const __m256i bytes = _mm256_set1_epi32(sizeof(T) == 2 ? 0x03020100 : 0x01800080);
    const __m256i src =
        _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + a)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + b)));
    __m256i d = _mm256_sub_epi8(_mm256_shuffle_epi8(l.positions, each),
                                _mm256_shuffle_epi8(l.positions, first));
    d = _mm256_add_epi8(d, shift);
    if constexpr (sizeof(T) == 2) d = _mm256_add_epi8(d, d);
    const __m256i xs = _mm256_shuffle_epi8(src, _mm256_add_epi8(d, bytes));
    const __m256i x0 = _mm256_srai_epi32(_mm256_slli_epi32(xs, 16), 16);
    const __m256i w = _mm256_srli_epi16(l.weights, 1);
    __m256i s = _mm256_add_epi32(_mm256_madd_epi16(xs, w), x0);
    s = _mm256_srai_epi32(s, sizeof(T) == 2 ? 15 : 23);
    if (Stereo && !pairs) s = _mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 1, 2, 0));
    l.positions = _mm256_add_epi32(l.positions, l.position_step);
    l.weights = _mm256_add_epi16(l.weights, l.weight_step);
    return s;
}

// Linear: the whole run (after any fade-in) in passes of eight frames, the
// last pass adding only the frames left. 8-bit frames are shuffled into the
// high bytes of the words (x * 256, the low bytes zeroed), so every sum is
// 256 times the 16-bit one and shifts out eight bits more. Stereo takes the
// frames [0 1 4 5 | 2 3 6 7] (the order add8 wants) while frame 5 lies
// within the first window; otherwise [0 1 2 3 | 4 5 6 7] and one permute.
// Returns the frames done: n, or 0 when the step or the run does not fit.
template <typename T, bool Stereo>
__attribute__((target("avx2"))) int linear_window(const T *x, int32_t *buffer, int n, uint64_t &pos,
                                                  uint32_t step, int32_t right_gain,
                                                  int32_t left_gain) {
    constexpr uint64_t window = 16 / sizeof(T); // frames in a window
    // The largest step with frames 0-5 (paired) or 0-3 (in order) and the
    // frame after the last in one window, whatever the first one's fraction.
    constexpr uint64_t paired_limit = ((window - 1) * 65536 - 65536) / 5;
    constexpr uint64_t in_order_limit = ((window - 1) * 65536 - 65536) / 3;
    if (step > in_order_limit || n < 1) return 0;
    const uint64_t last = last_frame_read<LINEAR>(pos, n, step);
    if (last < (pos >> 16) + window - 1) return 0;
    const bool pairs = Stereo && step <= paired_limit;
    const __m256i order = pairs ? _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)
                                : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const uint64_t second = uint64_t(pairs ? 2 : 4) * step; // the high half's first frame
    linear_lanes l = make_linear_lanes(pos, step, order);
    const __m256i gains = Stereo ? _mm256_setr_epi32(left_gain, right_gain, left_gain, right_gain,
                                                     left_gain, right_gain, left_gain, right_gain)
                                 : _mm256_set1_epi32(right_gain);
    const uint64_t advance = 8 * uint64_t(step);
    uint64_t p = pos;
    int done = 0;
    while (n - done >= 8 && ((p + second) >> 16) + window - 1 <= last) {
        add8<Stereo>(buffer + (Stereo ? 2 : 1) * done,
                     linear_pass<T, Stereo>(x, l, p >> 16, (p + second) >> 16,
                                            _mm256_setzero_si256(), pairs),
                     gains);
        p += advance;
        done += 8;
    }
    // The end of the run: windows that end at the last frame read.
    const uint64_t latest = last - (window - 1);
    while (done < n) {
        const uint64_t a = p >> 16, b = (p + second) >> 16;
        const uint64_t wa = std::min(a, latest), wb = std::min(b, latest);
        const __m256i shift =
            _mm256_setr_m128i(_mm_set1_epi8(char(a - wa)), _mm_set1_epi8(char(b - wb)));
        add8<Stereo>(buffer + (Stereo ? 2 : 1) * done,
                     linear_pass<T, Stereo>(x, l, wa, wb, shift, pairs), gains,
                     std::min(n - done, 8));
        p += advance;
        done += 8;
    }
    pos += uint64_t(n) * step;
    return n;
}

// Spline: eight frames per pass, the frames' four neighbours and weights
// loaded one frame at a time as in spline4 but put together in 256-bit
// registers, so that two pmaddwd and one phaddd form eight sums. The pairs
// of frames go to the halves in the order the output wants: stereo in
// [0 1 4 5 | 2 3 6 7] (see add8), mono in frame order.
template <typename T>
__attribute__((target("avx2"))) inline __m128i spline_pair(const T *x, uint64_t a, uint64_t b) {
    if constexpr (sizeof(T) == 2)
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load4(x + (a >> 16) - 1)),
                                             reinterpret_cast<const double *>(x + (b >> 16) - 1)));
    else
        return _mm_unpacklo_epi32(load4(x + (a >> 16) - 1), load4(x + (b >> 16) - 1));
}

__attribute__((target("avx2"))) inline __m128i weight_pair_at(uint32_t i, uint32_t j) {
    const __m128d low = _mm_castsi128_pd(load4(spline_table.e[i].w));
    return _mm_castpd_si128(
        _mm_loadh_pd(low, reinterpret_cast<const double *>(spline_table.e[j].w)));
}
__attribute__((target("avx2"))) inline __m128i weight_pair(uint64_t a, uint64_t b) {
    // The second entry loaded straight into the high half (movhps).
    const __m128d low = _mm_castsi128_pd(load4(spline_table.e[(a & 0xFFFF) >> 6].w));
    return _mm_castpd_si128(
        _mm_loadh_pd(low, reinterpret_cast<const double *>(spline_table.e[(b & 0xFFFF) >> 6].w)));
}

template <typename T, bool Stereo>
__attribute__((target("avx2"))) int spline_eight(const T *x, int32_t *buffer, int n, uint64_t &pos,
                                                 uint32_t step, int32_t right_gain,
                                                 int32_t left_gain) {
    const __m256i gains = Stereo ? _mm256_setr_epi32(left_gain, right_gain, left_gain, right_gain,
                                                     left_gain, right_gain, left_gain, right_gain)
                                 : _mm256_set1_epi32(right_gain);
    uint64_t p = pos;
    int done = 0;
    while (n - done >= 8) {
        uint64_t q[8];
        for (int k = 0; k < 8; ++k) q[k] = p + uint64_t(k) * step;
        p += 8 * uint64_t(step);
        // Halves: stereo low = frames 0 1 4 5, mono low = frames 0 1 2 3.
        constexpr int a = 0, b = 1, c = Stereo ? 4 : 2, d = Stereo ? 5 : 3;
        constexpr int e = Stereo ? 2 : 4, f = Stereo ? 3 : 5, g = 6, h = 7;
        __m256i xa, xb;
        if constexpr (sizeof(T) == 2) {
            xa = _mm256_setr_m128i(spline_pair(x, q[a], q[b]), spline_pair(x, q[e], q[f]));
            xb = _mm256_setr_m128i(spline_pair(x, q[c], q[d]), spline_pair(x, q[g], q[h]));
        } else {
            xa = _mm256_cvtepi8_epi16(
                _mm_unpacklo_epi64(spline_pair(x, q[a], q[b]), spline_pair(x, q[e], q[f])));
            xb = _mm256_cvtepi8_epi16(
                _mm_unpacklo_epi64(spline_pair(x, q[c], q[d]), spline_pair(x, q[g], q[h])));
        }
        const __m256i wa = _mm256_setr_m128i(weight_pair(q[a], q[b]), weight_pair(q[e], q[f]));
        const __m256i wb = _mm256_setr_m128i(weight_pair(q[c], q[d]), weight_pair(q[g], q[h]));
        const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(xa, wa), _mm256_madd_epi16(xb, wb));
        add8<Stereo>(buffer + (Stereo ? 2 : 1) * done, _mm256_srai_epi32(sum, SPLINE_SHIFT), gains);
        done += 8;
    }
    pos = p;
    return done;
}

// Spline, 8-bit: the frames' neighbours from two 16-byte windows per eight
// frames (frames 0-3 from the low one, 4-7 from the high one, each starting
// one frame before its first frame) while a half's frames lie within its
// window, that is while the step is at most four frames; the weights as in
// spline_eight. Offsets in the windows come from the position lanes as in
// linear_pass; the frames go into the words' high bytes (x * 256), so the
// sums shift out eight bits more. Windows near the end of the run end at
// the last frame it reads, and the last pass adds only the frames left.
// Returns the frames done: n, or 0 when the step or the run does not fit.
struct spline8_lanes {
    __m256i positions, position_step, bytes;
};

// One pass of spline8_window: the values of eight frames (in add8's order)
// from the windows starting at frames a - 1 and b - 1, `shift` holding per
// half how many frames before its first frame less one its window starts
// (0 but near the end of a run); moves the lanes on.
template <bool Stereo>
__attribute__((target("avx2"))) inline __m256i spline8_pass(const int8_t *x, spline8_lanes &l,
                                                            uint64_t a, uint64_t b, uint64_t p,
                                                            uint32_t step, __m256i shift) {
    // Lanes 0 and 1 of each half for the first shuffle, 2 and 3 for the second.
    const __m256i pick01 = _mm256_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 6, 6, 6, 6, 6, 6, 6, 6, 2, 2, 2,
                                            2, 2, 2, 2, 2, 6, 6, 6, 6, 6, 6, 6, 6);
    const __m256i pick23 =
        _mm256_setr_epi8(10, 10, 10, 10, 10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10,
                         10, 10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14);
    const __m256i src =
        _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + a - 1)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + b - 1)));
    const __m256i base = _mm256_sub_epi8(_mm256_add_epi8(l.bytes, shift),
                                         _mm256_shuffle_epi8(l.positions, _mm256_set1_epi8(2)));
    const __m256i xa =
        _mm256_shuffle_epi8(src, _mm256_add_epi8(_mm256_shuffle_epi8(l.positions, pick01), base));
    const __m256i xb =
        _mm256_shuffle_epi8(src, _mm256_add_epi8(_mm256_shuffle_epi8(l.positions, pick23), base));
    // The fractions as the top sixteen bits of 32: the weight index is the top ten.
    uint32_t f[8];
    const uint32_t f0 = uint32_t(p) << 16, fs = step << 16;
    for (int k = 0; k < 8; ++k) f[k] = (f0 + uint32_t(k) * fs) >> 22;
    const __m256i wa = _mm256_setr_m128i(weight_pair_at(f[0], f[1]), weight_pair_at(f[4], f[5]));
    const __m256i wb = _mm256_setr_m128i(weight_pair_at(f[2], f[3]), weight_pair_at(f[6], f[7]));
    const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(xa, wa), _mm256_madd_epi16(xb, wb));
    l.positions = _mm256_add_epi32(l.positions, l.position_step);
    const __m256i v = _mm256_srai_epi32(sum, SPLINE_SHIFT + 8);
    return Stereo ? _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)) : v;
}

template <bool Stereo>
__attribute__((target("avx2"))) int spline8_window(const int8_t *x, int32_t *buffer, int n,
                                                   uint64_t &pos, uint32_t step, int32_t right_gain,
                                                   int32_t left_gain) {
    if (step > 0x40000 || n < 1) return 0;
    const uint64_t last = last_frame_read<SPLINE>(pos, n, step);
    if (last < (pos >> 16) + 14) return 0;
    spline8_lanes l;
    l.positions = _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(pos))),
                                   _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                      _mm256_set1_epi32(int32_t(step))));
    l.position_step = _mm256_set1_epi32(int32_t(8 * step));
    // The control bytes of frame offset 0: x[-1] .. x[2] into the words' high bytes.
    l.bytes = _mm256_set1_epi64x(0x0380028001800080);
    const __m256i gains = Stereo ? _mm256_setr_epi32(left_gain, right_gain, left_gain, right_gain,
                                                     left_gain, right_gain, left_gain, right_gain)
                                 : _mm256_set1_epi32(right_gain);
    const uint64_t advance = 8 * uint64_t(step), half = 4 * uint64_t(step);
    uint64_t p = pos;
    int done = 0;
    while (n - done >= 8 && ((p + half) >> 16) + 14 <= last) {
        const __m256i s =
            spline8_pass<Stereo>(x, l, p >> 16, (p + half) >> 16, p, step, _mm256_setzero_si256());
        add8<Stereo>(buffer + (Stereo ? 2 : 1) * done, s, gains);
        p += advance;
        done += 8;
    }
    // The end of the run: windows that end at the last frame read.
    const uint64_t latest = last - 14;
    while (done < n) {
        const uint64_t a = p >> 16, b = (p + half) >> 16;
        const uint64_t wa = std::min(a, latest), wb = std::min(b, latest);
        const __m256i shift =
            _mm256_setr_m128i(_mm_set1_epi8(char(a - wa)), _mm_set1_epi8(char(b - wb)));
        const __m256i s = spline8_pass<Stereo>(x, l, wa, wb, p, step, shift);
        add8<Stereo>(buffer + (Stereo ? 2 : 1) * done, s, gains, std::min(n - done, 8));
        p += advance;
        done += 8;
    }
    pos += uint64_t(n) * step;
    return n;
}

bool have_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// The window kernel of a routine, when there is one: the frames it did.
template <typename T, int Kind, bool Stereo, bool Filter>
int mix_window(const T *x, int32_t *buffer, int n, uint64_t &pos, int32_t step, int32_t right_gain,
               int32_t left_gain) {
    if constexpr (!Filter && Kind == LINEAR) {
        if (have_avx2())
            return linear_window<T, Stereo>(x, buffer, n, pos, uint32_t(step), right_gain,
                                            left_gain);
    }
    if constexpr (!Filter && Kind == SPLINE) {
        if (have_avx2()) {
            if constexpr (sizeof(T) == 1) {
                const int done = spline8_window<Stereo>(x, buffer, n, pos, uint32_t(step),
                                                        right_gain, left_gain);
                if (done > 0) return done;
            }
            return spline_eight<T, Stereo>(x, buffer, n, pos, uint32_t(step), right_gain,
                                           left_gain);
        }
    }
    (void)x, (void)buffer, (void)n, (void)pos, (void)step, (void)right_gain, (void)left_gain;
    return 0;
}

// Also used while the routine tables are built, before other constructors.
bool have_sse41() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.1") != 0;
    }();
    return yes;
}
#endif

template <typename T, int Kind, bool Stereo, bool Filter, bool Simd = false>
void mix_routine_impl(virtual_voice &v, int32_t *buffer, int n, int right_gain, int left_gain,
                      int step) {
    if (n <= 0) return;
    const T *x = static_cast<const T *>(v.data);
    if constexpr (sizeof(T) == 2) {
        // A 16-bit frame with the gain >> 8 lands on the scale of an 8-bit
        // frame with the full gain.
        right_gain >>= 8;
        left_gain >>= 8;
    }
    uint64_t pos = (static_cast<uint64_t>(static_cast<uint32_t>(v.position)) << 16) |
                   static_cast<uint32_t>(v.fraction & 0xFFFF);
    filter_side left = make_filter(v, v.filter_left_1, v.filter_left_2);
    filter_side right = make_filter(v, v.filter_right_1, v.filter_right_2);

    int ramp = 0;
    if constexpr (Kind != NEAREST) ramp = std::min(std::clamp(v.ramp_in, 0, 16), n);
    if (ramp > 0) {
        pos = mix_frames<T, Kind, Stereo, Filter, true>(x, buffer, ramp, pos, step, right_gain,
                                                        left_gain, left, right, v.ramp_in);
        v.ramp_in -= ramp;
        buffer += Stereo ? 2 * ramp : ramp;
        n -= ramp;
    }
#if QEL_MIX_SSE41
    if constexpr (Simd) {
        const int wide =
            mix_window<T, Kind, Stereo, Filter>(x, buffer, n, pos, step, right_gain, left_gain);
        buffer += Stereo ? 2 * wide : wide;
        n -= wide;
        const int done = mix_blocks<T, Kind, Stereo, Filter>(x, buffer, n, pos, step, right_gain,
                                                             left_gain, left, right);
        buffer += Stereo ? 2 * done : done;
        n -= done;
    }
#endif
    mix_frames<T, Kind, Stereo, Filter, false>(x, buffer, n, pos, step, right_gain, left_gain, left,
                                               right, 0);
    if constexpr (Filter) {
        if constexpr (Stereo) {
            v.filter_left_1 = left.y1;
            v.filter_left_2 = left.y2;
        }
        v.filter_right_1 = right.y1;
        v.filter_right_2 = right.y2;
    }
}

template <int Kind, int Index> constexpr mix_routine pick() {
    constexpr bool wide = Index & VOICE_16BIT, stereo = Index & VOICE_STEREO;
    // Nearest has no filtered routines: its entries 4..7 repeat 0..3.
    constexpr bool filter = Kind != NEAREST && (Index & VOICE_FILTER);
    if constexpr (wide)
        return mix_routine_impl<int16_t, Kind, stereo, filter>;
    else
        return mix_routine_impl<int8_t, Kind, stereo, filter>;
}

template <int Kind> struct table_of {
    static constexpr mix_routine t[MIX_TABLE_SIZE] = {
        pick<Kind, 0>(), pick<Kind, 1>(), pick<Kind, 2>(), pick<Kind, 3>(),
        pick<Kind, 4>(), pick<Kind, 5>(), pick<Kind, 6>(), pick<Kind, 7>()};
};

// The SIMD variant of a routine, or null. Filtered routines interpolate in
// SIMD and filter in scalar steps.
template <int Kind, int Index> mix_routine pick_simd() {
#if QEL_MIX_SSE41
    constexpr bool wide = Index & VOICE_16BIT, stereo = Index & VOICE_STEREO;
    constexpr bool filter = Kind != NEAREST && (Index & VOICE_FILTER);
    if constexpr (wide)
        return mix_routine_impl<int16_t, Kind, stereo, filter, true>;
    else
        return mix_routine_impl<int8_t, Kind, stereo, filter, true>;
#endif
    return nullptr;
}

template <int Kind> struct simd_table_of {
    const mix_routine t[MIX_TABLE_SIZE] = {
        pick_simd<Kind, 0>(), pick_simd<Kind, 1>(), pick_simd<Kind, 2>(), pick_simd<Kind, 3>(),
        pick_simd<Kind, 4>(), pick_simd<Kind, 5>(), pick_simd<Kind, 6>(), pick_simd<Kind, 7>()};
};

// The routine the tables use: the SIMD variant where the processor has one.
template <int Kind, int Index> mix_routine choose() {
#if QEL_MIX_SSE41
    if (have_sse41()) {
        if (const mix_routine r = pick_simd<Kind, Index>()) return r;
    }
#endif
    return table_of<Kind>::t[Index];
}

} // namespace

// Filled when the library starts, once the processor's features are known.
const mix_routine nearest_routines[MIX_TABLE_SIZE] = {
    choose<NEAREST, 0>(), choose<NEAREST, 1>(), choose<NEAREST, 2>(), choose<NEAREST, 3>(),
    choose<NEAREST, 4>(), choose<NEAREST, 5>(), choose<NEAREST, 6>(), choose<NEAREST, 7>()};
const mix_routine linear_routines[MIX_TABLE_SIZE] = {
    choose<LINEAR, 0>(), choose<LINEAR, 1>(), choose<LINEAR, 2>(), choose<LINEAR, 3>(),
    choose<LINEAR, 4>(), choose<LINEAR, 5>(), choose<LINEAR, 6>(), choose<LINEAR, 7>()};
const mix_routine spline_routines[MIX_TABLE_SIZE] = {
    choose<SPLINE, 0>(), choose<SPLINE, 1>(), choose<SPLINE, 2>(), choose<SPLINE, 3>(),
    choose<SPLINE, 4>(), choose<SPLINE, 5>(), choose<SPLINE, 6>(), choose<SPLINE, 7>()};

mix_routine scalar_routine(int interpolation, int index) {
    const int i = index & (MIX_TABLE_SIZE - 1);
    if (interpolation == INTERP_NEAREST) return table_of<NEAREST>::t[i];
    if (interpolation == INTERP_SPLINE) return table_of<SPLINE>::t[i];
    return table_of<LINEAR>::t[i];
}

mix_routine simd_routine(int interpolation, int index) {
    static const simd_table_of<LINEAR> linear;
    static const simd_table_of<SPLINE> spline;
    const int i = index & (MIX_TABLE_SIZE - 1);
#if QEL_MIX_SSE41
    if (!have_sse41()) return nullptr;
#endif
    static const simd_table_of<NEAREST> nearest;
    if (interpolation == INTERP_NEAREST) return nearest.t[i];
    return interpolation == INTERP_SPLINE ? spline.t[i] : linear.t[i];
}

const mix_routine *routine_table(int interpolation) {
    if (interpolation == INTERP_NEAREST) return nearest_routines;
    if (interpolation == INTERP_SPLINE) return spline_routines;
    return linear_routines;
}

const filter_tables &filter_table() {
    static const filter_tables tables = [] {
        filter_tables t{};
        for (int j = 0; j < 128; ++j)
            t.damping[j] = static_cast<float>(std::pow(10.0, -21.0 * j / 2560.0));
        for (int i = 0; i < 256; ++i)
            t.frequency[i] = static_cast<float>(110.0 * std::pow(2.0, 0.25 + i / 48.0));
        return t;
    }();
    return tables;
}

filter_coeffs filter_coefficients(int rate, int cutoff, int resonance) {
    const filter_tables &t = filter_table();
    if (rate <= 0) return {65536, 0, 0};
    cutoff = std::clamp(cutoff, 0, 255);
    resonance = std::clamp(resonance, 0, 255);
    const float omega =
        static_cast<float>(static_cast<double>(t.frequency[cutoff]) *
                           (2.0 * M_PI / static_cast<double>(static_cast<float>(rate))));
    const float rho = t.damping[resonance >> 1];
    float d = static_cast<float>((1.0 - static_cast<double>(rho)) * static_cast<double>(omega));
    if (d > 2.0f) d = 2.0f;
    const float e = static_cast<float>(1.0 / static_cast<double>(omega * omega));
    const float big_d = (rho - d) / omega + e;
    auto fixed = [](float x) {
        // Truncation of an out-of-range value would be undefined.
        if (!(x > -2147483648.0f && x < 2147483648.0f)) return x > 0 ? 0x7FFFFFFF : 0;
        return static_cast<int>(x);
    };
    return {fixed(65536.0f * (1.0f / (1.0f + big_d))),
            fixed(65536.0f * (big_d + e) / (1.0f + big_d)), fixed(-65536.0f * e / (1.0f + big_d))};
}
