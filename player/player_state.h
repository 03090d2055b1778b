// SPDX-License-Identifier: MIT
// Playback state: the player record and the per-channel record that event
// reading, effects, per-tick processing, scanning and the voice layer work on.
#pragma once

#include <cstdint>

#include "core/model.h"
#include "mixer/mixer_state.h"

// row_effects bits: effects active in the current row
constexpr uint32_t ROW_VOLUME_SLIDE = 0x1;
constexpr uint32_t ROW_PAN_SLIDE = 0x2;
constexpr uint32_t ROW_TONE_PORTAMENTO = 0x4;
constexpr uint32_t ROW_PITCH_SLIDE = 0x8;
constexpr uint32_t ROW_VIBRATO = 0x10;
constexpr uint32_t ROW_TREMOLO = 0x20;
constexpr uint32_t ROW_FINE_VOLUME_SLIDE = 0x40;
constexpr uint32_t ROW_FINE_PITCH_SLIDE = 0x80;
constexpr uint32_t ROW_SAMPLE_OFFSET = 0x100;
constexpr uint32_t ROW_CHANNEL_VOLUME_SLIDE = 0x200;
constexpr uint32_t ROW_FINE_CHANNEL_VOLUME_SLIDE = 0x400;
constexpr uint32_t ROW_NEW_INSTRUMENT = 0x800;
constexpr uint32_t ROW_VOLUME_SET = 0x1000;
constexpr uint32_t ROW_SECOND_VOLUME_SLIDE = 0x2000;
constexpr uint32_t ROW_NOTE_SLIDE = 0x4000;
constexpr uint32_t ROW_FINE_NOTE_SLIDE = 0x8000;
constexpr uint32_t ROW_NEW_NOTE = 0x10000;
constexpr uint32_t ROW_RETRIGGER = 0x40000;
constexpr uint32_t ROW_PANBRELLO = 0x80000;
constexpr uint32_t ROW_GLOBAL_VOLUME_SLIDE = 0x100000;
constexpr uint32_t ROW_TEMPO_SLIDE = 0x200000;
constexpr uint32_t ROW_SECOND_FINE_VOLUME_SLIDE = 0x2000000;
constexpr uint32_t ROW_KEY_OFF_TICK = 0x4000000;
constexpr uint32_t ROW_TREMOR = 0x8000000;

// persistent_effects bits: effects lasting across rows, envelope pauses
constexpr uint32_t PERSIST_VOLUME_SLIDE = 0x1;
constexpr uint32_t PERSIST_TONE_PORTAMENTO = 0x4;
constexpr uint32_t PERSIST_PITCH_SLIDE = 0x8;
constexpr uint32_t PERSIST_VIBRATO = 0x10;
constexpr uint32_t VOLUME_ENVELOPE_PAUSED = 0x400000;
constexpr uint32_t PAN_ENVELOPE_PAUSED = 0x800000;
constexpr uint32_t PITCH_ENVELOPE_PAUSED = 0x1000000;

// note_state bits
constexpr uint32_t NOTE_FADING = 0x1;
constexpr uint32_t NOTE_RELEASED = 0x2;
constexpr uint32_t NOTE_ENDED = 0x4;
constexpr uint32_t NOTE_CUT_PENDING = 0x8;
constexpr uint32_t NOTE_ENVELOPE_DONE = 0x10;
constexpr uint32_t NOTE_SAMPLE_ENDED = 0x20;
constexpr uint32_t NOTE_TRIGGERED = 0x40;
constexpr uint32_t NOTE_RELEASE_NEXT_TICK = 0x80;
constexpr uint32_t NOTE_CUT_BY_EVENT = 0x100;
constexpr uint32_t NOTE_GLISSANDO = 0x200;

struct lfo {
    int waveform;
    int rate;
    int depth;
    int phase;
};

struct pattern_loop {
    int start_row;
    int remaining; // 0 = no loop running
};

struct sequence_end {
    int duration; // ms
    int end_order;
    int end_row;
    int end_visits;
};

// The last inputs and results of a channel's two pitch conversions of a
// tick (period to bend, bend to final period), reused while the inputs
// repeat, as they do on most ticks. All zero means nothing remembered.
struct pitch_memo {
    bool bend_valid, bend_linear, bend_ok;
    int bend_note, bend;
    uint64_t bend_period_bits, bend_factor_bits;
    bool final_valid, final_ok;
    int final_note, final_bend, final_period;
};

// The inputs of a channel's tick that events, other channels or the caller
// may change between ticks (channel_tick.cpp skips a tick only when they are
// those of the full ticks before it).
struct idle_stamp {
    int voice, instrument, sample, note, volume, channel_volume, pan;
    uint32_t note_state;
    double period;
    int global_volume, master_volume, effects_volume, percentage, mute, separation, format;
    // Per envelope (volume, pitch, pan): the position it holds, or -1 when
    // it only counts up on such a tick.
    int envelope_hold[3];
    bool operator==(const idle_stamp &) const = default;
};

