/* SPDX-License-Identifier: MIT */
/* libqel: loads tracker music modules and renders them to PCM.
 *
 * Plain C interface, usable from C99, C++ and any language with a C FFI.
 * Every type and constant carries the qel_/QEL_ prefix so that nothing in
 * this header collides with names of the program that includes it.
 *
 * Results: calls that return an int give 0 or a non-negative value on
 * success and a negated QEL_ERR_* code on failure (qel_error_string turns
 * one into text). A null context gives a negative result (-QEL_ERR_INVALID
 * or -QEL_ERR_STATE); calls without a result then do nothing.
 *
 * States: a context is UNLOADED (no module), LOADED (a module, no player) or
 * PLAYING (a module and a running player). Each call below names the states
 * it works in; in the others it returns -QEL_ERR_STATE, or does nothing when
 * it has no result.
 *
 * Threads: a context must be used by one thread at a time (calls on one
 * context never run at once); different contexts are independent and may be
 * used from different threads at the same time. The calls that take no
 * context may be made from any thread.
 *
 * Units: sizes are in bytes, sample lengths and positions in frames (one
 * sample point of one channel), times in milliseconds unless a field says
 * otherwise, rates in Hz.
 */
#ifndef QEL_H
#define QEL_H

#include <stdint.h>
#include <stdio.h>

/* QEL_EXPORT marks the calls of the shared library: exported while the
 * library itself is built (QEL_BUILDING), imported by its users on Windows.
 * Define QEL_STATIC when linking a static copy. */
#if defined(QEL_STATIC)
#define QEL_EXPORT
#elif defined(_WIN32)
#if defined(QEL_BUILDING)
#define QEL_EXPORT __declspec(dllexport)
#else
#define QEL_EXPORT __declspec(dllimport)
#endif
#else
#define QEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header. qel_get_version() gives the version of the
 * library actually linked, as a QEL_VERSION_NUMBER. */
#define QEL_VERSION_MAJOR 4
#define QEL_VERSION_MINOR 3
#define QEL_VERSION_PATCH 12
#define QEL_VERSION "4.3.12"
/* 0xMMmmpp: major, minor and patch in one comparable number. */
#define QEL_VERSION_NUMBER                                                                         \
    ((QEL_VERSION_MAJOR << 16) | (QEL_VERSION_MINOR << 8) | QEL_VERSION_PATCH)

/* Result codes; calls return the negated value. */
#define QEL_ERR_END 1      /* end of module reached (frame and buffer calls) */
#define QEL_ERR_INTERNAL 2 /* player or mixer could not start */
#define QEL_ERR_FORMAT 3   /* no loader recognises the data */
#define QEL_ERR_LOAD 4     /* a loader or a post-load check failed */
#define QEL_ERR_DEPACK 5   /* a depacker failed */
#define QEL_ERR_SYSTEM 6   /* operating-system or memory failure */
#define QEL_ERR_INVALID 7  /* argument out of range */
#define QEL_ERR_STATE 8    /* call not allowed in the current state */
#define QEL_ERR_EXTERNAL 9 /* the file needs an external program (unmo3, unrar) that */
                           /* is missing or forbidden (QEL_PARAM_NO_EXTERNAL) */

/* Context states, as qel_get_player(ctx, QEL_PARAM_STATE) reports them. */
#define QEL_STATE_UNLOADED 0 /* no module */
#define QEL_STATE_LOADED 1   /* a module is loaded, the player is not running */
#define QEL_STATE_PLAYING 2  /* qel_start_player succeeded */

/* Player parameters of qel_set_player / qel_get_player. Parameters 6 and 10
 * shape the next load: they are set only in the UNLOADED state; 11 is set
 * and read in any state. The others are set and read only while PLAYING;
 * qel_start_player sets them back to their defaults (given in brackets), so
 * set them after starting. An unknown parameter or a value out of range
 * gives -QEL_ERR_INVALID and changes nothing. */
#define QEL_PARAM_AMPLIFY 0        /* mixer amplification 0..3 [1] */
#define QEL_PARAM_SEPARATION 1     /* stereo separation in percent, -100..100 [70] */
#define QEL_PARAM_INTERPOLATION 2  /* QEL_INTERP_* [QEL_INTERP_LINEAR] */
#define QEL_PARAM_DSP 3            /* QEL_DSP_* bits, any value [QEL_DSP_LOWPASS] */
#define QEL_PARAM_PLAYER_FLAGS 4   /* QEL_PF_* bits, any value; set ORs them into */
                                   /* the flags in force for the module */
