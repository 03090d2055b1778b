// SPDX-License-Identifier: MIT
// The software mixer: renders one player tick of every active voice into a
// 32-bit accumulation buffer, follows sample ends and loops, removes clicks
// from abrupt gain changes and converts the tick to the output format.
// Positions advance in 64 bits and loops wrap by a modulo, so no pitch or
// loop length can stall a tick; the buffers hold the longest possible tick.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mixer/mixer.h"
#include "mixer/routines.h"
#include "mixer/synth.h"

namespace {

bool below(int value, int limit) {
    return limit > 0 && static_cast<unsigned>(value) < static_cast<unsigned>(limit);
}

int32_t wrap32(int64_t x) {
    return static_cast<int32_t>(x);
}
void wrap_add(int32_t &entry, int32_t value) {
    entry = static_cast<int32_t>(static_cast<uint32_t>(entry) + static_cast<uint32_t>(value));
}

bool stereo_output(const mixer_state &m) {
    return !(m.format & FORMAT_MONO);
}

const sample *sample_at(const mixer_state &m, int s) {
    return m.find_sample ? m.find_sample(m.sample_owner, s) : nullptr;
}

virtual_voice *voice_at(mixer_state &m, int voice) {
    return m.voices && below(voice, m.voice_count) ? &m.voices[voice] : nullptr;
}

// A voice's loop as the mixer plays it: the loop points the player bound,
// over the sample's stored frames. `extent` is the number of frames really
// stored (a bidirectional loop is stored unrolled from the sample's own loop
// start), so no pass end ever lies beyond the data and its guard frames.
struct loop_view {
    int64_t length, loop_start, loop_end, extent;
    bool loop, bidi, full;
};

loop_view view_of(const sample &s, const virtual_voice &v) {
    loop_view l{};
    l.length = std::max(s.length, 0);
    l.loop = v.loop != 0;
    if (!l.loop) {
        l.extent = l.length;
        return l;
    }
    l.bidi = (s.flags & SAMPLE_BIDI_LOOP) != 0;
    l.full = (s.flags & SAMPLE_LOOP_FULL) != 0;
    l.loop_end = v.loop_end;
    l.extent = l.bidi ? std::max<int64_t>(l.length, 2 * l.loop_end - s.loop_start) : l.length;
    l.loop_start = v.loop_start;
    return l;
}

struct gains {
    int32_t right, left;
};
gains gains_of(const virtual_voice &v) {
    const int64_t vol = v.volume;
    if (v.pan == PAN_SURROUND) return {wrap32(-vol * 128), wrap32(vol * 128)};
    return {wrap32((128 + int64_t(v.pan)) * vol), wrap32((128 - int64_t(v.pan)) * vol)};
}

// The 16.16 frame increment of a tick; a step beyond 32 bits is clamped.
// The exact step is q + r / period; the r / period left out of every frame is
// carried by the voice, and a tick takes one unit more whenever the carried
// part reaches half a tick's worth, so that the position advances at the
// exact rate over the ticks rather than up to 1/65536 sample per frame slow.
int32_t step_of(const mixer_state &m, virtual_voice &v, int frames) {
    if (m.pitch_base <= 0 || v.period <= 0) return 0;
    if (v.step_period != v.period || v.step_base != m.pitch_base) {
        const int64_t num = std::min<int64_t>(m.pitch_base, INT64_MAX >> 8) << 8;
        v.step_period = v.period;
        v.step_base = m.pitch_base;
        v.step_whole = num / v.period;
        v.step_rest = num % v.period;
    }
    int64_t step = v.step_whole;
    if (step >= INT32_MAX) return INT32_MAX;
    const int64_t r = v.step_rest;
    v.step_carry =
        std::clamp<int64_t>(v.step_carry, -int64_t(frames) * v.period, int64_t(frames) * v.period);
    v.step_carry += r * frames;
    if (2 * v.step_carry >= int64_t(frames) * v.period && frames > 0) {
        ++step;
        v.step_carry -= int64_t(frames) * v.period;
    }
    return static_cast<int32_t>(std::min<int64_t>(step, INT32_MAX));
}

// Frames until the pass end, at most `remaining`.
int segment_length(int64_t pos, uint32_t frac, int64_t end, int32_t step, int remaining) {
    if (pos >= end) return 0;
    const int64_t room = ((end - pos) << 16) - frac;
    // The usual case, the whole tick before the end, needs no division.
    if (room >= int64_t(remaining - 1) * step) return remaining;
    const int64_t n = room / step + 1;
    return static_cast<int>(std::min<int64_t>(n, remaining));
}

// Moves a position at the pass end back into the loop: the wrapped position
// equals repeated subtraction of the loop length, done as one modulo.
void wrap_loop(virtual_voice &v, const loop_view &l, int64_t &pos, int64_t &end) {
    const int64_t ls = l.loop_start, le = l.loop_end;
    const int64_t new_end = std::min(l.bidi ? 2 * le - ls : le, l.extent);
    const int64_t length = std::min(l.bidi ? 2 * (le - ls) : le - ls, new_end);
    pos -= length;
    end = new_end;
    v.looped = 1;
    if (pos >= end) {
        const int64_t base = end - length;
        pos = base + (pos - base) % length;
    }
    if (pos < 0) pos = 0;
}

// Moves a voice's position `n` frames on from `pos` + `frac` at `step`.
void move_on(virtual_voice &v, int64_t pos, uint32_t frac, int n, int32_t step) {
    const uint64_t f = frac + uint64_t(n) * uint32_t(step);
    v.position =
        static_cast<int>(std::min<int64_t>(pos + static_cast<int64_t>(f >> 16), INT32_MAX));
    v.fraction = static_cast<int>(f & 0xFFFF);
}

// What a skipped segment of `n` frames leaves of the fade-in and the
// residual. With interpolation the next volume setting clears the
// residual, so none is kept, and the fade-in runs down only where the
// routines run (a silent voice keeps it for the tick it is heard in).
// False when the residual must be worked out from the segment's frames:
// without interpolation it outlasts the tick (see skipped_residual).
bool skip_segment(const mixer_state &m, virtual_voice &v, int n) {
    const bool sounding = v.volume != 0 && v.data;
    if (m.interpolation == INTERP_NEAREST) return !sounding;
    if (sounding) v.ramp_in = std::max(v.ramp_in - n, 0);
    v.residual_left = v.residual_right = 0;
    return true;
}

// A skipped tick of a voice that stays short of its pass end (the voice's
// end never lies beyond its sample's frames): the position moves on as the
// segment loop below would move it, without the sample lookup. False when
// the tick reaches the end or the residual needs the segment loop.
bool skip_within(mixer_state &m, virtual_voice &v, int frames, int32_t step) {
    const int64_t pos = static_cast<uint32_t>(v.position);
    const uint32_t frac = static_cast<uint32_t>(v.fraction) & 0xFFFF;
    if (pos >= v.end || segment_length(pos, frac, v.end, step, frames) < frames) return false;
    if (!skip_segment(m, v, frames)) return false;
    move_on(v, pos, frac, frames, step);
    return true;
}

// The residual a skipped segment of `n` frames from `pos` leaves without
// interpolation, where no volume setting clears it and a later sample end
// ramps it out: the part of its last frames (the last two of a mono
// output), mixed alone.
void skipped_residual(const mixer_state &m, virtual_voice &v, const mix_routine *table, int n,
                      gains g, int32_t step, int64_t pos, uint32_t frac) {
    const int k = std::min(n, 2);
    move_on(v, pos, frac, n - k, step);
    int32_t part[4] = {};
    table[v.mix_flags & 7](v, part, k, g.right, g.left, step);
    const int entries = k * (stereo_output(m) ? 2 : 1);
    if (entries < 2) return;
    v.residual_left = part[entries - 2];
    v.residual_right = part[entries - 1];
}

// A tick of one voice; a skipped one comes here when skip_within fails.
void render_voice(mixer_state &m, int index, const mix_routine *table, int frames, gains g,
                  int32_t step) {
    virtual_voice &v = m.voices[index];
    const sample *s = sample_at(m, v.sample);
    if (!s) return;
    const loop_view l = view_of(*s, v);
    const int channels = stereo_output(m) ? 2 : 1;
    int32_t *mix = m.mix_buffer;

    int64_t pos = static_cast<uint32_t>(v.position);
    uint32_t frac = static_cast<uint32_t>(v.fraction) & 0xFFFF;
    int64_t end = std::clamp<int64_t>(v.end, 0, l.extent);
    int remaining = frames, write = 0;
    for (;;) {
        const int n = segment_length(pos, frac, end, step, remaining);
        if (n > 0 && m.skip_audio) {
            // Nothing is heard.
            if (!skip_segment(m, v, n)) skipped_residual(m, v, table, n, g, step, pos, frac);
        } else if (n > 0 && v.volume != 0 && v.data) {
            int index_bits = v.mix_flags & 7;
            if (v.filter_cutoff >= 254 && v.filter_resonance == 0) index_bits &= ~VOICE_FILTER;
            const int entries = n * channels;
            int32_t *b = mix + write;
            const int32_t before_a = entries >= 2 ? b[entries - 2] : 0;
            const int32_t before_b = b[entries - 1];
            v.position = static_cast<int>(pos);
            v.fraction = static_cast<int>(frac);
            table[index_bits](v, b, n, g.right, g.left, step);
            if (entries >= 2) {
                v.residual_left = wrap32(int64_t(b[entries - 2]) - before_a);
                v.residual_right = wrap32(int64_t(b[entries - 1]) - before_b);
            }
            write += entries;
        }
        const uint64_t f = frac + uint64_t(n) * uint32_t(step);
        pos += static_cast<int64_t>(f >> 16);
        frac = static_cast<uint32_t>(f & 0xFFFF);
        remaining -= n;
        if (remaining <= 0) break;
        if (!l.loop || v.one_shot) {
            // Sample end: fade the last frame out over the rest of the tick.
            v.position = static_cast<int>(std::min<int64_t>(pos, INT32_MAX));
            v.fraction = static_cast<int>(frac);
            v.end = static_cast<int>(end);
            if (!m.skip_audio)
                mix_declick(m, index, 0, 0, write, remaining);
            else
                v.residual_left = v.residual_right = 0; // as the ramp leaves it
            v.ended = VOICE_SAMPLE_ENDED;
            ++m.ended_voices;
            return;
        }
        wrap_loop(v, l, pos, end);
    }
    v.position = static_cast<int>(std::min<int64_t>(pos, INT32_MAX));
    v.fraction = static_cast<int>(frac);
    v.end = static_cast<int>(end);
}

template <typename T> T saturate(int32_t x, int lo, int hi) {
    return static_cast<T>(std::clamp<int32_t>(x, lo, hi));
}

// The saturating packs of SSE2 are exactly the clamps of the conversion:
// int32 -> int16 for 16-bit output, then int16 -> int8 for 8-bit output.
// Returns the entries converted; the rest go through the plain loop.
int convert_blocks(const mixer_state &m, int count, int shift, bool offset) {
#if defined(__SSE2__)
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m128i *in = reinterpret_cast<const __m128i *>(m.mix_buffer);
    if (m.format & FORMAT_8BIT) {
        const __m128i flip = _mm_set1_epi8(offset ? char(0x80) : 0);
        auto *out = reinterpret_cast<__m128i *>(m.out_buffer);
        const int blocks = count / 16;
        for (int b = 0; b < blocks; ++b) {
            const __m128i lo = _mm_packs_epi32(_mm_sra_epi32(_mm_loadu_si128(in + 4 * b), sh),
                                               _mm_sra_epi32(_mm_loadu_si128(in + 4 * b + 1), sh));
            const __m128i hi = _mm_packs_epi32(_mm_sra_epi32(_mm_loadu_si128(in + 4 * b + 2), sh),
                                               _mm_sra_epi32(_mm_loadu_si128(in + 4 * b + 3), sh));
            _mm_storeu_si128(out + b, _mm_xor_si128(_mm_packs_epi16(lo, hi), flip));
        }
        return blocks * 16;
    }
    const __m128i flip = _mm_set1_epi16(offset ? short(0x8000) : 0);
    auto *out = reinterpret_cast<__m128i *>(m.out_buffer);
    const int blocks = count / 8;
    for (int b = 0; b < blocks; ++b) {
        const __m128i v = _mm_packs_epi32(_mm_sra_epi32(_mm_loadu_si128(in + 2 * b), sh),
                                          _mm_sra_epi32(_mm_loadu_si128(in + 2 * b + 1), sh));
        _mm_storeu_si128(out + b, _mm_xor_si128(v, flip));
    }
    return blocks * 8;
#else
    (void)m, (void)count, (void)shift, (void)offset;
    return 0;
#endif
}

void convert_output(mixer_state &m, int count) {
    const int amplify = std::clamp(m.amplify, 0, 3);
    const bool offset = (m.format & FORMAT_UNSIGNED) != 0;
    if (m.format & FORMAT_FLOAT) {
        // The 16-bit output is the mix shifted down by 12 - amplify bits;
        // full scale of the float output is that value / 32768, unclipped.
        const float scale = 1.0f / float(int64_t(1) << (27 - amplify));
        auto *out = reinterpret_cast<float *>(m.out_buffer);
        for (int i = 0; i < count; ++i) out[i] = float(m.mix_buffer[i]) * scale;
    } else if (m.format & FORMAT_8BIT) {
        auto *out = reinterpret_cast<uint8_t *>(m.out_buffer);
        const int shift = 20 - amplify;
        const uint8_t add = offset ? 0x80 : 0;
        for (int i = convert_blocks(m, count, shift, offset); i < count; ++i)
            out[i] =
                static_cast<uint8_t>(saturate<int8_t>(m.mix_buffer[i] >> shift, -128, 127) + add);
    } else {
        auto *out = reinterpret_cast<uint16_t *>(m.out_buffer);
        const int shift = 12 - amplify;
        const uint16_t add = offset ? 0x8000 : 0;
        for (int i = convert_blocks(m, count, shift, offset); i < count; ++i)
            out[i] = static_cast<uint16_t>(
                static_cast<uint16_t>(saturate<int16_t>(m.mix_buffer[i] >> shift, -32768, 32767)) +
                add);
    }
}

} // namespace