struct channel_state {
    uint32_t row_effects;
    uint32_t persistent_effects;
    uint32_t note_state;
    int note;
    int key;
    double period;
    double period_factor;
    int finetune;
    int rate_bend; // the sample rate's remainder below finetune, 1/12800 semitone
    int instrument;
    int last_instrument;
    int sample;
    int channel_volume;
    int note_delay;
    int key_off_countdown;
    int fade_level;
    int fade_rate;
    int volume;
    int sample_global_volume;
    int random_volume;
    int random_pan;
    uint8_t split_group;
    uint8_t split_partner;
    int volume_envelope_tick;
    int pan_envelope_tick;
    int pitch_envelope_tick;
    int porta_key;
    lfo vibrato;
    int vibrato_memory;
    lfo tremolo;
    int tremolo_memory;
    lfo panbrello;
    int8_t arpeggio_steps[16];
    int arpeggio_length;
    int arpeggio_index;
    int arpeggio_memory;
    lfo instrument_vibrato;
    int instrument_vibrato_sweep;
    int sample_offset;
    int sample_offset_step;
    int sample_offset_memory;
    int retrigger_param;
    int retrigger_countdown;
    int retrigger_kind;
    uint8_t tremor_on;
    uint8_t tremor_off;
    uint8_t tremor_state;
    uint8_t tremor_memory;
    int volume_slide;
    int fine_volume_slide;
    int second_volume_slide;
    int shared_memory;
    int second_fine_volume_slide;
    int second_volume_slide_memory;
    int fine_volume_memory;
    int fine_volume_down_memory;
    int global_volume_slide;
    int fine_global_volume_slide;
    int global_volume_slide_memory;
    int channel_volume_slide;
    int fine_channel_volume_slide;
    int channel_volume_slide_memory;
    int pitch_slide;
    double fine_pitch_slide;
    int pitch_slide_memory;
    double porta_target;
    int porta_direction;
    int porta_speed;
    int porta_memory;
    int fine_slide_up_memory;
    int fine_slide_down_memory;
    int pan;
    int pan_slide;
    int fine_pan_slide;
    int pan_slide_memory;
    int surround;
    int invert_loop_speed;
    int invert_loop_accumulator;
    int invert_loop_position;
    int tempo_slide;
    int filter_cutoff;
    int filter_resonance;
    int filter_envelope_level;
    int note_slide;
    int fine_note_slide;
    int note_slide_interval;
    int note_slide_countdown;
    void *extras;
    note_event delayed_event;
    int delayed_instrument;
    int final_period;
    int final_bend;
    int final_position;
    int final_volume;
    int final_pan;
    pitch_memo pitch;
    // The cell read on the row's first tick was empty (no note, instrument,
    // volume or effect): that tick may then be idle like the later ones.
    bool empty_event;
    // Full ticks in a row that began idle with the same stamp.
    idle_stamp idle;
    int idle_streak;
    // The channel's last tick was skipped as idle: only an event read, a
    // stamp input or the caller can end the run (channel_tick.cpp).
    bool idle_skipped;
    // The last pitch step could not represent the pitch and silenced the voice.
    bool pitch_silenced;
    // A full tick began with only the volume moving (envelope or fade) and
    // the pitch sounding, with this stamp: while it holds, a skipped tick's
    // pitch and pan are what that tick sent (channel_tick.cpp).
    idle_stamp volume_only;
    bool volume_only_ready;
};

struct checkpoint_store;

// The uninterrupted play an exact seek can resume from (player/checkpoint.cpp).
struct seek_timeline {
    int64_t frames;  // frames of the sequence up to the end of the last tick
    int sequence;    // the sequence they are counted in
    bool exact;      // the state is that of a play from the sequence start
    bool entry_move; // the next position move is the start of the sequence itself
    bool moved;      // the tick being played performs a position move
    int loops_seen;  // loops_completed after the last tick
    checkpoint_store *store;
};

struct player_state {
    int order;
    int position;
    // An OctaMED section flow (core/med_extras.h): the song position playing
    // and a move waiting for the next order advance (-1: none).
    int flow_position;
    int flow_request;
    int row;
    int tick;
    int speed;
    int tempo;
    int initial_flags;
    int active_flags;
    double current_time;
    double tick_time;
    int loops_completed;
    int sequence_index;
    uint8_t order_sequence[MAX_ORDERS];
    int effects_volume;
    int master_volume;
    int global_volume;
    int break_pending;
    int jump_order;
    int pattern_delay;
    int break_row;
    int loop_channel;
    pattern_loop *pattern_loops;
    int pattern_rows;
    int end_visits_left;
    int row_delay;
    int row_delay_started;
    sequence_end sequence_ends[MAX_SEQUENCES];
    channel_state *channel_states;
    int channel_volume[MAX_CHANNELS];
    uint8_t channel_mute[MAX_CHANNELS];
    // voice manager block
    int track_channels;
    int channel_count;
    int voices_in_use;
    channel_map_entry *channel_map;
    // one entry per track channel (module + sound-effect channels), allocated
    // at start: sound-effect channels may lie beyond the 64 module channels
    note_event *injected_events;
    int buffer_used;
    int buffer_filled;
    void *buffer_data;
    int alternating_speed;
    uint64_t random_state; // per-context generator, fixed seed at start
    seek_timeline timeline;
};
