// SPDX-License-Identifier: MIT
// The sample loader: reads one sample in any stored encoding, converts it to
// signed native-order PCM, unrolls a bidirectional loop and adds the guard
// frames the interpolating mixer reads past the ends. A sample longer than
// the data really left in the handle is cut to that data, so a damaged length
// field never turns into a huge zero-filled allocation.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "loading/loader_helpers.h"

namespace {

constexpr int MAX_SAMPLE_FRAMES = 0x10000000;
constexpr int GUARD_FRAMES = 4;
constexpr int LEAD_BYTES = 4; // zeroed area before frame 0
constexpr int ADPCM_TABLE_BYTES = 16;
constexpr int64_t STAGE_CHUNK = 1 << 20;

// Archimedes VIDC logarithmic encoding: magnitude by (byte / 2), sign by bit 0.
constexpr uint8_t vidc_table[128] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,  0,  0,  0,
    0,  0,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,   1,   2,   2,   2,   2,   2,  2,  2,  2,
    3,  3,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,  5,   5,   6,   6,   6,   6,   7,  7,  7,  8,
    8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,  15,  15,  16,  17,  18,  19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 33, 34, 36, 38,  40,  42,  44,  46,  48,  50, 52, 54, 56,
    58, 60, 62, 65, 68, 72, 77, 80, 84, 91, 95, 98, 103, 109, 114, 120, 126, 127,
};

// What the sample occupies, stored and in memory.
struct sample_size {
    int frame_bytes;
    int64_t bytes;  // PCM bytes of `length` frames
    int64_t stored; // bytes the stored data takes in the handle
    int64_t unroll; // frames added by a bidirectional loop
};

sample_size size_of(const sample &s, int flags) {
    sample_size z{};
    z.frame_bytes = (s.flags & SAMPLE_16BIT) ? 2 : 1;
    z.bytes = static_cast<int64_t>(s.length) * z.frame_bytes;
    z.stored = (flags & LOAD_ADPCM4) ? ADPCM_TABLE_BYTES + (z.bytes + 1) / 2 : z.bytes;
    if ((s.flags & SAMPLE_BIDI_LOOP) && (s.flags & SAMPLE_LOOP))
        z.unroll = std::max<int64_t>(0, int64_t{2} * s.loop_end - s.loop_start - s.length);
    return z;
}

void build_synth(sample &s, int flags, const uint8_t *buffer, uint8_t *block) {
    uint8_t regs[11];
    memcpy(regs, buffer, sizeof regs);
    if (flags & LOAD_SYNTH_SWAP) {
        // The caller's buffer stays as it is; the reordered copy is stored.
        std::swap(regs[0], regs[1]);
        std::swap(regs[2], regs[3]);
        std::swap(regs[4], regs[5]);
        std::swap(regs[6], regs[7]);
        std::swap(regs[8], regs[10]);
    }
    memcpy(block + LEAD_BYTES, regs, sizeof regs);
    s.data = block + LEAD_BYTES;
    s.flags |= SAMPLE_SYNTH;
    s.length = 11;
}

