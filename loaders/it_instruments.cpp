// SPDX-License-Identifier: MIT
// Impulse Tracker instruments and samples. Instruments map the keyboard to
// samples and carry three envelopes, new-note actions and filter settings;
// formats below compatible version 2.00 store the older instrument with one
// volume envelope. Sample headers give each sub-instrument that plays the
// sample its defaults; the data may be stored compressed (2.14 and up).
#include <cstdio>
#include <cstring>
#include <vector>

#include "loaders/it_common.h"
#include "loaders/it_decompress.h"
#include "loading/bytes.h"
#include "loading/data_handle.h"
#include "loading/loader_helpers.h"

namespace {

constexpr int INSTRUMENT_SIZE = 554;
constexpr int NEW_INSTRUMENT_SIZE = 304 + 3 * 82; // without the trailing pad
constexpr int ENVELOPE_RECORD_SIZE = 82;
constexpr int ENVELOPE_NODES = 25;
constexpr int SAMPLE_HEADER_SIZE = 80;
constexpr int KEYS = 120;

// Sample flags and convert bits
constexpr int IS_PRESENT = 0x01;
constexpr int IS_16BIT = 0x02;
constexpr int IS_COMPRESSED = 0x08;
constexpr int IS_LOOP = 0x10;
constexpr int IS_BIDI = 0x40;
constexpr int CVT_SIGNED = 0x01;
constexpr int CVT_DOUBLE_DELTA = 0x04;

// --- Names ---

// IT pads names with NULs or blanks, and some trackers leave NULs inside a
// name; those become blanks so the text after them survives.
void copy_it_name(char *dst, const uint8_t *src) {
    char name[27];
    memcpy(name, src, 26);
    for (int i = 0; i < 25; i++)
        if (name[i] == 0) name[i] = ' ';
    name[25] = name[26] = 0;
    copy_clean_name(dst, name, 25);
}

// --- Envelopes ---

int envelope_flags(int stored) {
    int flags = 0;
    if (stored & 1) flags |= ENV_ON;
    if (stored & 2) flags |= ENV_LOOP;
    if (stored & 4) flags |= ENV_SUSTAIN | ENV_SUSTAIN_LOOP;
    if (stored & 8) flags |= ENV_SUSTAIN | ENV_CARRY;
    return flags;
}

// Old instruments hold one volume envelope as (tick, value) pairs ended by a
// tick of 0xFF; a list without its end mark is damaged.
bool read_old_envelope(const uint8_t *ins, envelope &env) {
    env.flags = envelope_flags(ins[17]);
    env.loop_start = ins[18];
    env.loop_end = ins[19];
    env.sustain_start = ins[20];
    env.sustain_end = ins[21];
    const uint8_t *nodes = ins + 504;
    for (int i = 0; i < ENVELOPE_NODES; i++) {
        if (nodes[2 * i] == 0xFF) {
            env.num_points = i;
            return true;
        }
        env.points[i].x = nodes[2 * i];
        env.points[i].y = nodes[2 * i + 1];
    }
    return false;
}

enum envelope_kind { VOLUME_ENVELOPE, PAN_ENVELOPE, PITCH_ENVELOPE };

// One 82-byte record of a new instrument. Only 25 nodes are stored, so a
// larger node count is damage and leaves the envelope empty; the record is
// still consumed whole by the caller.
void read_new_envelope(const uint8_t *rec, envelope &env, envelope_kind kind) {
    const int count = rec[1];
    if (count > ENVELOPE_NODES) return;
    env.flags = envelope_flags(rec[0] & 0x0E);
    if ((rec[0] & 1) && count > 0) env.flags |= ENV_ON;
    env.num_points = count;
    env.loop_start = rec[2];
    env.loop_end = rec[3];
    env.sustain_start = rec[4];
    env.sustain_end = rec[5];
    const bool filter = kind == PITCH_ENVELOPE && (rec[0] & 0x80);
    if (filter) env.flags |= ENV_FILTER;
    for (int i = 0; i < count; i++) {
        int y = int8_t(rec[6 + 3 * i]);
        env.points[i].x = int16_t(le16(rec + 7 + 3 * i));
        if (kind == PAN_ENVELOPE && (env.flags & ENV_ON)) y += 32;
        if (kind == PITCH_ENVELOPE) y = filter ? (y + 32) * 4 : y * 50;
        env.points[i].y = int16_t(y);
    }
}

// --- Keyboard ---

// Numbers the samples an instrument uses in order of first appearance and
// maps each key to (sub-instrument, transpose). Keys naming no sample, or a
// sample the module does not have, play nothing. Old instruments mapped empty
// keys to their first sample, which only exists when the instrument has one.
// Returns the number of sub-instruments; `sample_of_sub` gets their samples.
int build_key_map(instrument &ins, const uint8_t *keyboard, bool new_format, int num_samples,
                  int sample_of_sub[KEYS]) {
    uint8_t sub_of_sample[256];
    memset(sub_of_sample, 0xFF, sizeof sub_of_sample);
    const uint8_t empty_sub = new_format ? 255 : 0;
    int subs = 0;
    for (int l = 0; l < KEYS; l++) {
        const int n = keyboard[2 * l], s = keyboard[2 * l + 1];
        key_map_entry &key = ins.key_map[l];
        key.transpose = 0;
        if (s == 0 || s > 120) {
            key.sub = empty_sub;
        } else if (s > num_samples) {
            key.sub = 255;
        } else {
            if (sub_of_sample[s] == 0xFF) {
                sub_of_sample[s] = uint8_t(subs);
                sample_of_sub[subs++] = s - 1;
            }
            key.sub = sub_of_sample[s];
            key.transpose = int8_t(n - l);
        }
    }
    ins.key_map[KEYS] = {0, 0};
    if (subs == 0)
        for (key_map_entry &key : ins.key_map) key.sub = 255;
    return subs;
}

// --- Instruments ---

constexpr int duplicate_actions[4] = {0, 2, 3, 0};

} // namespace

