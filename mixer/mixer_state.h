// SPDX-License-Identifier: MIT
// Voices and mixer state: the records the voice layer (vchan_*) and the
// software mixer (mix_*) keep in the context.
#pragma once

#include <cstdint>

constexpr int MIX_BUFFER_SAMPLES = 24585;
// The longest tick: 49170 Hz, time factor 40 (MED, one line per beat) and
// tempo 20 give 24585 frames, so the buffers hold two entries per frame.
constexpr int MIX_MAX_TICK_FRAMES = 24585;
constexpr int MIX_BUFFER_ENTRIES = 2 * MIX_MAX_TICK_FRAMES;
constexpr int MAX_VOICES = 128;
constexpr int PAN_SURROUND = 0x8000;

// mix_flags of a voice
constexpr int VOICE_16BIT = 0x1;
constexpr int VOICE_STEREO = 0x2;
constexpr int VOICE_FILTER = 0x4;
constexpr int VOICE_SYNTH = 0x20;

struct virtual_voice {
    int channel; // -1 = free
    int root;    // track channel that started the voice
    int note;
    int pan;    // -128..127 or PAN_SURROUND
    int volume; // 0..1024
    int period;
    int position;
    int fraction; // 16 bits
    int mix_flags;
    int instrument;
    int sample;
    int end;
    int action;
    int residual_right;
    int residual_left;
    void *data;
    int filter_left_1;
    int filter_left_2;
    int filter_right_1;
    int filter_right_2;
    int filter_a0;
    int filter_b0;
    int filter_b1;
    int filter_cutoff;
    int filter_resonance;
    int ramp_in;
    int looped;
};

struct channel_map_entry {
    int voice; // -1 none
};

struct mixer_state {
    int rate;
    int format;
    int amplify;
    int separation;
    int interpolation;
    int dsp;
    int16_t *out_buffer;
    int32_t *mix_buffer;
    int max_voices;
    int tick_frames;
    int pending_left;
    int pending_right;
    int pitch_base;
    int buffer_capacity; // entries in out_buffer and mix_buffer; 0 when closed
};
