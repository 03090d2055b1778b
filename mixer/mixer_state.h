// SPDX-License-Identifier: MIT
// Voices and mixer state: the records the software mixer (mix_*) keeps in
// the context, and the voices the player's voice layer assigns to channels.
#pragma once

#include <cstdint>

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
    // The duplicate action a later note's duplicate check gave the voice, taken
    // besides `action`; -1 none. Written by the player.
    int duplicate_action;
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
    // Written by the player when it binds a sample: the loop as it is played
    // (`loop` is 0 when the sample has none or its points lie outside it),
    // and whether the voice plays to the sample end once, ignoring the loop.
    int loop;
    int loop_start;
    int loop_end;
    int one_shot;
    // Set by the mixer during a tick, read and cleared by the player after it.
    int ended; // voice_end
    // The part of the exact step below the 16.16 step, carried from tick to
    // tick in 1/period units of the step (see step_of).
    int64_t step_carry;
    // The quotient and remainder of the step for the period (and pitch
    // base) they were last worked out for: most ticks keep the period, and
    // the 64-bit division is the costliest part of a skipped tick.
    int step_period;
    int64_t step_base, step_whole, step_rest;
    // The last pitch the player turned into `period` (bend_memo_set is 0
    // until there is one), so that an unchanged pitch costs no power of two.
    int bend_memo_set;
    int bend_memo_bend;
    int bend_memo_note;
    int bend_memo_period;
};

// What happened to a voice in the tick just rendered.
enum voice_end : int {
    VOICE_PLAYING = 0,
    VOICE_SAMPLE_ENDED = 1, // reached the end of a sample it does not loop
    VOICE_DROPPED = 2,      // had no pitch: silenced, to be freed
};

// The filter settings the player sends a voice (mix_set_filter_param).
enum filter_param : int {
    FILTER_CUTOFF = 2,
    FILTER_RESONANCE = 3,
    FILTER_A0 = 0xB0, // the resonant filter's coefficients
    FILTER_B0 = 0xB1,
    FILTER_B1 = 0xB2,
};

// The rules the player gives a voice when it binds a sample to it.
struct voice_rules {
    bool loop; // the sample loops and its loop lies inside it
    int loop_start;
    int loop_end;
    bool one_shot;
    bool filter; // the module filters voices (the mixer's DSP setting decides too)
};

// One tick to render: its length in frames and the song time (ms) it covers.
struct mix_tick {
    int frames;
    double start_time;
    double end_time;
};

struct channel_map_entry {
    int voice; // -1 none
    // Set by the player for a background channel without a voice whose tick
    // would change nothing; cleared by the voice layer when a voice comes.
    int parked;
};

struct synth_ops;
struct qel_sample;

// The sample with index `s` of the player's samples (module samples, then
// sound-effect samples), or null: the mixer's only view of the module.
using sample_lookup = const qel_sample *(*)(const void *owner, int s);

struct mixer_state {
    int rate;
    int format;
    int amplify;
    int separation;
    int interpolation;
    int dsp;
    int16_t *out_buffer; // 16-bit, 8-bit or float entries by `format`
    int32_t *mix_buffer;
    int tick_frames;
    int pending_left;
    int pending_right;
    // Step numerator: c4_rate x 6848 / rate in 16.16 fixed point (see mix_open).
    int64_t pitch_base;
    int buffer_capacity; // entries in out_buffer and mix_buffer; 0 when closed
    // Set while seeking: a tick moves the voices on (positions, loops,
    // sample ends) but writes no audio.
    bool skip_audio;
    // Voices whose `ended` the tick just rendered set (0: the player has
    // nothing to look at after the tick).
    int ended_voices;
    // The voices, allocated and assigned to channels by the player's voice layer.
    virtual_voice *voices;
    int voice_count;
    // Bit v % 64 of word v / 64 is set while voice v has a channel; kept by
    // the voice layer, which renders only those voices.
    uint64_t assigned[MAX_VOICES / 64];
    // The samples, looked up through the player's routine.
    sample_lookup find_sample;
    const void *sample_owner;
    // The synthesizer the player chose for the module, and its state.
    const synth_ops *synth;
    void *synth_state;
};