#define QEL_PARAM_MODULE_FLAGS 5   /* QEL_PF_* bits in force, any value; set replaces */
#define QEL_PARAM_SAMPLE_CONTROL 6 /* bit 0: load modules without sample data [0] */
#define QEL_PARAM_VOLUME 7         /* volume of the module in percent, 0..200 [100] */
#define QEL_PARAM_STATE 8          /* QEL_STATE_*, read only, any state */
#define QEL_PARAM_SMIX_VOLUME 9    /* sound-effect volume in percent, 0..200 [100] */
#define QEL_PARAM_DEFAULT_PAN 10   /* width of the default channel pans of the next */
                                   /* module in percent, 0..100 [100] */
#define QEL_PARAM_NO_EXTERNAL 11   /* 1: never start external programs (unmo3, unrar) */
                                   /* for this context, for callers in sandboxes; a */
                                   /* file that needs one fails with */
                                   /* -QEL_ERR_EXTERNAL. 0 or 1 [0], kept by the context */

/* Interpolation kinds (QEL_PARAM_INTERPOLATION) */
#define QEL_INTERP_NEAREST 0 /* nearest frame, no interpolation */
#define QEL_INTERP_LINEAR 1  /* linear between two frames */
#define QEL_INTERP_SPLINE 2  /* cubic spline over four frames */

/* Effect bits (QEL_PARAM_DSP) */
#define QEL_DSP_LOWPASS 0x1 /* the resonant filters of the formats that have them */

/* Player flags (QEL_PARAM_PLAYER_FLAGS, QEL_PARAM_MODULE_FLAGS) */
#define QEL_PF_VBLANK 0x1          /* vertical-blank timing: speed commands set only the speed */
#define QEL_PF_OFFSET_RULE 0x2     /* Protracker's sample-offset rule for every module */
#define QEL_PF_HALF_LOOP_START 0x4 /* ping-pong loop ends counted from half the loop start */

/* Output format bits of qel_start_player; 0 is 16-bit signed stereo. */
#define QEL_FORMAT_8BIT 0x1     /* 8-bit frames instead of 16-bit */
#define QEL_FORMAT_UNSIGNED 0x2 /* unsigned instead of signed */
#define QEL_FORMAT_MONO 0x4     /* one channel instead of interleaved left, right */
#define QEL_FORMAT_FLOAT 0x8    /* 32-bit float (native order), full scale -1.0..1.0, */
                                /* taken from the mix before any clipping, so peaks of */
                                /* loud modules go beyond it; not with 8BIT or UNSIGNED */

/* Special note values of qel_note_event.note */
#define QEL_NOTE_KEY_OFF 129 /* releases the note (envelopes leave their sustain) */
#define QEL_NOTE_CUT 130     /* silences the note at once */
#define QEL_NOTE_FADE 131    /* starts the instrument's fade-out */

/* Sample flags (qel_sample.flags) */
#define QEL_SAMPLE_16BIT 0x0001        /* 16-bit signed frames, else 8-bit signed */
#define QEL_SAMPLE_LOOP 0x0002         /* loops between loop_start and loop_end */
#define QEL_SAMPLE_BIDI_LOOP 0x0004    /* the loop plays forwards and backwards */
#define QEL_SAMPLE_LOOP_REVERSE 0x0008 /* a reversed loop kind (Ultra Tracker) */
#define QEL_SAMPLE_LOOP_FULL 0x0010    /* the first pass plays to the end, then loops */
#define QEL_SAMPLE_SYNTH 0x8000        /* data holds FM synthesizer registers (11 bytes) */

/* Envelope flags (qel_envelope.flags) */
#define QEL_ENV_ON 0x01           /* the envelope is used */
#define QEL_ENV_SUSTAIN 0x02      /* it holds at sustain_start until the key is released */
#define QEL_ENV_LOOP 0x04         /* it loops between loop_start and loop_end */
#define QEL_ENV_FILTER 0x08       /* the pitch envelope drives the filter cut-off */
#define QEL_ENV_SUSTAIN_LOOP 0x10 /* sustain loops between sustain_start and sustain_end */
#define QEL_ENV_CARRY 0x20        /* a new note continues the envelope where it was */

