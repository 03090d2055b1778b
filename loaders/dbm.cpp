// SPDX-License-Identifier: MIT
// DigiBooster Pro (Amiga) DBM0: a 60-byte header with the title, then
// big-endian chunks. "INFO" gives the counts every other chunk is sized by,
// "SONG" the orders, "INST" the instruments (each pointing to a sample and
// holding its loop), "PATT" packed patterns with two effect columns, "SMPL"
// the sample data (16-bit big-endian) and "VENV" the volume envelopes.
#include <algorithm>
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "core/effect_codes.h"

namespace {

constexpr int DBM_HEADER = 60;
constexpr int DBM_TITLE = 44;
constexpr int DBM_INSTRUMENT_SIZE = 50;
constexpr int DBM_ENVELOPE_SIZE = 136;
constexpr int DBM_ENVELOPE_POINTS = 32;
constexpr int DBM_TEMPO_COMMAND = 28;

struct dbm_state {
    loaded_module *m;
    bool counts_set = false;
    bool song_set = false;
    bool samples_read = false;
};

dbm_state &state_of(void *p) {
    return *static_cast<dbm_state *>(p);
}

bool validate(byte_view v) {
    return v.tag(0, "DBM0");
}

int dbm_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, DBM_HEADER);
    if (!validate(b.view())) return -1;
    if (title) {
        char raw[DBM_TITLE];
        b.view().copy(16, raw, DBM_TITLE);
        copy_clean_name(title, raw, DBM_TITLE);
    }
    return 0;
}

// The counts, once: every array is allocated here, so the chunks that fill
// them must come later.
int on_info(void *p, uint32_t, cursor &c, void *) {
    dbm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (st.counts_set) return -1;
    int instruments = static_cast<int>(c.be16());
    int samples = static_cast<int>(c.be16());
    c.skip(2);
    int patterns = static_cast<int>(c.be16());
    int channels = static_cast<int>(c.be16());
    if (!c.ok() || instruments >= 256 || samples > MAX_SAMPLES || patterns > MAX_PATTERNS ||
        channels < 1 || channels > MAX_CHANNELS)
        return -1;
    mod.num_instruments = instruments;
    mod.num_samples = samples;
    mod.num_patterns = patterns;
    mod.num_channels = channels;
    mod.num_tracks = patterns * channels;
    st.counts_set = true;
    if (alloc_instruments_and_samples(mod) < 0 || alloc_pattern_and_track_arrays(mod) < 0)
        return -1;
    return 0;
}

int on_song(void *p, uint32_t, cursor &c, void *) {
    dbm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (st.song_set) return 0; // only the first song plays
    c.skip(44);
    int length = static_cast<int>(c.be16());
    if (!c.ok() || length > MAX_ORDERS) return -1;
    for (int i = 0; i < length; i++) mod.orders[i] = static_cast<uint8_t>(c.be16() & 0xFF);
    if (!c.ok()) return -1;
    mod.length = length;
    st.song_set = true;
    return 0;
}

int clamp_int(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, 0x7FFFFFFF));
}

// Instruments hold their sample's loop, so they must precede the sample
// data: the sample loader checks the loop against the data it loads.
int on_inst(void *p, uint32_t, cursor &c, void *) {
    dbm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.counts_set || st.samples_read) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        char name[31];
        c.text(name, 30);
        int s = static_cast<int>(c.be16());
        int volume = static_cast<int>(c.be16());
        int rate = static_cast<int>(c.be32() & 0x7FFFFFFF);
        int64_t loop_start = c.be32();
        int64_t loop_length = c.be32();
        int pan = static_cast<int16_t>(c.be16());
        int flags = static_cast<int>(c.be16());
        if (!c.ok()) return -1;
        set_instrument_name(mod, i, name, 30);
        if (alloc_subs(mod, i, 1) < 0) return -1;
        if (s < 1 || s > mod.num_samples) continue; // a silent instrument
        sub_instrument &sub = mod.instruments[i].subs[0];
        sub.sample = s - 1;
        sub.volume = volume;
        sub.pan = std::clamp(pan + 128, 0, 255);
        if (rate) note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
        sample &smp = mod.samples[s - 1];
        smp.loop_start = clamp_int(loop_start);
        smp.loop_end = clamp_int(loop_start + loop_length);
        if (flags & 3) smp.flags |= SAMPLE_LOOP;
        if (flags & 2) smp.flags |= SAMPLE_BIDI_LOOP;
    }
    return 0;
}

// Note bytes hold the octave in the high nibble and the semitone in the
// low one; a value past the key range is no note.
uint8_t note_of(int n) {
    int note = (n >> 4) * 12 + (n & 15) + 13;
    return note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
}

// DigiBooster commands below 28 are the Protracker numbers and the shared
// codes; 28 sets the tempo; others have no effect here.
void set_command(uint8_t &type, uint8_t &param, int command, int value) {
    if (command > DBM_TEMPO_COMMAND) {
        type = param = 0;
        return;
    }
    type = command == DBM_TEMPO_COMMAND ? EFFECT_SET_TEMPO : static_cast<uint8_t>(command);
    param = static_cast<uint8_t>(value);
}

