/* SPDX-License-Identifier: MIT */
/* libqel: loads tracker music modules and renders them to PCM.
 *
 * Plain C interface, usable from C99, C++ and any language with a C FFI.
 * Every type and constant carries the qel_/QEL_ prefix so that nothing in
 * this header collides with names of the program that includes it.
 * Calls return 0 or a non-negative value on success and a negated
 * QEL_ERR_* code on failure. A context must be used by one thread at a time;
 * different contexts are independent.
 */
#ifndef QEL_H
#define QEL_H

#include <stdint.h>
#include <stdio.h>

#if defined(QEL_STATIC)
#define QEL_EXPORT
#elif defined(_WIN32)
#define QEL_EXPORT __declspec(dllexport)
#else
#define QEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_VERSION "4.3.12"

/* Result codes; calls return the negated value. */
#define QEL_ERR_END 1      /* end of module reached */
#define QEL_ERR_INTERNAL 2 /* player or mixer could not start */
#define QEL_ERR_FORMAT 3   /* no loader recognises the data */
#define QEL_ERR_LOAD 4     /* a loader or a post-load check failed */
#define QEL_ERR_DEPACK 5   /* a depacker failed */
#define QEL_ERR_SYSTEM 6   /* operating-system or memory failure */
#define QEL_ERR_INVALID 7  /* argument out of range */
#define QEL_ERR_STATE 8    /* call not allowed in the current state */

/* Context states */
#define QEL_STATE_UNLOADED 0
#define QEL_STATE_LOADED 1
#define QEL_STATE_PLAYING 2

/* Player parameters (qel_set_player / qel_get_player) */
#define QEL_PARAM_AMPLIFY 0
#define QEL_PARAM_SEPARATION 1
#define QEL_PARAM_INTERPOLATION 2
#define QEL_PARAM_DSP 3
#define QEL_PARAM_PLAYER_FLAGS 4
#define QEL_PARAM_MODULE_FLAGS 5
#define QEL_PARAM_SAMPLE_CONTROL 6
#define QEL_PARAM_VOLUME 7
#define QEL_PARAM_STATE 8
#define QEL_PARAM_SMIX_VOLUME 9
#define QEL_PARAM_DEFAULT_PAN 10

#define QEL_INTERP_NEAREST 0
#define QEL_INTERP_LINEAR 1
#define QEL_INTERP_SPLINE 2

#define QEL_DSP_LOWPASS 0x1

/* Player flags */
#define QEL_PF_VBLANK 0x1
#define QEL_PF_OFFSET_RULE 0x2
#define QEL_PF_HALF_LOOP_START 0x4

/* Output format bits (qel_start_player) */
#define QEL_FORMAT_8BIT 0x1
#define QEL_FORMAT_UNSIGNED 0x2
#define QEL_FORMAT_MONO 0x4

/* Special note values of qel_note_event.note */
#define QEL_NOTE_KEY_OFF 129
#define QEL_NOTE_CUT 130
#define QEL_NOTE_FADE 131

/* Sample flags */
#define QEL_SAMPLE_16BIT 0x0001
#define QEL_SAMPLE_LOOP 0x0002
#define QEL_SAMPLE_BIDI_LOOP 0x0004
#define QEL_SAMPLE_LOOP_REVERSE 0x0008
#define QEL_SAMPLE_LOOP_FULL 0x0010
#define QEL_SAMPLE_SYNTH 0x8000

/* Envelope flags */
#define QEL_ENV_ON 0x01
#define QEL_ENV_SUSTAIN 0x02
#define QEL_ENV_LOOP 0x04
#define QEL_ENV_FILTER 0x08
#define QEL_ENV_SUSTAIN_LOOP 0x10
#define QEL_ENV_CARRY 0x20

/* Channel setup flags */
#define QEL_CHANNEL_SYNTH 0x01
#define QEL_CHANNEL_MUTED 0x02
#define QEL_CHANNEL_SPLIT 0x04
#define QEL_CHANNEL_SURROUND 0x10

/* Model limits */
#define QEL_MAX_CHANNELS 64
#define QEL_MAX_ORDERS 256
#define QEL_MAX_PATTERNS 256
#define QEL_MAX_INSTRUMENTS 255
#define QEL_MAX_SAMPLES 1024
#define QEL_MAX_ROWS 256
#define QEL_MAX_ENVELOPE_POINTS 32
#define QEL_MAX_KEYS 121
#define QEL_MAX_SEQUENCES 16