/* Channel setup flags (qel_channel_setup.flags) */
#define QEL_CHANNEL_SYNTH 0x01    /* the channel plays FM synthesizer voices */
#define QEL_CHANNEL_MUTED 0x02    /* the file switches the channel off */
#define QEL_CHANNEL_SPLIT 0x04    /* shares an output with the channels of its split group */
#define QEL_CHANNEL_SURROUND 0x10 /* starts in surround mode */

/* Model limits: the largest counts a loaded module has. */
#define QEL_MAX_CHANNELS 64        /* track channels */
#define QEL_MAX_ORDERS 256         /* entries of the order list */
#define QEL_MAX_PATTERNS 256       /* patterns */
#define QEL_MAX_INSTRUMENTS 255    /* instruments */
#define QEL_MAX_SAMPLES 1024       /* samples */
#define QEL_MAX_ROWS 256           /* rows of a pattern */
#define QEL_MAX_ENVELOPE_POINTS 32 /* points of an envelope */
#define QEL_MAX_KEYS 121           /* keys 0..120 of an instrument's key map */
#define QEL_MAX_SEQUENCES 16       /* sequences (subsongs) */

/* The longest tick in frames (49170 Hz, a MED module in BPM mode with one
 * line per beat, tempo 20). The output buffer of a tick holds this many
 * stereo frames, i.e. QEL_MIX_BUFFER_ENTRIES entries (16-bit, or 32-bit
 * float with QEL_FORMAT_FLOAT), the capacity that
 * qel_frame_info_record.total_size reports. */
#define QEL_MIX_BUFFER_SAMPLES 24585
#define QEL_MIX_BUFFER_ENTRIES (2 * QEL_MIX_BUFFER_SAMPLES)

/* A context: the settings, the loaded module, the player and the sound-
 * effect channels of one song being played. Opaque; made by
 * qel_create_context, freed by qel_free_context. */
typedef struct qel_engine_context *qel_context;

/* The module records below are the library's own data, shown read only
 * through qel_module_info_record.mod: valid until the module is released or
 * another one is loaded into the context. */

/* One cell of a track: 8 bytes. */
typedef struct qel_note_event {
    uint8_t note;       /* 0 none, 1..121 key+1 (12 keys per octave), QEL_NOTE_* */
    uint8_t instrument; /* 0 none, n = instrument n-1 */
    uint8_t volume;     /* 0 none, v = volume v-1 */
    uint8_t fx_type;    /* first effect number */
    uint8_t fx_param;   /* its parameter */
    uint8_t fx2_type;   /* second effect number */
    uint8_t fx2_param;  /* its parameter */
    uint8_t pending;    /* set in an injected event waiting to be read; 0 in tracks */
} qel_note_event;

/* The flexible array members of the two records below are standard C99;
 * C++ compilers take them as an extension, which -pedantic reports: the
 * report is turned off for these two declarations only. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

/* A pattern: which track plays in each channel. */
typedef struct qel_pattern {
    int rows;          /* 0..QEL_MAX_ROWS */
    int track_index[]; /* one per channel (num_channels): index into tracks */
} qel_pattern;

/* A track: the events of one channel of a pattern; patterns may share one. */
typedef struct qel_track {
    int rows;                /* at least 1 */
    qel_note_event events[]; /* rows entries */
} qel_track;

#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

typedef struct qel_envelope_point {
    int16_t x; /* tick position */
    int16_t y; /* value: volume 0..64, pan 0..64 (32 centre), pitch as the format scales it */
} qel_envelope_point;

/* A volume, pan or pitch envelope; the indices count points. */
typedef struct qel_envelope {
    int flags;         /* QEL_ENV_* */
    int num_points;    /* 0..QEL_MAX_ENVELOPE_POINTS */
    int scale;         /* the format's scale, not used in playing */
    int sustain_start; /* point where the sustain (or sustain loop) starts */
    int sustain_end;   /* point where a sustain loop ends */
    int loop_start;    /* first point of the loop */
    int loop_end;      /* last point of the loop */
    qel_envelope_point points[QEL_MAX_ENVELOPE_POINTS];
} qel_envelope;

