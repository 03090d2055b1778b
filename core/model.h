// SPDX-License-Identifier: MIT
// The module model shared by loaders, player, scanner and information calls.
// The records callers see are defined once, in the public header; inside the
// library they go by their plain names. loaded_module wraps the record with
// per-file information, the quirk word and the format extras.
#pragma once

#include <cstdint>

#include "qel.h"

using note_event = qel_note_event;
using pattern = qel_pattern;
using track = qel_track;
using envelope = qel_envelope;
using envelope_point = qel_envelope_point;
using key_map_entry = qel_key_map_entry;
using sub_instrument = qel_sub_instrument;
using instrument = qel_instrument;
using sample = qel_sample;
using channel_setup = qel_channel_setup;
using sequence = qel_sequence;
using module_record = qel_module_record;
using test_info = qel_test_info;
using module_info_record = qel_module_info_record;
using frame_info_record = qel_frame_info_record;
using channel_info_record = qel_channel_info_record;

static_assert(sizeof(note_event) == 8, "note_event is 8 bytes");
static_assert(sizeof(channel_info_record) == 24, "channel_info_record is 24 bytes");
static_assert(sizeof(sub_instrument) == 17 * sizeof(int), "sub_instrument is seventeen ints");

// Result codes (calls return them negated)
constexpr int ERR_END = QEL_ERR_END;
constexpr int ERR_INTERNAL = QEL_ERR_INTERNAL;
constexpr int ERR_FORMAT = QEL_ERR_FORMAT;
constexpr int ERR_LOAD = QEL_ERR_LOAD;
constexpr int ERR_DEPACK = QEL_ERR_DEPACK;
constexpr int ERR_SYSTEM = QEL_ERR_SYSTEM;
constexpr int ERR_INVALID = QEL_ERR_INVALID;
constexpr int ERR_STATE = QEL_ERR_STATE;
constexpr int ERR_EXTERNAL = QEL_ERR_EXTERNAL;

constexpr int STATE_UNLOADED = QEL_STATE_UNLOADED;
constexpr int STATE_LOADED = QEL_STATE_LOADED;
constexpr int STATE_PLAYING = QEL_STATE_PLAYING;

constexpr int PARAM_AMPLIFY = QEL_PARAM_AMPLIFY;
constexpr int PARAM_SEPARATION = QEL_PARAM_SEPARATION;
constexpr int PARAM_INTERPOLATION = QEL_PARAM_INTERPOLATION;
constexpr int PARAM_DSP = QEL_PARAM_DSP;
constexpr int PARAM_PLAYER_FLAGS = QEL_PARAM_PLAYER_FLAGS;
constexpr int PARAM_MODULE_FLAGS = QEL_PARAM_MODULE_FLAGS;
constexpr int PARAM_SAMPLE_CONTROL = QEL_PARAM_SAMPLE_CONTROL;
constexpr int PARAM_VOLUME = QEL_PARAM_VOLUME;
constexpr int PARAM_STATE = QEL_PARAM_STATE;
constexpr int PARAM_SMIX_VOLUME = QEL_PARAM_SMIX_VOLUME;
constexpr int PARAM_DEFAULT_PAN = QEL_PARAM_DEFAULT_PAN;
constexpr int PARAM_NO_EXTERNAL = QEL_PARAM_NO_EXTERNAL;

constexpr int INTERP_NEAREST = QEL_INTERP_NEAREST;
constexpr int INTERP_LINEAR = QEL_INTERP_LINEAR;
constexpr int INTERP_SPLINE = QEL_INTERP_SPLINE;
constexpr int DSP_LOWPASS = QEL_DSP_LOWPASS;

constexpr int PF_VBLANK = QEL_PF_VBLANK;
constexpr int PF_OFFSET_RULE = QEL_PF_OFFSET_RULE;
constexpr int PF_HALF_LOOP_START = QEL_PF_HALF_LOOP_START;

constexpr int FORMAT_8BIT = QEL_FORMAT_8BIT;
constexpr int FORMAT_UNSIGNED = QEL_FORMAT_UNSIGNED;
constexpr int FORMAT_MONO = QEL_FORMAT_MONO;
constexpr int FORMAT_FLOAT = QEL_FORMAT_FLOAT;
// Bytes of one output entry (one channel of one frame) in a format.
constexpr int output_entry_bytes(int format) {
    return (format & FORMAT_FLOAT) ? 4 : (format & FORMAT_8BIT) ? 1 : 2;
}

