// SPDX-License-Identifier: MIT
// Sample kinds only a few formats store: X-Tracker's tree-coded samples,
// Digitrakker's bit-packed delta samples (8- and 16-bit), and the AM
// synthesizer instruments of a Startrekker / Audio Sculpture companion file,
// built as short looping waveforms with envelopes. The decoders write plain
// signed PCM into the caller's buffer, which the loader then hands to
// load_sample with LOAD_FROM_BUFFER. Both bit codes take bits from each byte
// least significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/model.h"
#include "loading/data_handle.h"

// ---- Tree code (X-Tracker packing type 1) ----

// Every output byte costs at least its sign bit, so a stored block of n
// bytes can never describe more than 8 * n bytes: a loader caps the sample
// length at this before allocating.
constexpr size_t tree_sample_max_bytes(size_t stored) {
    return stored * 8;
}

// Fills `output_length` bytes of 8-bit PCM from the code in input..input_end
// (bits past the end read as 0; once they are used up every further byte
// repeats the last step's value). Returns the input bytes consumed.
size_t decode_tree_sample(uint8_t *output, size_t output_length, const uint8_t *input,
                          const uint8_t *input_end);

// ---- Bit-packed delta code (Digitrakker packing types 1 and 2) ----

// The shortest frame takes 5 bits (8-bit samples) or 13 bits (16-bit: a plain
// low byte and a coded high byte): the most frames `stored` bytes can code.
constexpr size_t packed_sample_max_frames(size_t stored, bool sixteen_bit) {
    return stored * 8 / (sixteen_bit ? 13 : 5);
}

// Decode `count` frames of 8-bit PCM (or 16-bit little-endian PCM, 2 * count
// bytes) into `output`. Frames after the stored bits run out stay 0. Return
// 0, or -1 when the input holds fewer than 4 bytes (output untouched).
int decode_packed_sample_8(const uint8_t *input, size_t input_length, uint8_t *output,
                           size_t count);
int decode_packed_sample_16(const uint8_t *input, size_t input_length, uint8_t *output,
                            size_t count);

// ---- Startrekker AM instruments ----

// Record i of the companion file (120 bytes at 144 + 120 * i, big-endian
// words) after its "AM" letters, in file order; `unused` is the word at 166.
struct am_record {
    int16_t start_amplitude;
    int16_t attack1_level, attack1_speed;
    int16_t attack2_level, attack2_speed;
    int16_t sustain_level, decay_speed, sustain_time, unused;
    int16_t release_speed;
    int16_t waveform; // 0 sine, 1 ramp, 2 square, 3 noise
    int16_t pitch_fall, vibrato_depth, vibrato_rate, octave;
};

constexpr int AM_RECORD_OFFSET = 144;
constexpr int AM_RECORD_SIZE = 120;
constexpr int AM_WAVE_LENGTH = 32;    // sine, ramp and square: one period
constexpr int AM_NOISE_LENGTH = 1024; // noise: looped whole

// Reads record i of the companion file: true when it is there, begins "AM"
// and names a waveform 0..3. The handle's position is left undefined.
bool read_am_record(data_handle *companion, int i, am_record &out);

// True when record i of the companion file is an AM instrument.
bool is_am_instrument(data_handle *companion, int i);

// Builds instrument i and sample i of the module from AM record i: the
// waveform as a looping 8-bit sample, one sub-instrument (playing sample i,
// volume 64, transposed down by the octave, with the record's vibrato), the
// six-point volume envelope and, for a pitch fall, a two-point pitch
// envelope. Instrument and sample arrays must exist; an instrument that has
// no sub-instrument yet gets one. 0, or -1 when the record is not an AM
// instrument or an allocation fails.
int build_am_instrument(loaded_module &m, data_handle *companion, int i);

// The parts of the build, for callers and tests that already hold a record.
int build_am_instrument(loaded_module &m, const am_record &r, int i);
// The volume envelope of the record (6 points; x never decreases and stays
// within 0..32767 whatever the words say).
void am_volume_envelope(const am_record &r, envelope &env);
// The record's waveform bytes (AM_WAVE_LENGTH, or AM_NOISE_LENGTH for noise,
// written to `out`, which holds AM_NOISE_LENGTH); returns the length, or 0
// for a waveform above 3.
int am_waveform(int waveform, int8_t *out);