/* What one key of an instrument plays. */
typedef struct qel_key_map_entry {
    uint8_t sub;      /* sub-instrument, 255 = the key plays nothing */
    int8_t transpose; /* key offset in semitones */
} qel_key_map_entry;

/* One sample of an instrument with the settings it is played with. */
typedef struct qel_sub_instrument {
    int volume;           /* default note volume, 0..volume_base */
    int global_volume;    /* sample global volume, 0..volume_base */
    int pan;              /* 0..255 (128 centre), -1 none */
    int transpose;        /* key offset in semitones */
    int finetune;         /* in 1/128 semitone */
    int vibrato_wave;     /* auto-vibrato waveform */
    int vibrato_depth;    /* auto-vibrato depth */
    int vibrato_rate;     /* auto-vibrato rate */
    int vibrato_sweep;    /* auto-vibrato sweep */
    int random_variation; /* bits 0..7 random volume, bits 8..15 random pan variation */
    int sample;           /* index into samples */
    int new_note_action;  /* 0 cut, 1 continue, 2 note off, 3 fade */
    int duplicate_check;  /* 0 off, 1 same note, 2 same sample, 3 same instrument */
    int duplicate_action; /* for a duplicate: 0 cut, 2 note off, 3 fade */
    int filter_cutoff;    /* initial filter cut-off, bit 7 = enabled */
    int filter_resonance; /* initial filter resonance, bit 7 = enabled */
    int rate_bend;        /* the middle-C rate's remainder below finetune, 1/12800 semitone */
} qel_sub_instrument;

typedef struct qel_instrument {
    char name[32]; /* NUL-terminated */
    int volume;    /* 0..volume_base */
    int num_subs;  /* entries of subs */
    int fadeout;   /* fade-out step per tick after the key is released */
    qel_envelope volume_envelope;
    qel_envelope pan_envelope;
    qel_envelope pitch_envelope; /* pitch, or the filter cut-off with QEL_ENV_FILTER */
    qel_key_map_entry key_map[QEL_MAX_KEYS];
    qel_sub_instrument *subs; /* num_subs entries, or null */
    void *extra;              /* data of the format, or null */
} qel_instrument;

typedef struct qel_sample {
    char name[32];  /* NUL-terminated */
    int length;     /* frames */
    int loop_start; /* frames */
    int loop_end;   /* frames, exclusive */
    int flags;      /* QEL_SAMPLE_* */
    void *data;     /* frame 0 (8-bit or 16-bit native order); guard frames lie before and after */
} qel_sample;

/* The setting a channel starts with. */
typedef struct qel_channel_setup {
    int pan;    /* 0..255, 128 centre */
    int volume; /* 0..64 */
    int flags;  /* QEL_CHANNEL_*; bits 4..5 hold the split group with QEL_CHANNEL_SPLIT */
} qel_channel_setup;

/* A sequence (subsong): a part of the order list that plays on its own. */
typedef struct qel_sequence {
    int entry_order; /* first order */
    int duration;    /* milliseconds */
} qel_sequence;

/* A loaded module as every format is translated to. */
typedef struct qel_module_record {
    char name[64];               /* title, NUL-terminated */
    char type[64];               /* format and tracker, NUL-terminated */
    int num_patterns;            /* 0..QEL_MAX_PATTERNS */
    int num_tracks;              /* entries of tracks */
    int num_channels;            /* track channels, 0..QEL_MAX_CHANNELS */
    int num_instruments;         /* 0..QEL_MAX_INSTRUMENTS */
    int num_samples;             /* 0..QEL_MAX_SAMPLES */
    int initial_speed;           /* ticks per row at the start, 1..255 */
    int initial_bpm;             /* tempo at the start, 20..255 (mostly 2500 / bpm ms a tick) */
    int length;                  /* orders used, 0..QEL_MAX_ORDERS */
    int restart;                 /* order where playing resumes after the end */
    int global_volume;           /* initial global volume */
    qel_pattern **patterns;      /* num_patterns entries */
    qel_track **tracks;          /* num_tracks entries */
    qel_instrument *instruments; /* num_instruments entries */
    qel_sample *samples;         /* num_samples entries */
    qel_channel_setup channels[QEL_MAX_CHANNELS];
    uint8_t orders[QEL_MAX_ORDERS]; /* pattern number of each order */
} qel_module_record;