int it_load_instrument(loaded_module &m, data_handle *h, int start, int k, uint32_t pointer,
                       bool new_format) {
    module_record &mod = m.mod;
    instrument &ins = mod.instruments[k];
    uint8_t b[INSTRUMENT_SIZE];
    const int need = new_format ? NEW_INSTRUMENT_SIZE : INSTRUMENT_SIZE;
    if (handle_seek(h, long(start) + pointer, SEEK_SET) < 0 ||
        int(handle_read(b, 1, need, h)) != need)
        return -1;
    if (new_format && memcmp(b, "IMPI", 4) != 0) return -1;
    copy_it_name(ins.name, b + 32);

    int sample_of_sub[KEYS];
    const int subs = build_key_map(ins, b + 64, new_format, mod.num_samples, sample_of_sub);
    if (alloc_subs(mod, k, subs) < 0) return -1;
    ins.num_subs = subs;

    if (new_format) {
        ins.fadeout = le16(b + 20) * 64;
        ins.volume = b[24] / 2;
        for (int e = 0; e < 3; e++) {
            envelope &env = e == 0   ? ins.volume_envelope
                            : e == 1 ? ins.pan_envelope
                                     : ins.pitch_envelope;
            read_new_envelope(b + 304 + e * ENVELOPE_RECORD_SIZE, env, envelope_kind(e));
        }
    } else {
        ins.fadeout = le16(b + 24) * 128;
        if (!read_old_envelope(b, ins.volume_envelope)) return -1;
    }

    for (int i = 0; i < subs; i++) {
        sub_instrument &sub = ins.subs[i];
        sub.sample = sample_of_sub[i];
        sub.pan = 128;
        if (new_format) {
            sub.new_note_action = b[17];
            sub.duplicate_check = b[18];
            sub.duplicate_action = duplicate_actions[b[19] & 3];
            sub.pan = (b[25] & 0x80) ? -1 : it_cap_pan(b[25] * 4);
            sub.filter_cutoff = b[58];
            sub.filter_resonance = b[59];
            sub.random_variation = static_cast<int>(le16(b + 26));
        } else {
            sub.new_note_action = b[26];
            sub.duplicate_check = b[27] ? 1 : 0;
            sub.duplicate_action = 0;
        }
    }
    return 0;
}