int mix_open(mixer_state &m, int rate, int format, int c4_rate) {
    mix_close(m);
    if (rate <= 0) return -1;
    // Room for float entries whatever the format, so a buffer always fits.
    m.out_buffer = static_cast<int16_t *>(std::calloc(MIX_BUFFER_ENTRIES, sizeof(float)));
    if (!m.out_buffer) return -1;
    m.mix_buffer = static_cast<int32_t *>(std::calloc(MIX_BUFFER_ENTRIES, sizeof(int32_t)));
    if (!m.mix_buffer) {
        std::free(m.out_buffer);
        m.out_buffer = nullptr;
        return -1;
    }
    m.buffer_capacity = MIX_BUFFER_ENTRIES;
    m.rate = rate;
    m.format = format;
    m.amplify = 1;
    m.separation = 70;
    m.interpolation = INTERP_LINEAR;
    m.dsp = DSP_LOWPASS;
    m.tick_frames = 0;
    m.pending_left = m.pending_right = 0;
    m.skip_audio = false;
    // Middle C (note 60) has the period 428 x 4096 = 1753088 (the Amiga's
    // middle C period in 1/4096 units), and a period p steps
    // (pitch_base << 8) / p per frame in 16.16 units: middle C plays at
    // c4_rate frames per second when the base is c4_rate x 6848 / rate
    // (1753088 / 256 = 6848). Its fraction is kept in 16 bits, rounded.
    m.pitch_base = (std::clamp<int64_t>(c4_rate, 0, INT32_MAX) * 6848 * 65536 + rate / 2) / rate;
    return 0;
}