/* What qel_test_module reports. */
typedef struct qel_test_info {
    char name[64]; /* module title */
    char type[64]; /* format name */
} qel_test_info;

/* Filled by qel_get_module_info. The pointers lead into the loaded module:
 * read only, valid until the module is released. */
typedef struct qel_module_info_record {
    uint8_t md5[16];         /* MD5 digest of the module data (after unpacking) */
    int volume_base;         /* largest volume value of the format (64, some 255) */
    qel_module_record *mod;  /* the module */
    char *comment;           /* the module's comment or message, or null */
    int num_sequences;       /* entries of sequences, 0..QEL_MAX_SEQUENCES */
    qel_sequence *sequences; /* the subsongs */
    int scan_cut;            /* 1 when the last scan ran out of its work budget
                                (a module built to take very long): the durations
                                end where the scan stopped; else 0 */
} qel_module_info_record;

/* One track channel in qel_frame_info_record: 24 bytes. */
typedef struct qel_channel_info_record {
    uint32_t period;      /* current period as the mixer uses it */
    uint32_t position;    /* frame position in the voice's sample */
    int16_t pitchbend;    /* current pitch bend */
    uint8_t note;         /* current key */
    uint8_t instrument;   /* current instrument index */
    uint8_t sample;       /* current sample index */
    uint8_t volume;       /* final volume / 16 */
    uint8_t pan;          /* final pan, 0..255 */
    uint8_t reserved;     /* 0 */
    qel_note_event event; /* the event at the current row, or all zero */
} qel_channel_info_record;

/* Filled by qel_get_frame_info: the player after the last tick. */
typedef struct qel_frame_info_record {
    int position;         /* current order */
    int pattern;          /* pattern at that order */
    int row;              /* current row */
    int num_rows;         /* rows of that pattern */
    int frame;            /* current tick of the row */
    int speed;            /* ticks per row */
    int bpm;              /* tempo */
    int time;             /* time played in the sequence, milliseconds */
    int total_time;       /* duration of the current sequence, milliseconds */
    int frame_time;       /* duration of one tick, microseconds */
    void *buffer;         /* output of the last tick, null when the player is not running */
    int buffer_size;      /* bytes in buffer */
    int total_size;       /* capacity of the buffer: QEL_MIX_BUFFER_ENTRIES entries */
    int volume;           /* current global volume */
    int loop_count;       /* times the module has looped */
    int virtual_channels; /* voice channels in use by the player (track and extra) */
    int virtual_used;     /* voices sounding */
    int sequence;         /* index of the sequence playing */
    qel_channel_info_record channels[QEL_MAX_CHANNELS]; /* the first num_channels are filled */
} qel_frame_info_record;

/* Context and control */

/* A new context in the UNLOADED state, or null when memory is exhausted. */
QEL_EXPORT qel_context qel_create_context(void);
/* Releases the module (ending the player), the sound-effect channels and
 * the context itself. Any state; null is ignored. */
QEL_EXPORT void qel_free_context(qel_context ctx);
/* PLAYING. Moves to the next order of the current sequence at the next
 * tick; at the last order nothing moves. Returns the order now requested. */
QEL_EXPORT int qel_next_position(qel_context ctx);
/* PLAYING. Moves to the previous order of the current sequence, or restarts
 * the sequence from its first order. Returns the order now requested. */
QEL_EXPORT int qel_prev_position(qel_context ctx);
/* PLAYING. Moves to `order` (0..length-1, else -QEL_ERR_INVALID) at the
 * next tick, changing to the sequence that holds it. Returns the order. */
QEL_EXPORT int qel_set_position(qel_context ctx, int order);
/* PLAYING. The next qel_play_frame reports the end (-QEL_ERR_END). */
QEL_EXPORT void qel_stop_module(qel_context ctx);
/* PLAYING. Restarts the current sequence and clears the loop count. */
QEL_EXPORT void qel_restart_module(qel_context ctx);
/* PLAYING. Moves to the last order of the current sequence that starts at
 * or before `time_ms` milliseconds. Returns the order now requested. */