void sanitise_loop(sample &s) {
    if (s.loop_start < 0) s.loop_start = 0;
    if (s.loop_end > s.length) s.loop_end = s.length;
    if (s.loop_start >= s.length || s.loop_start >= s.loop_end) {
        s.flags &= ~(SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
        s.loop_start = s.loop_end = 0;
    }
    if (!(s.flags & SAMPLE_LOOP)) s.flags &= ~(SAMPLE_BIDI_LOOP | SAMPLE_LOOP_FULL);
}

// Moves past the stored data of a sample that is not kept; a seek the
// handle refuses (past the end of a block) ends at the end of the data.
void skip_stored(data_handle *h, int64_t stored) {
    int64_t step = std::min<int64_t>(stored, LONG_MAX);
    if (handle_seek(h, static_cast<long>(step), SEEK_CUR) < 0 && handle_size(h) >= 0)
        handle_seek(h, 0, SEEK_END);
}

// Bytes the handle still holds from its position, or -1 when unknown.
int64_t bytes_left(data_handle *h) {
    int size = handle_size(h);
    if (size < 0) return -1;
    int64_t here = handle_tell(h);
    if (here < 0) return 0;
    return std::max<int64_t>(0, size - here);
}

// A handle of unknown size that is not an unbounded memory block (whose
// caller vouches for it) is read in chunks first, so the allocation grows
// only with data that really arrived.
bool stage_unknown(data_handle *h, int64_t stored, std::vector<uint8_t> &staged) {
    if (h->kind == HANDLE_MEMORY || handle_size(h) >= 0) return false;
    while (static_cast<int64_t>(staged.size()) < stored) {
        int64_t chunk = std::min(STAGE_CHUNK, stored - static_cast<int64_t>(staged.size()));
        size_t at = staged.size();
        staged.resize(at + chunk);
        size_t got = handle_read(staged.data() + at, 1, chunk, h);
        staged.resize(at + got);
        if (static_cast<int64_t>(got) < chunk) break;
    }
    return true;
}

// Cuts the sample to the frames whose bytes are there. False when the cut
// would break data that cannot be decoded partially (ADPCM).
bool fit_to_data(sample &s, int flags, int64_t available) {
    sample_size z = size_of(s, flags);
    if (available < 0 || z.stored <= available) return true;
    if (flags & LOAD_ADPCM4) return false;
    s.length = static_cast<int>(available / z.frame_bytes);
    return true;
}

void decode_adpcm4(uint8_t *data, int64_t bytes, const int8_t table[16]) {
    int64_t half = (bytes + 1) / 2;
    uint8_t sum = 0;
    int64_t out = 0;
    for (int64_t i = 0; i < half; i++) {
        uint8_t packed = data[half + i]; // read before the output reaches it
        sum = static_cast<uint8_t>(sum + table[packed & 0x0F]);
        data[out++] = sum;
        if (out == bytes) break;
        sum = static_cast<uint8_t>(sum + table[packed >> 4]);
        data[out++] = sum;
    }
}

// Fills the PCM area from the caller's buffer, staged bytes, or the handle.
int fill(data_handle *h, int flags, const uint8_t *source, uint8_t *data, int64_t bytes) {
    if (flags & LOAD_ADPCM4) {
        int8_t table[ADPCM_TABLE_BYTES];
        int64_t half = (bytes + 1) / 2;
        if (source) {
            memcpy(table, source, sizeof table);
            memcpy(data + half, source + sizeof table, half);
        } else if (handle_read(table, 1, sizeof table, h) != sizeof table ||
                   handle_read(data + half, 1, half, h) != static_cast<size_t>(half)) {
            return -1;
        }
        decode_adpcm4(data, bytes, table);
    } else if (source) {
        memcpy(data, source, bytes);
    } else {
        // A short read leaves zeros
        const size_t got = handle_read(data, 1, bytes, h);
        if (static_cast<int64_t>(got) < bytes) memset(data + got, 0, bytes - got);
    }
    return 0;
}

// Running sums of deltas, wrapping at the sample width. With SSE2 sixteen
// bytes (eight frames) are summed at once: each lane adds the lanes below
// it in four shifted additions, then the total carried from the previous
// group; modular addition makes the result the same as one by one. The
// carry grows by the group's own total, spread to every lane from the
// group's sums, so the only step one group waits for from the one before
// is a single addition (not a store and a reload of the last byte).
void integrate8(uint8_t *data, int64_t count) {
    uint8_t sum = 0;
    int64_t i = 0;
#ifdef __SSE2__
    __m128i carry = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(data + i), _mm_add_epi8(v, carry));
        // byte 15 to every lane
        __m128i total = _mm_unpackhi_epi8(v, v);
        total = _mm_shuffle_epi32(_mm_unpackhi_epi16(total, total), 0xFF);
        carry = _mm_add_epi8(carry, total);
    }
    if (i > 0) sum = data[i - 1];
#endif
    for (; i < count; i++) data[i] = sum = static_cast<uint8_t>(sum + data[i]);
}

// The same for native-order 16-bit frames.
void integrate16(uint8_t *data, int64_t frames) {
    uint16_t sum = 0;
    int64_t i = 0;
#ifdef __SSE2__
    __m128i carry = _mm_setzero_si128();
    for (; i + 8 <= frames; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 2 * i));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(data + 2 * i), _mm_add_epi16(v, carry));
        // word 7 to every lane
        const __m128i total = _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
        carry = _mm_add_epi16(carry, total);
    }
    if (i > 0) memcpy(&sum, data + 2 * (i - 1), 2);
#endif
    for (; i < frames; i++) {
        uint16_t v;
        memcpy(&v, data + 2 * i, 2);
        sum = static_cast<uint16_t>(sum + v);
        memcpy(data + 2 * i, &sum, 2);
    }
}

void convert(uint8_t *data, const sample &s, const sample_size &z, int flags) {
    int64_t frames = s.length;
    if (flags & LOAD_7BIT)
        for (int64_t i = 0; i < frames; i++) data[i] = static_cast<uint8_t>(data[i] << 1);
    // Native order from the stored order, little-endian unless flagged; when
    // the two agree the bytes are already in place.
    const bool big = flags & LOAD_BIG_ENDIAN;
    if (z.frame_bytes == 2 && big != (std::endian::native == std::endian::big)) {
        for (int64_t i = 0; i < frames; i++) {
            uint8_t *b = data + 2 * i;
            uint16_t v = big ? static_cast<uint16_t>(b[0] << 8 | b[1])
                             : static_cast<uint16_t>(b[1] << 8 | b[0]);
            memcpy(b, &v, 2);
        }
    }
    if (flags & LOAD_DELTA) {
        if (z.frame_bytes == 2)
            integrate16(data, frames);
        else
            integrate8(data, frames);
    } else if (flags & LOAD_DELTA_8BIT) {
        integrate8(data, z.bytes);
    }
    if (flags & LOAD_UNSIGNED) {
        if (z.frame_bytes == 2) {
            for (int64_t i = 0; i < frames; i++) {
                uint16_t v;
                memcpy(&v, data + 2 * i, 2);
                v ^= 0x8000;
                memcpy(data + 2 * i, &v, 2);
            }
        } else {
            for (int64_t i = 0; i < frames; i++) data[i] ^= 0x80;
        }
    }
    if (flags & LOAD_VIDC) {
        for (int64_t i = 0; i < z.bytes; i++) {
            int v = vidc_table[data[i] >> 1];
            data[i] = static_cast<uint8_t>((data[i] & 1) ? -v : v);
        }
    }
}