void mix_close(mixer_state &m) {
    std::free(m.out_buffer);
    std::free(m.mix_buffer);
    m.out_buffer = nullptr;
    m.mix_buffer = nullptr;
    m.buffer_capacity = 0;
    m.tick_frames = 0;
}

void mix_render_tick(mixer_state &m, const mix_tick &tick) {
    int list[MAX_VOICES] = {};
    int count = 0;
    for (int i = 0; m.voices && i < m.voice_count && i < MAX_VOICES; ++i)
        if (m.voices[i].channel != -1) list[count++] = i;
    mix_render_voices(m, tick, list, count);
}

void mix_render_voices(mixer_state &m, const mix_tick &tick, const int *voices, int count) {
    if (!m.mix_buffer || !m.out_buffer) return;
    const mix_routine *table = routine_table(m.interpolation);
    const int frames = std::clamp(tick.frames, 0, MIX_MAX_TICK_FRAMES);
    const int channels = stereo_output(m) ? 2 : 1;
    m.tick_frames = frames;
    m.ended_voices = 0;
    // A skipped tick writes nothing (the synthesizer only moves its chip on).
    if (!m.skip_audio) std::memset(m.mix_buffer, 0, sizeof(int32_t) * size_t(frames) * channels);
    if (m.skip_audio) m.pending_left = m.pending_right = 0;
    mix_ramp_residual(m, -1, -1, 0);

    bool synth_rendered = false;
    for (int k = 0; m.voices && k < count; ++k) {
        const int i = voices[k];
        if (!below(i, m.voice_count)) continue;
        virtual_voice &v = m.voices[i];
        if (v.channel == -1) continue;
        if (v.period < 1) {
            // No pitch: silenced now; the player frees the voice after the tick.
            mix_set_volume(m, i, 0);
            v.mix_flags = 0;
            v.ended = VOICE_DROPPED;
            ++m.ended_voices;
            continue;
        }
        if (v.mix_flags & VOICE_SYNTH) {
            const gains g = gains_of(v);
            // The synthesizer adds all its channels at once.
            const synth_ops *s = m.synth;
            if (!synth_rendered && s && s->render)
                s->render(m, m.mix_buffer, mix_tick{frames, tick.start_time, tick.end_time},
                          g.right >> 7, g.left >> 7, (v.mix_flags & VOICE_STEREO) != 0);
            synth_rendered = true;
            continue;
        }
        const int32_t step = step_of(m, v, frames);
        if (step == 0) continue;
        // Most skipped ticks only move the position on.
        if (m.skip_audio && frames > 0 && skip_within(m, v, frames, step)) continue;
        render_voice(m, i, table, frames, gains_of(v), step);
    }
    if (!m.skip_audio) convert_output(m, std::min(frames * channels, m.buffer_capacity));
    m.pending_left = m.pending_right = 0;
}