QEL_EXPORT int qel_seek_time(qel_context ctx, int time_ms);
/* PLAYING. Seeks to `time_ms` milliseconds (0 or more, else
 * -QEL_ERR_INVALID) of the current sequence exactly: the sequence is played
 * on without mixing (events and effects only, the voices moved on by
 * arithmetic) from the latest state known to be that of a play from its
 * start (the current one when `time_ms` lies ahead, else a checkpoint the
 * player keeps every few seconds of song time while playing or seeking,
 * else the sequence start), so the audio that follows is the audio a render
 * from the start gives there. The time is that of the frames rendered:
 * time_ms * rate / 1000 frames from the sequence start (see
 * qel_get_frame_position). The tick that holds `time_ms` is played
 * already: it is in the buffer qel_get_frame_info shows, and qel_play_buffer
 * goes on from the very frame of `time_ms` (qel_play_frame plays the tick
 * after). The loop count starts again from 0. Returns the frame of that
 * buffer where `time_ms` lies (0 or more), or -QEL_ERR_END when the sequence
 * ends before `time_ms` (the player then stands at its end). A seek from
 * the sequence start takes the time the song's events need without audio
 * (a few milliseconds per minute of song, more for many channels and for
 * AdLib songs); a seek from a checkpoint replays a few seconds at most.
 * The checkpoints take at most 4 MiB per context; those taken under other
 * volume, mute, mixer or player-flag settings, or in another sequence, are
 * dropped by the next seek. */
QEL_EXPORT int qel_seek_time_precise(qel_context ctx, int time_ms);
/* PLAYING. The player's position in the current sequence to the frame: the
 * output frames (at the player's rate) of the ticks played since the
 * sequence started, up to the end of the tick qel_get_frame_info shows.
 * It is the clock qel_seek_time_precise seeks by: after that call returns
 * `first` for `time_ms`, the position is time_ms * rate / 1000 - first plus
 * the frames of that tick. Where the song moves (qel_set_position,
 * qel_seek_time, a restart, a loop back) the count goes on from the start
 * time of the order it moves to. The qel_frame_info_record.time in
 * milliseconds is the song's clock, which drifts from this one by up to a
 * frame per tick. Returns the frames (0 or more) or -QEL_ERR_STATE. */
QEL_EXPORT int64_t qel_get_frame_position(qel_context ctx);
/* PLAYING. `channel` 0..63 (else -QEL_ERR_INVALID); `status` 0 unmutes, 1
 * mutes, 2 or more toggles, negative only reads. Returns the mute value (0
 * or 1) the channel had before. */
QEL_EXPORT int qel_channel_mute(qel_context ctx, int channel, int status);
/* PLAYING. `channel` 0..63 (else -QEL_ERR_INVALID); `volume` 0..100 percent
 * replaces the channel's volume, any other value only reads. Returns the
 * volume before. */
QEL_EXPORT int qel_channel_vol(qel_context ctx, int channel, int volume);
/* Sets a QEL_PARAM_* (see there for the states and the ranges). 0, or
 * -QEL_ERR_STATE, -QEL_ERR_INVALID. */
QEL_EXPORT int qel_set_player(qel_context ctx, int parameter, int value);
/* Reads a QEL_PARAM_*: QEL_PARAM_SAMPLE_CONTROL, QEL_PARAM_STATE and
 * QEL_PARAM_DEFAULT_PAN in any state, the others only while PLAYING (else
 * -QEL_ERR_STATE). An unknown parameter gives -QEL_ERR_INVALID. */
QEL_EXPORT int qel_get_player(qel_context ctx, int parameter);
/* The formats this build reads: a static, null-terminated list of names in
 * the order the loaders try them (the packed-module formats last). */
QEL_EXPORT const char *const *qel_get_format_list(void);
/* Every format name the library knows, whether this build reads it or not:
 * the loader names in registry order, then the packer names of the packed-
 * module converters. Null-terminated, static, the same in every release, so
 * an index into it (after any fixed ordering the caller chooses) can be
 * stored and read back by a later version. */
QEL_EXPORT const char *const *qel_get_known_formats(void);
/* PLAYING. Plays `event` in track channel `channel` (below the module's
 * channel count plus the sound-effect channels, at most 63) at the next row,
 * in place of the stored event; a later call before that row replaces it.
 * Otherwise nothing happens. */