constexpr int NOTE_KEY_OFF = QEL_NOTE_KEY_OFF;
constexpr int NOTE_CUT = QEL_NOTE_CUT;
constexpr int NOTE_FADE = QEL_NOTE_FADE;

constexpr int SAMPLE_16BIT = QEL_SAMPLE_16BIT;
constexpr int SAMPLE_LOOP = QEL_SAMPLE_LOOP;
constexpr int SAMPLE_BIDI_LOOP = QEL_SAMPLE_BIDI_LOOP;
constexpr int SAMPLE_LOOP_REVERSE = QEL_SAMPLE_LOOP_REVERSE;
constexpr int SAMPLE_LOOP_FULL = QEL_SAMPLE_LOOP_FULL;
constexpr int SAMPLE_SYNTH = QEL_SAMPLE_SYNTH;

constexpr int ENV_ON = QEL_ENV_ON;
constexpr int ENV_SUSTAIN = QEL_ENV_SUSTAIN;
constexpr int ENV_LOOP = QEL_ENV_LOOP;
constexpr int ENV_FILTER = QEL_ENV_FILTER;
constexpr int ENV_SUSTAIN_LOOP = QEL_ENV_SUSTAIN_LOOP;
constexpr int ENV_CARRY = QEL_ENV_CARRY;

constexpr int CHANNEL_SYNTH = QEL_CHANNEL_SYNTH;
constexpr int CHANNEL_MUTED = QEL_CHANNEL_MUTED;
constexpr int CHANNEL_SPLIT = QEL_CHANNEL_SPLIT;
constexpr int CHANNEL_SURROUND = QEL_CHANNEL_SURROUND;

constexpr int NNA_CUT = 0, NNA_CONTINUE = 1, NNA_OFF = 2, NNA_FADE = 3;
constexpr int DCT_OFF = 0, DCT_NOTE = 1, DCT_SAMPLE = 2, DCT_INSTRUMENT = 3;

// Model limits
constexpr int MAX_CHANNELS = QEL_MAX_CHANNELS;
constexpr int MAX_ORDERS = QEL_MAX_ORDERS;
constexpr int MAX_PATTERNS = QEL_MAX_PATTERNS;
constexpr int MAX_INSTRUMENTS = QEL_MAX_INSTRUMENTS;
constexpr int MAX_SAMPLES = QEL_MAX_SAMPLES;
constexpr int MAX_ROWS = QEL_MAX_ROWS;
constexpr int MAX_ENVELOPE_POINTS = QEL_MAX_ENVELOPE_POINTS;
constexpr int MAX_KEYS = QEL_MAX_KEYS;
constexpr int MAX_SEQUENCES = QEL_MAX_SEQUENCES;

// Quirk bits: how the tracker that wrote a module behaves.
using quirk_flags = uint32_t;
constexpr quirk_flags QF_S3M_PATTERN_LOOP = 0x00000001;
constexpr quirk_flags QF_FADE_AT_ENVELOPE_END = 0x00000002;
constexpr quirk_flags QF_PROTRACKER_RULES = 0x00000004;
constexpr quirk_flags QF_ST3_RULES = 0x00000010;
constexpr quirk_flags QF_FINE_SLIDE_PARAMS = 0x00000020;
constexpr quirk_flags QF_VOLSLIDE_EVERY_TICK = 0x00000040;
constexpr quirk_flags QF_PITCHSLIDE_EVERY_TICK = 0x00000080;
constexpr quirk_flags QF_RESET_FX_AT_PATTERN = 0x00000100;
constexpr quirk_flags QF_VOLSLIDE_DOWN_FIRST = 0x00000200;
constexpr quirk_flags QF_SHARED_PORTA_MEMORY = 0x00000400;
constexpr quirk_flags QF_NO_FINE_IN_VOLCOL = 0x00000800;
constexpr quirk_flags QF_LINEAR_PERIODS = 0x00001000;
constexpr quirk_flags QF_AMIGA_PERIOD_LIMITS = 0x00002000;
constexpr quirk_flags QF_INSTRUMENT_VOLUME = 0x00004000;
constexpr quirk_flags QF_VIRTUAL_CHANNELS = 0x00008000;
constexpr quirk_flags QF_FILTER = 0x00010000;
constexpr quirk_flags QF_IGNORE_STRAY_PORTA = 0x00020000;
constexpr quirk_flags QF_KEYOFF_RULES_ALT = 0x00040000;
constexpr quirk_flags QF_VIBRATO_HALF = 0x00080000;
constexpr quirk_flags QF_VIBRATO_EVERY_TICK = 0x00100000;
constexpr quirk_flags QF_VIBRATO_INVERTED = 0x00200000;
constexpr quirk_flags QF_PORTA_RESETS_ENVELOPE = 0x00400000;
constexpr quirk_flags QF_IT_OLD_EFFECTS = 0x00800000;
constexpr quirk_flags QF_S3M_RETRIG = 0x01000000;
constexpr quirk_flags QF_DELAY_RETRIGGERS = 0x02000000;
constexpr quirk_flags QF_FT2_RULES = 0x04000000;
constexpr quirk_flags QF_ORDER_MARKERS = 0x08000000;
// Notes take the Protracker period table's periods (Amiga trackers).
constexpr quirk_flags QF_PROTRACKER_PERIODS = 0x10000000;
// Amiga-frequency notes take FastTracker II's period table (XM).
constexpr quirk_flags QF_FT2_PERIODS = 0x20000000;
constexpr quirk_flags QF_RESET_AT_SAMPLE_END = 0x40000000;