void mix_bind_sample(mixer_state &m, int voice, int s, const voice_rules &rules) {
    virtual_voice *v = voice_at(m, voice);
    if (!v) return;
    const sample *rec = sample_at(m, s);
    v->sample = s;
    v->volume = 0;
    v->pan = 0;
    v->looped = 0;
    v->ended = VOICE_PLAYING;
    v->step_carry = 0;
    v->loop = rules.loop;
    v->loop_start = rules.loop_start;
    v->loop_end = rules.loop_end;
    v->one_shot = rules.one_shot;
    v->mix_flags = stereo_output(m) ? VOICE_STEREO : 0;
    if (rec && (rec->flags & SAMPLE_SYNTH)) {
        v->mix_flags |= VOICE_SYNTH;
        v->data = nullptr; // the register bytes are the synthesizer's, never mixed as frames
        const synth_ops *synth = m.synth;
        if (synth && synth->set_patch)
            synth->set_patch(m, voice, static_cast<const uint8_t *>(rec->data));
        return;
    }
    // The residual of the old sound is ramped out at the next tick.
    if (m.interpolation != INTERP_NEAREST) mix_declick(m, voice, 0, v->pan, -1, 0);
    v->volume = 0;
    v->data = rec ? rec->data : nullptr;
    if (rules.filter && (m.dsp & DSP_LOWPASS)) v->mix_flags |= VOICE_FILTER;
    if (rec && (rec->flags & SAMPLE_16BIT)) v->mix_flags |= VOICE_16BIT;
    mix_seek(m, voice, 0, 0);
}