QEL_EXPORT void qel_inject_event(qel_context ctx, int channel, const qel_note_event *event);
/* Any state. The folder searched for the external instrument files that
 * some formats name; null clears it. 0, or -QEL_ERR_SYSTEM when the copy
 * cannot be made (the path is then cleared). */
QEL_EXPORT int qel_set_instrument_path(qel_context ctx, const char *path);

/* Test, load and release */

/* Every test and load call, from a path, a memory block or a stream, first
 * unpacks a packed or archived file: ZIP, LHA (-lh1-, -lh4- to -lh7-), gzip,
 * bzip2, xz, compress (.Z), ArcFS, ARC and Spark, Amiga LZX, MUSE,
 * PowerPacker, XPK SQSH, MMCMP and S404 files, and FastTracker II modules
 * with Ogg Vorbis samples (OXM), all with the same result whichever call is
 * used. MO3 and RAR files are handed to the unmo3 and unrar programs where
 * they are installed (a memory block or stream is first copied to a private
 * temporary file for them). The Windows plug-in reads no xz or LHA files.
 * A block of unknown size (size 0) is not unpacked. */

/* Whether a file holds a module this build reads, packed or not: 0, or
 * -QEL_ERR_FORMAT, -QEL_ERR_DEPACK, -QEL_ERR_SYSTEM (cannot be read),
 * -QEL_ERR_INVALID (null path). Fills `info` (may be null) with the title and
 * the format name. No context. */
QEL_EXPORT int qel_test_module(const char *path, qel_test_info *info);
/* The same for `size` bytes at `data` (a negative size or null data gives
 * -QEL_ERR_INVALID). */
QEL_EXPORT int qel_test_module_from_memory(const void *data, long size, qel_test_info *info);
/* Any state. Loads the module in a file (unpacking it first when it is
 * packed), releasing the one loaded before; the context is then LOADED. 0,
 * or -QEL_ERR_FORMAT, -QEL_ERR_LOAD, -QEL_ERR_DEPACK, -QEL_ERR_SYSTEM,
 * -QEL_ERR_INVALID. When the file cannot be opened or unpacked the module
 * loaded before stays; a failure after that leaves the context UNLOADED. */
QEL_EXPORT int qel_load_module(qel_context ctx, const char *path);
/* The same for `size` bytes at `data`, read during the call only. `size` 0
 * means "size unknown": the library then reads the block without an upper
 * bound, so the caller vouches that the block holds a whole module. Formats
 * laid out as sized chunks or offset tables (Oktalyzer, Digital Tracker,
 * DigiBooster Pro, Protracker Studio, Real Tracker, Liquid Tracker and
 * others) need the real size and fail with -QEL_ERR_LOAD on a block of
 * unknown size rather than read past it. Prefer passing the real size. A
 * negative size gives -QEL_ERR_INVALID. */
QEL_EXPORT int qel_load_module_from_memory(qel_context ctx, const void *data, long size);
/* The same for the file behind a stream the caller opened for reading; it
 * is read from its start and stays open. */
QEL_EXPORT int qel_load_module_from_file(qel_context ctx, FILE *stream);
/* Any state. Ends the player, frees the module; the context is then
 * UNLOADED. Harmless without a module. */
QEL_EXPORT void qel_release_module(qel_context ctx);
/* LOADED or PLAYING. Finds the sequences and their durations again (after a
 * change of the timing flags, for instance). */
QEL_EXPORT void qel_scan_module(qel_context ctx);

/* Playing */

/* LOADED or PLAYING (a running player is ended first). Starts the player at
 * the first order: `rate` 4000..49170 Hz and `format` QEL_FORMAT_* bits
 * (QEL_FORMAT_FLOAT with 8BIT or UNSIGNED, or a bad rate, give
 * -QEL_ERR_INVALID, checked before the state). The player parameters
 * return to their defaults. 0 and PLAYING, or -QEL_ERR_STATE without a
 * module, -QEL_ERR_INTERNAL, -QEL_ERR_SYSTEM. */
QEL_EXPORT int qel_start_player(qel_context ctx, int rate, int format);
/* PLAYING. Plays one tick into the output buffer that qel_get_frame_info
 * shows. 0, or -QEL_ERR_END at the end of the module (or after
 * qel_stop_module). The module loops at its end; loop_count counts it. */