void copy_frame(uint8_t *data, int64_t to, int64_t from, int frame_bytes) {
    memcpy(data + to * frame_bytes, data + from * frame_bytes, frame_bytes);
}

// The loop played backwards after its end, frame by frame in a copy of a
// known size (the loop's frames and the copy's do not overlap).
template <int FRAME_BYTES> void reverse_loop(uint8_t *data, const sample &s) {
    uint8_t *to = data + int64_t{s.loop_end} * FRAME_BYTES;
    const uint8_t *from = data + int64_t{s.loop_end} * FRAME_BYTES;
    for (int64_t i = 0; i < s.loop_end - s.loop_start; i++) {
        from -= FRAME_BYTES;
        memcpy(to, from, FRAME_BYTES);
        to += FRAME_BYTES;
    }
}

// Unrolls a bidirectional loop and writes the guard frames.
void finish(uint8_t *data, const sample &s, const sample_size &z) {
    bool bidi = s.flags & SAMPLE_BIDI_LOOP;
    if (bidi && z.frame_bytes == 2)
        reverse_loop<2>(data, s);
    else if (bidi)
        reverse_loop<1>(data, s);
    int64_t frames = s.length + z.unroll;
    for (int64_t i = 0; i < GUARD_FRAMES; i++)
        copy_frame(data, frames + i, frames - 1, z.frame_bytes);
    copy_frame(data, -1, 0, z.frame_bytes);
    if (!(s.flags & SAMPLE_LOOP)) return;
    // After the loop's end the interpolating mixer reads the loop's start.
    // Frames stored there are overwritten: they are never played, except
    // in a loop-full sample, whose first pass plays them, so they stay.
    int64_t at = s.loop_end + (bidi ? s.loop_end - s.loop_start : 0);
    if ((s.flags & SAMPLE_LOOP_FULL) && at < frames) return;
    // Frame by frame, so a loop shorter than the guard repeats itself.
    for (int64_t i = 0; i < GUARD_FRAMES; i++)
        copy_frame(data, at + i, s.loop_start + i, z.frame_bytes);
}

} // namespace

bool seek_sample_data(data_handle *h, long offset) {
    if (offset >= 0 && handle_seek(h, offset, SEEK_SET) == 0) return true;
    handle_seek(h, 0, SEEK_END);
    return false;
}

int load_sample(loaded_module *m, data_handle *h, int flags, sample &s, const void *buffer) {
    const uint8_t *source = static_cast<const uint8_t *>(buffer);
    if (flags & LOAD_SYNTH) {
        if (!source) return -1;
        uint8_t *block = static_cast<uint8_t *>(calloc(1, LEAD_BYTES + 11));
        if (!block) return -1;
        build_synth(s, flags, source, block);
        return 0;
    }
    if (s.length <= 0) return 0;
    bool from_buffer = flags & LOAD_FROM_BUFFER;
    if (from_buffer ? !source : !h) return -1;
    if (s.length > MAX_SAMPLE_FRAMES || (m && (m->sample_control & 1))) {
        if (!from_buffer) skip_stored(h, size_of(s, flags).stored);
        return 0;
    }
    std::vector<uint8_t> staged;
    if (!from_buffer) {
        bool was_staged = stage_unknown(h, size_of(s, flags).stored, staged);
        if (!fit_to_data(s, flags,
                         was_staged ? static_cast<int64_t>(staged.size()) : bytes_left(h)))
            return -1;
        if (was_staged) source = staged.data();
    }
    sanitise_loop(s);
    if (s.length <= 0) return 0; // nothing of it is stored
    sample_size z = size_of(s, flags);
    int64_t total = LEAD_BYTES + z.bytes + (z.unroll + GUARD_FRAMES) * z.frame_bytes;
    // Not zero-filled as a whole: fill() writes every PCM byte (zeros where
    // the data ends early) and finish() every frame after them, so only the
    // lead before frame 0 is cleared here; a recycled block would otherwise
    // be cleared in full only to be overwritten.
    uint8_t *block = static_cast<uint8_t *>(malloc(total));
    if (!block) return -1;
    memset(block, 0, LEAD_BYTES);
    uint8_t *data = block + LEAD_BYTES;
    if (fill(h, flags, source, data, z.bytes) < 0) {
        free(block);
        return -1;
    }
    convert(data, s, z, flags);
    if ((flags & LOAD_FULL_REPEAT) && (s.flags & SAMPLE_LOOP) && s.loop_start == 0 &&
        s.loop_end < s.length)
        s.flags |= SAMPLE_LOOP_FULL;
    finish(data, s, z);
    s.data = data;
    return 0;
}