int read_packed_pattern(module_record &mod, int pat, int rows, cursor c) {
    if (rows > 0 && alloc_pattern_with_tracks(mod, pat, rows) < 0) return -1;
    int row = 0;
    while (c.left() > 0) {
        int ch = c.u8();
        if (ch == 0) {
            row++;
            continue;
        }
        int mask = c.u8();
        note_event scratch{};
        note_event *e = cell(mod, pat, row, ch - 1);
        if (!e) e = &scratch; // past the channels or rows: read and dropped
        if (mask & 0x01) e->note = note_of(c.u8());
        if (mask & 0x02) e->instrument = c.u8();
        int command = mask & 0x04 ? c.u8() : 0;
        int value = mask & 0x08 ? c.u8() : 0;
        if (mask & 0x0C) set_command(e->fx_type, e->fx_param, command, value);
        command = mask & 0x10 ? c.u8() : 0;
        value = mask & 0x20 ? c.u8() : 0;
        if (mask & 0x30) set_command(e->fx2_type, e->fx2_param, command, value);
    }
    return 0;
}

int on_patt(void *p, uint32_t, cursor &c, void *) {
    dbm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.counts_set) return -1;
    for (int pat = 0; pat < mod.num_patterns; pat++) {
        if (mod.patterns[pat]) return -1; // a second PATT
        int rows = static_cast<int>(c.be16());
        uint32_t packed = c.be32();
        if (!c.ok()) return 0; // the patterns not stored stay empty
        if (rows > MAX_ROWS) return -1;
        if (read_packed_pattern(mod, pat, rows, c.sub(packed)) < 0) return -1;
    }
    return 0;
}

int on_smpl(void *p, uint32_t, cursor &c, void *) {
    dbm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.counts_set || st.samples_read) return -1;
    st.samples_read = true;
    for (int i = 0; i < mod.num_samples; i++) {
        uint32_t flags = c.be32();
        uint32_t frames = c.be32();
        if (!c.ok()) return 0; // the samples not stored stay empty
        sample &s = mod.samples[i];
        if (flags & 4) { // 32-bit data: not played
            c.skip(int64_t{frames} * 4);
            s.flags = s.loop_start = s.loop_end = 0;
            continue;
        }
        s.length = clamp_int(frames);
        if (flags & 2) s.flags |= SAMPLE_16BIT;
        if (load_sample_in(*st.m, c, LOAD_BIG_ENDIAN, s) < 0) return -1;
    }
    return 0;
}

int on_venv(void *p, uint32_t, cursor &c, void *) {
    dbm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.counts_set) return -1;
    int count = static_cast<int>(c.be16());
    for (int k = 0; k < count && c.left() >= DBM_ENVELOPE_SIZE; k++) {
        int ins = static_cast<int>(c.be16()) - 1;
        int flags = c.u8();
        int points = c.u8();
        int sustain = c.u8();
        int loop_start = c.u8();
        int loop_end = c.u8();
        c.skip(1);
        envelope_point pt[DBM_ENVELOPE_POINTS];
        for (envelope_point &x : pt) {
            x.x = static_cast<int16_t>(c.be16());
            x.y = static_cast<int16_t>(c.be16());
        }
        if (!c.ok()) return -1;
        if (ins < 0 || ins >= mod.num_instruments) continue;
        envelope &env = mod.instruments[ins].volume_envelope;
        env.flags = flags & (ENV_ON | ENV_SUSTAIN | ENV_LOOP);
        env.num_points = points;
        env.sustain_start = sustain;
        env.loop_start = loop_start;
        env.loop_end = loop_end;
        std::copy(pt, pt + DBM_ENVELOPE_POINTS, env.points);
    }
    return 0;
}

int dbm_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[DBM_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, DBM_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    char title[DBM_TITLE];
    head.copy(16, title, DBM_TITLE);
    copy_clean_name(mod.name, title, DBM_TITLE);
    set_module_type(mod, "DigiBooster Pro %d.%02x DBM0", head.at(4), head.at(5));
    // An instrument's rate is its middle C's, counted from 8363 Hz.
    m.c4_rate = 8363;
    dbm_state st;
    st.m = &m;
    chunk_reader r;
    r.on("INFO", on_info);
    r.on("SONG", on_song);
    r.on("INST", on_inst);
    r.on("PATT", on_patt);
    r.on("SMPL", on_smpl);
    r.on("VENV", on_venv);
    if (r.read(c, &st) < 0 || !st.counts_set) return -1;
    for (int ch = 0; ch < mod.num_channels; ch++) mod.channels[ch].pan = 128;
    // A sample without data (none stored, or 32-bit) keeps no loop.
    for (int i = 0; i < mod.num_samples; i++)
        if (!mod.samples[i].data) mod.samples[i] = sample{};
    return 0;
}

} // namespace

extern const loader_entry dbm_loader = {"DigiBooster Pro", dbm_test, dbm_load};