QEL_EXPORT int qel_play_frame(qel_context ctx);
/* PLAYING. Fills `size` bytes at `buffer` with the next audio, playing as
 * many ticks as needed. With `loop` above 0 the audio ends when the module
 * has looped `loop` times (0 or less: never): the rest of the buffer is then
 * zero and the next call returns -QEL_ERR_END. 0, or -QEL_ERR_END when
 * nothing was left to write. A null `buffer` (any state) drops the part of
 * a tick not yet copied out and clears the loop count; it returns 0. */
QEL_EXPORT int qel_play_buffer(qel_context ctx, void *buffer, int size, int loop);
/* PLAYING. Ends the player and frees its buffers; the context is LOADED
 * again and can be started again. Otherwise nothing happens. */
QEL_EXPORT void qel_end_player(qel_context ctx);

/* Sound-effect channels: extra channels mixed over the module, with a table
 * of slots holding mono 8- or 16-bit PCM RIFF WAVE files. Sound-effect
 * channel k is track channel num_channels + k. */

/* UNLOADED or LOADED (else -QEL_ERR_STATE). Reserves `channels` channels and
 * `slots` empty slots for the next qel_start_player, replacing the earlier
 * ones. The module's instruments plus the slots must stay below 256. 0, or
 * -QEL_ERR_INVALID, -QEL_ERR_INTERNAL (no memory). */
QEL_EXPORT int qel_start_smix(qel_context ctx, int channels, int slots);
/* Any state. Frees the slots and their sounds; the channels go at the next
 * qel_start_player. */
QEL_EXPORT void qel_end_smix(qel_context ctx);
/* PLAYING. Plays module instrument `instrument` on sound-effect channel
 * `channel` at the next tick: `note` is a key 1..120 (0 plays key 60),
 * `volume` 0..volume_base (at most 254). 0, or -QEL_ERR_INVALID. */
QEL_EXPORT int qel_smix_play_instrument(qel_context ctx, int instrument, int note, int volume,
                                        int channel);
/* PLAYING. The same for the sound in slot `slot`. */
QEL_EXPORT int qel_smix_play_sample(qel_context ctx, int slot, int note, int volume, int channel);
/* Any state, acts while PLAYING. Pan 0..255 (128 centre) of sound-effect
 * channel `channel` until the next start or position jump. 0, or
 * -QEL_ERR_INVALID. */
QEL_EXPORT int qel_smix_channel_pan(qel_context ctx, int channel, int pan);
/* Any state, best after the module is loaded (the sound takes its volume
 * scale). Loads a mono RIFF WAVE file into slot `slot`. 0, or
 * -QEL_ERR_INVALID (no such slot), -QEL_ERR_SYSTEM (cannot be read),
 * -QEL_ERR_FORMAT (not a usable sound file); after a failure the slot
 * is empty. */
QEL_EXPORT int qel_smix_load_sample(qel_context ctx, int slot, const char *path);
/* Any state. Empties slot `slot`. 0, or -QEL_ERR_INVALID. */
QEL_EXPORT int qel_smix_release_sample(qel_context ctx, int slot);

/* Information */

/* Fills `info` from the loaded module (LOADED or PLAYING). Without a module
 * (or with a null context) the record is filled with zeros and null
 * pointers. */
QEL_EXPORT void qel_get_module_info(qel_context ctx, qel_module_info_record *info);
/* Fills `info` from the player (LOADED or PLAYING). The channels part, like
 * buffer and buffer_size, only while PLAYING: otherwise it is zero. Without a
 * module (or with a null context) the whole record is filled with zeros and
 * null pointers. */
QEL_EXPORT void qel_get_frame_info(qel_context ctx, qel_frame_info_record *info);

/* Library */

/* The version of the library linked, as QEL_VERSION_NUMBER gives it for the
 * header: compare the two to find a header that does not match. No context,
 * any thread. */
QEL_EXPORT int qel_get_version(void);
/* One English line (no final period or newline) for a result: a negated
 * QEL_ERR_* code as the calls return it, or the positive code. 0 gives "no
 * error"; an unknown code gives "unknown error code". Static text, never
 * null. No context, any thread. */
QEL_EXPORT const char *qel_error_string(int code);

#ifdef __cplusplus
}
#endif

#endif /* QEL_H */