/* The longest tick in frames (49170 Hz, a MED module in BPM mode with one
 * line per beat, tempo 20). The output buffer of a tick holds this many
 * stereo frames, i.e. QEL_MIX_BUFFER_ENTRIES 16-bit entries, the capacity
 * that qel_frame_info_record.total_size reports. */
#define QEL_MIX_BUFFER_SAMPLES 24585
#define QEL_MIX_BUFFER_ENTRIES (2 * QEL_MIX_BUFFER_SAMPLES)

typedef struct qel_engine_context *qel_context;

/* One cell of a track: 8 bytes. */
typedef struct qel_note_event {
    uint8_t note;       /* 0 none, 1..121 key+1, QEL_NOTE_* */
    uint8_t instrument; /* 0 none, n = instrument n-1 */
    uint8_t volume;     /* 0 none, v = volume v-1 */
    uint8_t fx_type;
    uint8_t fx_param;
    uint8_t fx2_type;
    uint8_t fx2_param;
    uint8_t pending; /* set in an injected event waiting to be read */
} qel_note_event;

typedef struct qel_pattern {
    int rows;
    int track_index[]; /* one per channel */
} qel_pattern;

typedef struct qel_track {
    int rows;
    qel_note_event events[]; /* rows entries */
} qel_track;

typedef struct qel_envelope_point {
    int16_t x; /* tick position */
    int16_t y; /* value */
} qel_envelope_point;

typedef struct qel_envelope {
    int flags;
    int num_points;
    int scale;
    int sustain_start;
    int sustain_end;
    int loop_start;
    int loop_end;
    qel_envelope_point points[QEL_MAX_ENVELOPE_POINTS];
} qel_envelope;

typedef struct qel_key_map_entry {
    uint8_t sub; /* sub-instrument, 255 = the key plays nothing */
    int8_t transpose;
} qel_key_map_entry;

typedef struct qel_sub_instrument {
    int volume;
    int global_volume;
    int pan; /* 0..255, -1 none */
    int transpose;
    int finetune;
    int vibrato_wave;
    int vibrato_depth;
    int vibrato_rate;
    int vibrato_sweep;
    int random_variation;
    int sample;
    int new_note_action;
    int duplicate_check;
    int duplicate_action;
    int filter_cutoff;
    int filter_resonance;
    int rate_bend; /* the middle-C rate's remainder below finetune, 1/12800 semitone */
} qel_sub_instrument;

typedef struct qel_instrument {
    char name[32];
    int volume;
    int num_subs;
    int fadeout;
    qel_envelope volume_envelope;
    qel_envelope pan_envelope;
    qel_envelope pitch_envelope;
    qel_key_map_entry key_map[QEL_MAX_KEYS];
    qel_sub_instrument *subs;
    void *extra;
} qel_instrument;

typedef struct qel_sample {
    char name[32];
    int length;
    int loop_start;
    int loop_end; /* exclusive */
    int flags;
    void *data; /* frame 0; guard frames lie before and after */
} qel_sample;

typedef struct qel_channel_setup {
    int pan;    /* 0..255, 128 centre */
    int volume; /* 0..64 */
    int flags;
} qel_channel_setup;

typedef struct qel_sequence {
    int entry_order;
    int duration; /* milliseconds */
} qel_sequence;

typedef struct qel_module_record {
    char name[64];
    char type[64];
    int num_patterns;
    int num_tracks;
    int num_channels;
    int num_instruments;
    int num_samples;
    int initial_speed;
    int initial_bpm;
    int length;
    int restart;
    int global_volume;
    qel_pattern **patterns;
    qel_track **tracks;
    qel_instrument *instruments;
    qel_sample *samples;
    qel_channel_setup channels[QEL_MAX_CHANNELS];
    uint8_t orders[QEL_MAX_ORDERS];
} qel_module_record;

typedef struct qel_test_info {
    char name[64]; /* module title */
    char type[64]; /* format name */
} qel_test_info;

typedef struct qel_module_info_record {
    uint8_t md5[16];
    int volume_base;
    qel_module_record *mod; /* read only; valid until the module is released */
    char *comment;
    int num_sequences;
    qel_sequence *sequences;
} qel_module_info_record;