namespace {

// --- Samples ---

struct it_sample_header {
    int global_volume, flags, volume, convert, pan;
    uint32_t length, loop_start, loop_end, c5_rate, data_offset;
    int vibrato_speed, vibrato_depth, vibrato_rate, vibrato_wave;
};

void parse_sample_header(const uint8_t *b, it_sample_header &s) {
    s.global_volume = b[17];
    s.flags = b[18];
    s.volume = b[19];
    s.convert = b[46];
    s.pan = b[47];
    s.length = le32(b + 48);
    s.loop_start = le32(b + 52);
    s.loop_end = le32(b + 56);
    s.c5_rate = le32(b + 60);
    s.data_offset = le32(b + 72);
    s.vibrato_speed = b[76];
    s.vibrato_depth = b[77];
    s.vibrato_rate = b[78];
    s.vibrato_wave = b[79];
}

// Gives every sub-instrument that plays sample j the sample's defaults.
void apply_sample_defaults(module_record &mod, int j, const it_sample_header &sh) {
    int transpose, finetune, rate_bend;
    note_and_finetune_of_rate(int(sh.c5_rate > 0x7FFFFFFF ? 0x7FFFFFFF : sh.c5_rate), &transpose,
                              &finetune, &rate_bend);
    for (int i = 0; i < mod.num_instruments; i++) {
        instrument &ins = mod.instruments[i];
        for (int k = 0; k < ins.num_subs; k++) {
            sub_instrument &sub = ins.subs[k];
            if (sub.sample != j) continue;
            sub.volume = sh.volume;
            sub.global_volume = sh.global_volume;
            sub.vibrato_rate = sh.vibrato_speed;
            sub.vibrato_depth = sh.vibrato_depth / 2;
            sub.vibrato_wave = sh.vibrato_wave;
            sub.vibrato_sweep = (sh.vibrato_rate / 2) ^ 127;
            sub.transpose = transpose;
            sub.finetune = finetune;
            sub.rate_bend = rate_bend;
            if (sh.pan & 0x80) sub.pan = it_cap_pan((sh.pan & 0x7F) * 4);
        }
    }
}

// Loads the sample data. A sample that is marked absent, or too short to
// play, gets no frames at all, so no length ever points past missing data.
// Where the data size is known, the length is bounded by what the file can
// hold, so a damaged length cannot ask for a huge buffer.
int load_sample_data(loaded_module &m, data_handle *h, int start, sample &s,
                     const it_sample_header &sh) {
    const bool compressed = sh.flags & IS_COMPRESSED;
    if (!(sh.flags & IS_PRESENT) || s.length < 2) {
        s.length = s.loop_start = s.loop_end = 0;
        s.flags &= ~(SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
        return 0;
    }
    const long position = long(start) + sh.data_offset;
    if (!seek_sample_data(h, position)) {
        s.length = s.loop_start = s.loop_end = 0; // data past the end: an empty sample
        s.flags &= ~(SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
        return 0;
    }
    const int size = handle_size(h);
    if (size >= 0) {
        const long available = size > position ? size - position : 0;
        const long frame_bytes = (s.flags & SAMPLE_16BIT) ? 2 : 1;
        // Compressed frames take at least one bit each
        const long most = compressed ? available * 8 : available / frame_bytes;
        if (s.length > most) s.length = int(most);
    }
    if (s.loop_end > s.length || s.loop_start >= s.loop_end)
        s.flags &= ~(SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
    const int load_flags = (sh.convert & CVT_SIGNED) ? 0 : LOAD_UNSIGNED;
    if (!compressed) return load_sample(&m, h, load_flags, s, nullptr);

    std::vector<int16_t> frames(size_t(s.length));
    const bool double_delta = sh.convert & CVT_DOUBLE_DELTA;
    // Data that ends early leaves the remaining frames silent
    if (s.flags & SAMPLE_16BIT)
        decode_it_sample_16(h, frames.data(), s.length, double_delta);
    else
        decode_it_sample_8(h, reinterpret_cast<int8_t *>(frames.data()), s.length, double_delta);
    return load_sample(&m, h, load_flags | LOAD_FROM_BUFFER, s, frames.data());
}

} // namespace

int it_load_sample(loaded_module &m, data_handle *h, int start, int j, uint32_t pointer,
                   bool sample_mode) {
    module_record &mod = m.mod;
    if (sample_mode && alloc_subs(mod, j, 1) < 0) return -1;
    uint8_t b[SAMPLE_HEADER_SIZE];
    if (handle_seek(h, long(start) + pointer, SEEK_SET) < 0 ||
        handle_read(b, 1, SAMPLE_HEADER_SIZE, h) != SAMPLE_HEADER_SIZE)
        return -1;
    if (memcmp(b, "IMPS", 4) != 0) return -1;
    it_sample_header sh;
    parse_sample_header(b, sh);
    if (sh.length > 0x10000000) return -1;

    sample &s = mod.samples[j];
    s.flags = (sh.flags & IS_16BIT) ? SAMPLE_16BIT : 0;
    s.length = int(sh.length);
    s.loop_start = int(sh.loop_start > 0x10000000 ? 0x10000000 : sh.loop_start);
    s.loop_end = int(sh.loop_end > 0x10000000 ? 0x10000000 : sh.loop_end);
    if (sh.flags & IS_LOOP) s.flags |= SAMPLE_LOOP;
    if (sh.flags & IS_BIDI) s.flags |= SAMPLE_BIDI_LOOP;

    if (sample_mode) {
        instrument &ins = mod.instruments[j];
        ins.volume = 64; // neutral: only the sample's global volume counts
        sub_instrument &sub = ins.subs[0];
        sub.volume = sh.volume;
        sub.pan = 128;
        sub.sample = j;
        ins.num_subs = s.length != 0 ? 1 : 0;
        if (ins.num_subs == 0)
            for (key_map_entry &key : ins.key_map) key.sub = 255;
        copy_it_name(ins.name, b + 20);
    } else {
        copy_it_name(s.name, b + 20);
    }
    apply_sample_defaults(mod, j, sh);
    return load_sample_data(m, h, start, s, sh);
}