void mix_set_volume(mixer_state &m, int voice, int volume) {
    virtual_voice *v = voice_at(m, voice);
    if (!v) return;
    // A skipped tick leaves no residual (mix_declick does nothing then).
    if (m.interpolation != INTERP_NEAREST && !m.skip_audio)
        mix_declick(m, voice, volume, v->pan, -1, 0);
    v->volume = volume;
    const synth_ops *s = m.synth;
    if ((v->mix_flags & VOICE_SYNTH) && s && s->set_volume) s->set_volume(m, voice, volume >> 4);
}

void mix_seek(mixer_state &m, int voice, int position, int fraction) {
    virtual_voice *v = voice_at(m, voice);
    if (!v) return;
    const sample *s = sample_at(m, v->sample);
    if (s && (s->flags & SAMPLE_SYNTH)) return;
    if (!s) {
        v->position = v->fraction = v->end = 0;
        v->ramp_in = 16;
        return;
    }
    const loop_view l = view_of(*s, *v);
    int64_t end = l.loop && (!l.full || v->looped) ? l.loop_end : l.length;
    // Unsigned comparison: a negative position is past the end too.
    if (static_cast<uint32_t>(position) >= end)
        position = static_cast<int>(l.loop ? s->loop_start : l.length);
    v->position = position;
    v->fraction = fraction & 0xFFFF;
    if (l.bidi) end += l.loop_end - l.loop_start;
    v->end = static_cast<int>(std::min(end, l.extent));
    v->ramp_in = 16;
}