typedef struct qel_channel_info_record {
    uint32_t period;
    uint32_t position;
    int16_t pitchbend;
    uint8_t note;
    uint8_t instrument;
    uint8_t sample;
    uint8_t volume;
    uint8_t pan;
    uint8_t reserved;
    qel_note_event event;
} qel_channel_info_record;

typedef struct qel_frame_info_record {
    int position;
    int pattern;
    int row;
    int num_rows;
    int frame;
    int speed;
    int bpm;
    int time;
    int total_time;
    int frame_time;
    void *buffer;
    int buffer_size;
    int total_size;
    int volume;
    int loop_count;
    int virtual_channels;
    int virtual_used;
    int sequence;
    qel_channel_info_record channels[QEL_MAX_CHANNELS];
} qel_frame_info_record;

/* Context and control */
QEL_EXPORT qel_context qel_create_context(void);
QEL_EXPORT void qel_free_context(qel_context ctx);
QEL_EXPORT int qel_next_position(qel_context ctx);
QEL_EXPORT int qel_prev_position(qel_context ctx);
QEL_EXPORT int qel_set_position(qel_context ctx, int order);
QEL_EXPORT void qel_stop_module(qel_context ctx);
QEL_EXPORT void qel_restart_module(qel_context ctx);
QEL_EXPORT int qel_seek_time(qel_context ctx, int time_ms);
QEL_EXPORT int qel_channel_mute(qel_context ctx, int channel, int status);
QEL_EXPORT int qel_channel_vol(qel_context ctx, int channel, int volume);
QEL_EXPORT int qel_set_player(qel_context ctx, int parameter, int value);
QEL_EXPORT int qel_get_player(qel_context ctx, int parameter);
QEL_EXPORT const char *const *qel_get_format_list(void);
/* Every format name the library knows, whether this build reads it or not:
 * the loader names in registry order, then the packer names of the packed-
 * module converters. Null-terminated, static, the same in every release, so
 * an index into it (after any fixed ordering the caller chooses) can be
 * stored and read back by a later version. */
QEL_EXPORT const char *const *qel_get_known_formats(void);
QEL_EXPORT void qel_inject_event(qel_context ctx, int channel, const qel_note_event *event);
QEL_EXPORT int qel_set_instrument_path(qel_context ctx, const char *path);

/* Test, load and release.
 * qel_load_module_from_memory with size 0 means "size unknown": the library
 * then reads the block without an upper bound, so the caller vouches that the
 * block holds a whole module. Prefer passing the real size. */
QEL_EXPORT int qel_test_module(const char *path, qel_test_info *info);
QEL_EXPORT int qel_test_module_from_memory(const void *data, long size, qel_test_info *info);
QEL_EXPORT int qel_load_module(qel_context ctx, const char *path);
QEL_EXPORT int qel_load_module_from_memory(qel_context ctx, const void *data, long size);
QEL_EXPORT int qel_load_module_from_file(qel_context ctx, FILE *stream);
QEL_EXPORT void qel_release_module(qel_context ctx);
QEL_EXPORT void qel_scan_module(qel_context ctx);

/* Playing */
QEL_EXPORT int qel_start_player(qel_context ctx, int rate, int format);
QEL_EXPORT int qel_play_frame(qel_context ctx);
QEL_EXPORT int qel_play_buffer(qel_context ctx, void *buffer, int size, int loop);
QEL_EXPORT void qel_end_player(qel_context ctx);

/* Sound-effect channels: reserved before qel_start_player, played over the
 * module. Slots hold mono 8- or 16-bit PCM RIFF WAVE files. */
QEL_EXPORT int qel_start_smix(qel_context ctx, int channels, int slots);
QEL_EXPORT void qel_end_smix(qel_context ctx);
QEL_EXPORT int qel_smix_play_instrument(qel_context ctx, int instrument, int note, int volume,
                                        int channel);
QEL_EXPORT int qel_smix_play_sample(qel_context ctx, int slot, int note, int volume, int channel);
QEL_EXPORT int qel_smix_channel_pan(qel_context ctx, int channel, int pan);
QEL_EXPORT int qel_smix_load_sample(qel_context ctx, int slot, const char *path);
QEL_EXPORT int qel_smix_release_sample(qel_context ctx, int slot);

/* Information */
QEL_EXPORT void qel_get_module_info(qel_context ctx, qel_module_info_record *info);
QEL_EXPORT void qel_get_frame_info(qel_context ctx, qel_frame_info_record *info);

#ifdef __cplusplus
}
#endif

#endif /* QEL_H */
