// SPDX-License-Identifier: MIT
// The Protracker family's shared pieces, for every loader of a format that
// stores Protracker instrument headers or cells (MOD and its relatives:
// Soundtracker, Startrekker, His Master's Noise, Chiptracker, Ice Tracker,
// TCB, Images, Slamtilt, Protracker 3, and the modules the packed-module
// converters write):
//
// - the 30-byte instrument header: `pt_decode_instrument` reads it and
//   `pt_instrument_faults` / `pt_instruments_score` say how plausible it is,
//   so a format test can reject a file whose instrument table is noise;
// - `pt_setup_instrument`: the header into the module's sample and its
//   one-sample instrument;
// - the tag at offset 1080 ("M.K.", "8CHN", "12CH"...): `pt_classify_tag`
//   gives the channel count and the tracker the tag names;
// - the 4-byte cell: `pt_decode_cell` turns it into an event (period to note,
//   instrument, effect), leaving out the effects a tracker did not have (a
//   bit mask by command number) and cleaning up parameterless slides;
//   `pt_decode_pattern` does that for a whole pattern of rows x channels.
//
// A typical loader of a relative:
//
//     pt_instrument ins = pt_decode_instrument(raw + 20 + i * PT_INSTRUMENT_SIZE);
//     if (pt_instrument_faults(ins, PT_CHECK_VOLUME | PT_CHECK_FINETUNE)) return -1;
//     ...
//     if (pt_setup_instrument(mod, i, ins, PT_SETUP_LOOP_IN_SAMPLE) < 0) return -1;
//     ...
//     pt_decode_pattern(mod, p, cells, 64, PT_DROP_DEFAULT);
#pragma once

#include <cstdint>

#include "core/model.h"
#include "loading/byte_view.h"

constexpr int PT_INSTRUMENT_SIZE = 30; // bytes of a stored instrument header
constexpr int PT_CELL_SIZE = 4;        // bytes of a stored cell
constexpr int PT_ROWS = 64;            // rows of a Protracker pattern

// --- Instrument headers ---

// A 30-byte instrument header as stored: name (22 bytes), length (words),
// finetune (low nibble, signed), volume (0..64), loop start and loop length
// (words); the numbers big-endian.
struct pt_instrument {
    char name[22]; // as stored: not terminated, may hold junk after a zero
    int length;
    uint8_t finetune;
    uint8_t volume;
    int loop_start;
    int loop_length;
};

// Decodes the header at `p` (30 bytes there).
pt_instrument pt_decode_instrument(const uint8_t *p);
// Decodes the header at `offset` of a view (zeros past its end).
pt_instrument pt_decode_instrument(byte_view v, long offset);

// What `pt_instrument_faults` checks, and the faults it reports.
constexpr unsigned PT_CHECK_FINETUNE = 0x01; // finetune above 15
constexpr unsigned PT_CHECK_VOLUME = 0x02;   // volume above 64
constexpr unsigned PT_CHECK_LOOP = 0x04;   // loop start + length past the end (a non-empty sample)
constexpr unsigned PT_CHECK_LENGTH = 0x08; // length above 32768 words (64 KiB)
constexpr unsigned PT_CHECK_NAME = 0x10;   // a control byte other than 0 in the name

// The faults among `checks` that the header shows (0: plausible).
unsigned pt_instrument_faults(const pt_instrument &ins, unsigned checks);
// The number of headers among `count` that show any of the `checks`: a
// plausibility score for a whole table (0: every header plausible).
int pt_instruments_score(const pt_instrument *ins, int count, unsigned checks);

// Total bytes of sample data the headers announce (length x 2 each).
long pt_sample_bytes(const pt_instrument *ins, int count);

// How `pt_setup_instrument` reads the header.
constexpr int PT_SETUP_LOOP_IN_SAMPLE = 0x01; // the loop is cut to the sample; a loop
                                              // ending before byte 4 is no loop
constexpr int PT_SETUP_CAP_VOLUME = 0x02;     // volumes above 64 play at 64 (as Paula does)
constexpr int PT_SETUP_FADEOUT = 0x04;        // a non-empty instrument fades out on release

// Sample `index` and instrument `index` (a one-sample instrument playing
// sample `index`) from the header: length and loop in bytes, a loop when
// the loop length is 2 words or more, volume, finetune (the nibble shifted
// to the model's scale) and name. An empty sample leaves the instrument
// without sub-instrument. Instruments and samples must be allocated.
// 0 or -1.
int pt_setup_instrument(module_record &mod, int index, const pt_instrument &ins, int setup);

// --- The tag at offset 1080 ---

constexpr int PT_TAG_OFFSET = 1080;

// The tracker a tag (or, in the MOD loader, the rest of the file) names.
enum pt_tracker {
    pt_protracker,
    pt_noisetracker,
    pt_noisetracker_restart78,
    pt_soundtracker,
    pt_fast_tracker,
    pt_fast_tracker_tag,
    pt_octalyser,
    pt_take_tracker,
    pt_digital_tracker,
    pt_flextrax,
    pt_mods_grave,
    pt_scream_tracker,
    pt_openmpt,
    pt_converted_st,
    pt_converted,
    pt_clone,
    pt_st_named,
    pt_unidentified,
};

struct pt_tag {
    int channels;
    bool certain; // the tag alone decides the tracker
    bool checked; // a tag other formats use too: the file must look like a module
    pt_tracker tracker;
};

// Classifies the four tag bytes: the known tags ("M.K.", "M!K!", "6CHN",
// "CD81", "FA08"...) and then the digit tags "xxCH" (1..32 channels) and
// "xCHN" (1..9). False for any other tag.
bool pt_classify_tag(const uint8_t tag[4], pt_tag &out);

// --- Cells ---

// Effects dropped when decoding, one bit per Protracker command 0..F.
// Noisetracker lacks tremolo, panning, sample offset and the extended
// commands; no Amiga-family tracker pans with effect 8.
constexpr uint16_t PT_DROP_NOISETRACKER = (1 << 7) | (1 << 8) | (1 << 9) | (1 << 0xE);
constexpr uint16_t PT_DROP_DEFAULT = 1 << 8;

// The 12-bit period of a stored cell.
inline int pt_cell_period(const uint8_t *c) {
    return (c[0] & 0x0F) << 8 | c[1];
}

// Decodes the 4-byte cell at `c` into `e` (note from the period, instrument
// from both nibbles, effect unless its bit is in `dropped`, then
// `clean_protracker_effect`). Fields `e` had before are overwritten only
// where the cell sets them.
void pt_decode_cell(const uint8_t *c, uint16_t dropped, note_event &e);

// Decodes `rows` rows of mod.num_channels cells each (row by row) into
// pattern `pattern_index`, whose tracks must be allocated with at least
// `rows` rows.
void pt_decode_pattern(module_record &mod, int pattern_index, const uint8_t *cells, int rows,
                       uint16_t dropped);

// Slides whose parameter is zero do nothing in Protracker but would reuse
// the last parameter in the shared effect set: they become their plain
// counterparts or no effect; E-A0 and E-B0 (fine slides by 0) go too.
void clean_protracker_effect(note_event &event);