int mix_tell(mixer_state &m, int voice) {
    virtual_voice *v = voice_at(m, voice);
    if (!v) return 0;
    // Asked for every channel on every tick: short of a loop's end no
    // mirroring applies, and a voice without its sample stays at 0.
    if (!v->loop || static_cast<uint32_t>(v->position) < static_cast<uint32_t>(v->loop_end))
        return (v->mix_flags & VOICE_SYNTH) ? 0 : v->position;
    const sample *s = sample_at(m, v->sample);
    if (!s || (s->flags & SAMPLE_SYNTH)) return 0;
    const loop_view l = view_of(*s, *v);
    // The reversed half of a bidirectional loop shows as the mirrored position.
    if (l.bidi && static_cast<uint32_t>(v->position) >= static_cast<uint64_t>(l.loop_end))
        return static_cast<int>(2 * l.loop_end - v->position - 1);
    return v->position;
}

void mix_set_filter_param(mixer_state &m, int voice, int kind, int value) {
    virtual_voice *v = voice_at(m, voice);
    if (!v) return;
    switch (kind) {
    case FILTER_CUTOFF: v->filter_cutoff = value; break;
    case FILTER_RESONANCE: v->filter_resonance = value; break;
    case FILTER_A0: v->filter_a0 = value; break;
    case FILTER_B0: v->filter_b0 = value; break;
    case FILTER_B1: v->filter_b1 = value; break;
    default: break;
    }
}

void mix_declick(mixer_state &m, int voice, int new_volume, int new_pan, int buffer_position,
                 int frames) {
    virtual_voice *v = voice_at(m, voice);
    if (!v || m.skip_audio) return; // a skipped tick leaves no residual to remove
    // The clamps only matter for values the player never sends; they keep
    // the 64-bit products below from overflowing.
    const int64_t p = std::clamp(v->pan, -127, PAN_SURROUND);
    const int64_t vol = std::clamp(v->volume, 0, 0xFFFF);
    if (vol != 0) {
        const int64_t np = std::clamp(new_pan, -PAN_SURROUND, PAN_SURROUND);
        const int64_t nv = std::clamp(new_volume, 0, 0xFFFF);
        // What remains is the part of the last frame the new gain no longer
        // produces: all of it for silence, nothing for an unchanged gain.
        const int64_t den_left = (128 - p) * vol, den_right = (128 + p) * vol;
        if (den_left != 0)
            v->residual_left =
                wrap32(v->residual_left - int64_t(v->residual_left) * ((128 - np) * nv) / den_left);
        if (den_right != 0)
            v->residual_right = wrap32(v->residual_right -
                                       int64_t(v->residual_right) * ((128 + np) * nv) / den_right);
    }
    if (buffer_position >= 0) {
        mix_ramp_residual(m, voice, buffer_position, frames);
        return;
    }
    wrap_add(m.pending_left, v->residual_left);
    wrap_add(m.pending_right, v->residual_right);
    v->residual_left = v->residual_right = 0;
}

namespace {

// One side of a residual ramp frame: R - R/count, R - 2R/count, ... until it
// would cross zero.
void ramp_side(int32_t &rest, int32_t delta, int32_t &entry) {
    if ((delta > 0 && rest > delta) || (delta <= 0 && rest < delta)) {
        rest -= delta;
        wrap_add(entry, rest);
    } else {
        rest = 0;
    }
}

} // namespace

void mix_ramp_residual(mixer_state &m, int voice, int buffer_position, int frames) {
    int32_t left, right;
    if (voice == -1) {
        left = m.pending_left;
        right = m.pending_right;
    } else {
        virtual_voice *v = voice_at(m, voice);
        if (!v) return;
        left = v->residual_left;
        right = v->residual_right;
        v->residual_left = v->residual_right = 0;
    }
    if (left == 0 && right == 0) return;
    if (buffer_position < 0) {
        buffer_position = 0;
        frames = 16;
    } else if (frames <= 0) {
        return;
    }
    if (!m.mix_buffer) return;
    const bool stereo = stereo_output(m);
    const int channels = stereo ? 2 : 1;
    // Writes stay inside the tick being rendered.
    const int tick_entries = std::min(m.tick_frames * channels, m.buffer_capacity);
    const int room = std::max(tick_entries - buffer_position, 0) / channels;
    const int count = std::min(frames, room);
    const int32_t dl = left / frames, dr = right / frames;
    int32_t *b = m.mix_buffer + std::min(buffer_position, tick_entries);
    for (int i = 0; i < count && (left != 0 || right != 0); ++i, b += channels) {
        if (stereo) {
            ramp_side(left, dl, b[0]);
            ramp_side(right, dr, b[1]);
        } else {
            ramp_side(right, dr, b[0]);
        }
    }
}