// Event-reading rule sets: how the player reads a row's notes and
// instruments (loaded_module::read_event_style).
enum read_event_rules : int {
    READ_EVENT_PROTRACKER = 0,
    READ_EVENT_FT2 = 1,
    READ_EVENT_ST3 = 2,
    READ_EVENT_IT = 3,
    READ_EVENT_MED = 4,
};

// Tags of the format extras record (its first 32-bit word)
constexpr uint32_t MED_EXTRAS_TAG = 0x07F20CA5;
constexpr uint32_t HMN_EXTRAS_TAG = 0x041BC81A;

// Per-order settings written by the sequence scan
struct order_info_record {
    int speed;
    int tempo;
    int global_volume;
    int start_time; // ms from the sequence's start
    int start_row;
    int alternating_speed;
};

// The synthesizer a module's synthesized instruments need; the player maps
// it to its synthesizer table.
enum synth_kind : int {
    SYNTH_NONE = 0,
    SYNTH_OPL2 = 1, // FM instruments on the OPL2 chip (Scream Tracker 3 AdLib)
};

struct loaded_module {
    module_record mod;
    char *dir_name;
    char *base_name;
    const char *file_name;
    char *comment;
    uint8_t md5[16];
    int file_size;
    double reference_rate;
    double time_factor;
    int c4_rate;
    int volume_base;
    int global_volume_base;
    int global_volume_scale;
    int *volume_table;
    quirk_flags quirks;
    int read_event_style;
    int sample_control;
    int default_pan;
    order_info_record order_info[MAX_ORDERS];
    int num_sequences;
    sequence sequences[MAX_SEQUENCES];
    const char *instrument_path; // the context's, for this load
    void *extras;
    int synth_kind;
    uint8_t **scan_counts;
    bool scan_cut; // the last scan ran out of its budget: durations end where it stopped
};

// The caller's settings that shape a load. The context keeps them; each load
// starts from a copy in the module.
struct load_settings {
    int default_pan;       // width of the default channel pans in percent (0..100)
    int sample_control;    // bit 0: samples are not loaded
    char *instrument_path; // owned by the context; null for none
    int no_programs;       // 1: external programs (unmo3, unrar) are never started
};
constexpr load_settings DEFAULT_LOAD_SETTINGS = {100, 0, nullptr, 0};

// Resets the module to the defaults every loader starts from, with the
// caller's settings. A width outside 0..100 means full width.
void module_init(loaded_module &m, const load_settings &settings = DEFAULT_LOAD_SETTINGS);
// Post-load normalisation (clamps, volumes, envelopes, known-module flags).
// `initial_flags` are the caller's player flags; returns the flags in force.
int module_normalise(loaded_module &m, int initial_flags);
// Order check and scan-count allocation: 0, -ERR_LOAD or -ERR_SYSTEM.
int module_check_orders(loaded_module &m);
// Frees everything the module owns, in the model's release order, and leaves
// every pointer null and every count 0.
void module_free(loaded_module &m);
