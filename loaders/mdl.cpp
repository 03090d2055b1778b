// SPDX-License-Identifier: MIT
// Digitrakker (DOS) MDL modules: "DMDL", a version byte, then chunks with
// 2-byte ids and little-endian sizes. Files of major version 0 have plain
// sample instruments; from 1.0 on, instruments hold several samples over key
// ranges, with volume, panning and pitch envelopes. Patterns name shared
// tracks, each stored as a short command code, and every event has two
// effect columns. Samples are plain or bit-packed delta coded.
// The chunks are staged and the module is built after the walk: the tables
// then never depend on which chunk a damaged file happens to put first, and
// the track numbers of the patterns are checked against the tracks that
// really exist.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "loaders/blank_names.h"
#include "loaders/packed_samples.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int MDL_TITLE_AT = 11; // "DMDL", version, the "IN" id and its size
constexpr int MDL_TITLE_SIZE = 32;
constexpr int MDL_CHANNEL_BYTES = 32;
constexpr int MDL_NEW_LAYOUT = 0x10; // from 1.0: "II", and new "PA" and "IS" layouts
constexpr int MDL_TRACK_ROWS = 256;
constexpr int MDL_OLD_PATTERN_ROWS = 64;
constexpr int MDL_NOTE_OFFSET = 12;
constexpr int MDL_STORED_KEY_OFF = 255;
constexpr int MDL_ENVELOPE_SIZE = 33;
constexpr int MDL_ENVELOPE_POINTS = 15;
constexpr int MDL_SUB_SIZE = 14;
constexpr uint32_t MDL_MAX_PACKED_8 = 0x80000;
constexpr uint32_t MDL_MAX_PACKED_16 = 0x10000000;
constexpr int NO_ENVELOPE = -1;
constexpr int NOT_FOUND = -1;

enum packing { PACK_NONE = 0, PACK_8BIT = 1, PACK_16BIT = 2 };
enum envelope_kind { ENV_KIND_VOLUME, ENV_KIND_PAN, ENV_KIND_PITCH, ENV_KINDS };

struct mdl_header {
    uint8_t tag[4];
    int version;
};

bool read_header(cursor &c, mdl_header &hdr) {
    c.read(hdr.tag, 4);
    hdr.version = c.u8();
    return c.ok() && std::memcmp(hdr.tag, "DMDL", 4) == 0;
}

int mdl_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, MDL_TITLE_AT + MDL_TITLE_SIZE);
    byte_view v = b.view();
    if (v.needs(5) || !v.tag(0, "DMDL")) return -1;
    if (title) {
        char raw[MDL_TITLE_SIZE] = {};
        if (v.tag(5, "IN")) v.copy(MDL_TITLE_AT, raw, MDL_TITLE_SIZE);
        copy_clean_name(title, raw, MDL_TITLE_SIZE);
    }
    return 0;
}

// What the chunks say, kept until the walk has ended.
struct mdl_instrument {
    int stored; // the number the tracks use
    char name[32];
    std::vector<sub_instrument> subs;
    key_map_entry key_map[MAX_KEYS];
    int fadeout;
    int envelope[ENV_KINDS]; // envelope numbers, NO_ENVELOPE for none
};

struct mdl_sample {
    int stored; // the number the sub-instruments use
    sample s;
    int rate; // C-4 rate
    int packing;
};

struct mdl_pattern {
    int rows;
    int tracks[MDL_CHANNEL_BYTES]; // 0 (the empty track) where none is stored
};

struct mdl_state {
    loaded_module *m;
    int version;
    bool header, instruments, samples, data, patterns, tracks;
    std::vector<mdl_instrument> inst;
    std::vector<mdl_sample> smp;
    std::vector<mdl_pattern> pat;
    std::vector<std::vector<note_event>> trk; // tracks 1.. (track 0 is made empty)
    std::vector<std::vector<uint8_t>> env[ENV_KINDS];
    bool built; // instruments and samples are in the module
};

mdl_state &state_of(void *s) {
    return *static_cast<mdl_state *>(s);
}

// ---- "IN" ----

int read_info(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    module_record &mod = st.m->mod;
    if (st.header) return -1; // one header, and it comes first
    st.header = true;
    data.text(mod.name, MDL_TITLE_SIZE);
    data.skip(20); // composer
    int length = static_cast<int>(data.le16());
    int restart = static_cast<int>(data.le16());
    data.u8(); // main volume
    mod.initial_speed = data.u8();
    mod.initial_bpm = data.u8();
    uint8_t channel[MDL_CHANNEL_BYTES];
    data.read(channel, sizeof channel);
    if (!data.ok() || length > MAX_ORDERS || restart >= MAX_ORDERS) return -1;
    mod.length = length;
    mod.restart = restart;
    mod.num_channels = 0;
    while (mod.num_channels < MDL_CHANNEL_BYTES && !(channel[mod.num_channels] & 0x80))
        mod.num_channels++;
    if (mod.num_channels == 0) return -1;
    for (int c = 0; c < MDL_CHANNEL_BYTES; c++) mod.channels[c].pan = (channel[c] & 0x7F) * 2;
    data.read(mod.orders, static_cast<size_t>(length));
    return data.ok() ? 0 : -1;
}

// ---- "PA" ----

int start_patterns(mdl_state &st, cursor &data) {
    if (!st.header || st.patterns) return -1;
    st.patterns = true;
    int count = data.u8();
    if (!data.ok()) return -1;
    st.pat.assign(static_cast<size_t>(count), mdl_pattern{});
    return count;
}

int read_patterns_old(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    int count = start_patterns(st, data);
    if (count < 0) return -1;
    for (mdl_pattern &p : st.pat) {
        p.rows = MDL_OLD_PATTERN_ROWS;
        for (int &t : p.tracks) t = static_cast<int>(data.le16());
    }
    return data.ok() ? 0 : -1;
}

int read_patterns_new(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    int count = start_patterns(st, data);
    if (count < 0) return -1;
    for (mdl_pattern &p : st.pat) {
        int stored = data.u8();
        p.rows = data.u8() + 1;
        data.skip(16); // name
        for (int c = 0; c < stored; c++) {
            int t = static_cast<int>(data.le16());
            if (c < MDL_CHANNEL_BYTES) p.tracks[c] = t;
        }
    }
    return data.ok() ? 0 : -1;
}

// ---- "TR": the track code ----

// Each column's own codes 0-6, then the codes both share; 14 has rules of
// its own (extended_effect).
constexpr int FX_NONE = -1;
constexpr int FX_EXTENDED_RULES = -2;
constexpr int effect_map[2][16] = {
    {FX_NONE, EFFECT_PITCH_SLIDE_UP, EFFECT_PITCH_SLIDE_DOWN, EFFECT_TONE_PORTAMENTO,
     EFFECT_VIBRATO, EFFECT_ARPEGGIO, FX_NONE, EFFECT_SET_TEMPO, FX_NONE, FX_NONE, FX_NONE,
     EFFECT_ORDER_JUMP, EFFECT_SET_VOLUME, EFFECT_PATTERN_BREAK, FX_EXTENDED_RULES,
     EFFECT_SET_SPEED},
    {FX_NONE, EFFECT_VOLUME_SLIDE_UP, EFFECT_VOLUME_SLIDE_DOWN, EFFECT_MULTI_RETRIGGER,
     EFFECT_TREMOLO, EFFECT_TREMOR, FX_NONE, EFFECT_SET_TEMPO, FX_NONE, FX_NONE, FX_NONE,
     EFFECT_ORDER_JUMP, EFFECT_SET_VOLUME, EFFECT_PATTERN_BREAK, FX_EXTENDED_RULES,
     EFFECT_SET_SPEED},
};

// Code 14: sub-commands 1 and 2 slide the pan left and right; 0, 3 and 8
// are dropped; the rest stay extended commands.
void extended_effect(uint8_t &type, uint8_t &param) {
    int sub = param >> 4, x = param & 0x0F;
    if (param >= 0x90 || (sub >= 4 && sub <= 7)) {
        type = EFFECT_EXTENDED;
    } else if (sub == 1) {
        type = EFFECT_PAN_SLIDE;
        param = static_cast<uint8_t>(x << 4);
    } else if (sub == 2) {
        type = EFFECT_PAN_SLIDE;
        param = static_cast<uint8_t>(x);
    } else {
        type = param = 0;
    }
}

void translate_effect(int column, uint8_t &type, uint8_t &param) {
    int mapped = effect_map[column][type & 0x0F];
    if (mapped == FX_EXTENDED_RULES) {
        extended_effect(type, param);
    } else if (mapped == FX_NONE) {
        type = param = 0;
    } else {
        type = static_cast<uint8_t>(mapped);
    }
}

// A new event: bits 2-7 of the command byte say which bytes follow.
note_event read_event(cursor &code, int b) {
    note_event e{};
    if (b & 0x04) {
        int v = code.u8();
        int note = v + MDL_NOTE_OFFSET;
        e.note = static_cast<uint8_t>(v == MDL_STORED_KEY_OFF ? NOTE_KEY_OFF
                                      : note <= MAX_KEYS      ? note
                                                              : 0);
    }
    if (b & 0x08) e.instrument = code.u8();
    if (b & 0x10) e.volume = code.u8();
    if (b & 0x20) {
        int fx = code.u8();
        e.fx_type = static_cast<uint8_t>(fx & 0x0F);
        e.fx2_type = static_cast<uint8_t>(fx >> 4);
    }
    if (b & 0x40) e.fx_param = code.u8();
    if (b & 0x80) e.fx2_param = code.u8();
    return e;
}

// Commands (low two bits) with an argument n in the upper six: skip n + 1
// rows, repeat the previous row n + 1 times (on row 0 the previous row is
// an empty event), copy row n here, or a new event. The track keeps 64,
// 128 or 256 rows, whichever holds the rows reached.
int decode_track(cursor &code, std::vector<note_event> &out) {
    note_event rows[MDL_TRACK_ROWS] = {};
    int row = 0;
    while (!code.at_end()) {
        if (row >= MDL_TRACK_ROWS) return -1;
        int b = code.u8(), n = b >> 2;
        switch (b & 3) {
        case 0: row += n + 1; break;
        case 1: {
            if (row + n >= MDL_TRACK_ROWS) return -1;
            note_event previous = row > 0 ? rows[row - 1] : note_event{};
            for (int i = 0; i <= n; i++) rows[row + i] = previous;
            row += n + 1;
            break;
        }
        case 2:
            if (n == row) return -1;
            rows[row] = rows[n];
            row++;
            break;
        default: rows[row++] = read_event(code, b); break;
        }
        if (!code.ok()) return -1;
    }
    int kept = row <= 64 ? 64 : row <= 128 ? 128 : MDL_TRACK_ROWS;
    out.assign(rows, rows + kept);
    for (note_event &e : out) {
        translate_effect(0, e.fx_type, e.fx_param);
        translate_effect(1, e.fx2_type, e.fx2_param);
    }
    return 0;
}

int read_tracks(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    if (!st.header || st.tracks) return -1;
    st.tracks = true;
    int count = static_cast<int>(data.le16());
    if (!data.ok()) return -1;
    // Each track costs at least its 2-byte size, so the list grows only
    // with tracks the chunk really holds.
    for (int t = 0; t < count; t++) {
        uint32_t bytes = data.le16();
        if (!data.ok() || data.left() < bytes) return -1;
        cursor code = data.sub(bytes);
        st.trk.emplace_back();
        if (decode_track(code, st.trk.back()) < 0) return -1;
    }
    return 0;
}

// ---- "II", "IS" ----

int clamp_field(int64_t v) {
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Sub-instrument record j of an instrument: its key range runs from the
// previous range's end + 13 (0 for the first) to its own end + 12.
void read_sub(cursor &data, mdl_instrument &ins, int j, int &next_key) {
    uint8_t r[MDL_SUB_SIZE];
    data.read(r, sizeof r);
    sub_instrument &sub = ins.subs[static_cast<size_t>(j)];
    sub.sample = r[0];
    sub.volume = (r[3] & 0x40) ? r[2] : 255;
    sub.pan = (r[5] & 0x40) ? std::min(r[4] * 2, 255) : 128;
    sub.vibrato_rate = r[8];
    sub.vibrato_depth = r[9] * 2;
    sub.vibrato_sweep = r[10];
    sub.vibrato_wave = r[11];
    for (int k = next_key; k <= r[1] + 12 && k < MAX_KEYS; k++)
        ins.key_map[k].sub = static_cast<uint8_t>(j);
    next_key = r[1] + 13;
    if (j > 0) return;
    ins.fadeout = r[6] | r[7] << 8;
    const uint8_t env_bytes[ENV_KINDS] = {r[3], r[5], r[13]};
    for (int k = 0; k < ENV_KINDS; k++)
        ins.envelope[k] = (env_bytes[k] & 0x80) ? env_bytes[k] & 0x3F : NO_ENVELOPE;
}

mdl_instrument new_instrument(int stored, const uint8_t *name, uint8_t key_sub) {
    mdl_instrument ins{};
    ins.stored = stored;
    copy_blank_cleaned_name(ins.name, sizeof ins.name, name, MDL_TITLE_SIZE);
    for (key_map_entry &k : ins.key_map) k = {key_sub, 0};
    std::fill(std::begin(ins.envelope), std::end(ins.envelope), NO_ENVELOPE);
    return ins;
}

int read_instruments(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    if (!st.header || st.instruments || st.data) return -1;
    st.instruments = true;
    int count = data.u8();
    for (int i = 0; i < count && data.ok(); i++) {
        int stored = data.u8();
        int subs = data.u8();
        uint8_t name[MDL_TITLE_SIZE];
        data.read(name, sizeof name);
        st.inst.push_back(new_instrument(stored, name, 255));
        mdl_instrument &ins = st.inst.back();
        ins.subs.assign(static_cast<size_t>(subs), sub_instrument{});
        int next_key = 0;
        for (int j = 0; j < subs; j++) read_sub(data, ins, j, next_key);
    }
    return data.ok() ? 0 : -1;
}

// Length, loop start and loop length (in bytes for 16-bit samples) and the
// flags byte, shared by both layouts.
void read_sample_shape(cursor &data, mdl_sample &out) {
    sample &s = out.s;
    int64_t length = data.le32(), loop_start = data.le32(), loop_length = data.le32();
    s.flags = loop_length > 0 ? SAMPLE_LOOP : 0;
    s.length = clamp_field(length);
    s.loop_start = clamp_field(loop_start);
    s.loop_end = clamp_field(loop_start + loop_length);
}

void apply_sample_flags(mdl_sample &out, int flags) {
    sample &s = out.s;
    if (flags & 0x01) {
        s.flags |= SAMPLE_16BIT;
        s.length /= 2;
        s.loop_start /= 2;
        s.loop_end /= 2;
    }
    if (flags & 0x02) s.flags |= SAMPLE_BIDI_LOOP;
    out.packing = (flags >> 2) & 3;
}

int start_samples(mdl_state &st, cursor &data) {
    if (!st.header || st.samples || st.data) return -1;
    st.samples = true;
    int count = data.u8();
    return data.ok() ? count : -1;
}

int read_samples_new(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    int count = start_samples(st, data);
    for (int i = 0; i < count && data.ok(); i++) {
        mdl_sample out{};
        out.stored = data.u8();
        uint8_t name[MDL_TITLE_SIZE];
        data.read(name, sizeof name);
        copy_blank_cleaned_name(out.s.name, sizeof out.s.name, name, MDL_TITLE_SIZE);
        data.skip(8); // file name
        out.rate = clamp_field(data.le32());
        read_sample_shape(data, out);
        data.u8(); // volume
        apply_sample_flags(out, data.u8());
        st.smp.push_back(out);
    }
    return count >= 0 && data.ok() ? 0 : -1;
}

// The old layout makes an instrument of each sample, played over the whole
// keyboard at the sample's volume.
int read_samples_old(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    int count = start_samples(st, data);
    for (int i = 0; i < count && data.ok(); i++) {
        mdl_sample out{};
        out.stored = data.u8();
        uint8_t name[MDL_TITLE_SIZE];
        data.read(name, sizeof name);
        data.skip(8); // file name
        out.rate = static_cast<int>(data.le16());
        read_sample_shape(data, out);
        int volume = data.u8();
        apply_sample_flags(out, data.u8());
        st.smp.push_back(out);
        st.inst.push_back(new_instrument(out.stored, name, 0));
        sub_instrument sub{};
        sub.sample = out.stored;
        sub.volume = volume;
        sub.pan = 128;
        st.inst.back().subs.push_back(sub);
    }
    return count >= 0 && data.ok() ? 0 : -1;
}

// ---- "VE", "PE", "FE" ----

template <int KIND> int read_envelopes(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    if (!st.header) return -1;
    int count = data.u8();
    for (int i = 0; i < count && data.ok(); i++) {
        std::vector<uint8_t> rec(MDL_ENVELOPE_SIZE);
        data.read(rec.data(), rec.size());
        st.env[KIND].push_back(std::move(rec));
    }
    return data.ok() ? 0 : -1;
}

// ---- Building the instruments and samples ----

// The first index of each stored number, NOT_FOUND for numbers nobody has.
template <typename T> void index_of_stored(const std::vector<T> &list, int (&index)[256]) {
    std::fill(std::begin(index), std::end(index), NOT_FOUND);
    for (size_t k = list.size(); k-- > 0;) index[list[k].stored & 0xFF] = static_cast<int>(k);
}

// Sub-instruments name samples by stored number: each becomes the sample's
// index, tuned by its C-4 rate. A number no sample has stays as it is.
void renumber_samples(const mdl_state &st, std::vector<sub_instrument> &subs) {
    int index[256];
    index_of_stored(st.smp, index);
    for (sub_instrument &sub : subs) {
        int k = sub.sample >= 0 && sub.sample <= 255 ? index[sub.sample] : NOT_FOUND;
        if (k == NOT_FOUND) continue;
        sub.sample = k;
        sub.transpose = sub.finetune = 0;
        int rate = st.smp[static_cast<size_t>(k)].rate;
        if (rate > 0)
            note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    }
}

int build_instruments(mdl_state &st) {
    if (st.built) return 0;
    st.built = true;
    module_record &mod = st.m->mod;
    mod.num_instruments = static_cast<int>(st.inst.size());
    mod.num_samples = static_cast<int>(st.smp.size());
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        mdl_instrument &src = st.inst[static_cast<size_t>(i)];
        instrument &ins = mod.instruments[i];
        std::memcpy(ins.name, src.name, sizeof ins.name);
        std::memcpy(ins.key_map, src.key_map, sizeof ins.key_map);
        ins.fadeout = src.fadeout;
        renumber_samples(st, src.subs);
        if (alloc_subs(mod, i, static_cast<int>(src.subs.size())) < 0) return -1;
        std::copy(src.subs.begin(), src.subs.end(), ins.subs);
    }
    for (int i = 0; i < mod.num_samples; i++) mod.samples[i] = st.smp[static_cast<size_t>(i)].s;
    return 0;
}

// ---- "SA" ----

int read_packed(mdl_state &st, int i, cursor &data) {
    sample &s = st.m->mod.samples[i];
    const bool wide = s.flags & SAMPLE_16BIT;
    const int packing = st.smp[static_cast<size_t>(i)].packing;
    if (packing != (wide ? PACK_16BIT : PACK_8BIT)) return -1;
    uint32_t stored = data.le32();
    uint32_t limit = wide ? MDL_MAX_PACKED_16 : MDL_MAX_PACKED_8;
    if (!data.ok() || stored == 0 || stored > limit || data.left() < stored) return -1;
    std::vector<uint8_t> code(stored);
    data.read(code.data(), code.size());
    size_t frames =
        std::min<size_t>(static_cast<size_t>(s.length), packed_sample_max_frames(stored, wide));
    std::vector<uint8_t> pcm(frames * (wide ? 2 : 1));
    int r = wide ? decode_packed_sample_16(code.data(), code.size(), pcm.data(), frames)
                 : decode_packed_sample_8(code.data(), code.size(), pcm.data(), frames);
    if (r < 0) return -1;
    s.length = static_cast<int>(frames);
    if (frames == 0) return 0;
    return load_sample(st.m, nullptr, LOAD_FROM_BUFFER, s, pcm.data());
}

// Plain data is cut to the bytes the chunk holds.
int read_plain(mdl_state &st, int i, cursor &data) {
    sample &s = st.m->mod.samples[i];
    const int width = (s.flags & SAMPLE_16BIT) ? 2 : 1;
    int64_t frames = std::min<int64_t>(s.length, data.left() / width);
    std::vector<uint8_t> pcm(static_cast<size_t>(frames * width));
    data.read(pcm.data(), pcm.size());
    s.length = static_cast<int>(frames);
    if (frames == 0) return 0;
    return load_sample(st.m, nullptr, LOAD_FROM_BUFFER, s, pcm.data());
}

int read_sample_data(void *state, uint32_t, cursor &data, void *) {
    mdl_state &st = state_of(state);
    bool needs_instruments = st.version >= MDL_NEW_LAYOUT;
    if (!st.header || st.data || !st.samples || (needs_instruments && !st.instruments)) return -1;
    st.data = true;
    if (build_instruments(st) < 0) return -1;
    for (int i = 0; i < st.m->mod.num_samples; i++) {
        int packing = st.smp[static_cast<size_t>(i)].packing;
        int r = packing == PACK_NONE ? read_plain(st, i, data) : read_packed(st, i, data);
        if (r < 0) return -1;
    }
    return 0;
}

// ---- After the walk ----

int build_patterns(mdl_state &st) {
    module_record &mod = st.m->mod;
    mod.num_patterns = static_cast<int>(st.pat.size());
    mod.num_tracks = static_cast<int>(st.trk.size()) + 1;
    for (const mdl_pattern &p : st.pat)
        for (int c = 0; c < mod.num_channels; c++)
            if (p.tracks[c] >= mod.num_tracks) return -1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    if (alloc_track(mod, 0, MDL_TRACK_ROWS) < 0) return -1;
    for (int t = 1; t < mod.num_tracks; t++) {
        std::vector<note_event> &src = st.trk[static_cast<size_t>(t - 1)];
        if (alloc_track(mod, t, static_cast<int>(src.size())) < 0) return -1;
        std::copy(src.begin(), src.end(), mod.tracks[t]->events);
        std::vector<note_event>().swap(src);
    }
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern(mod, p) < 0) return -1;
        mod.patterns[p]->rows = st.pat[static_cast<size_t>(p)].rows;
        for (int c = 0; c < mod.num_channels; c++)
            mod.patterns[p]->track_index[c] = st.pat[static_cast<size_t>(p)].tracks[c];
    }
    return 0;
}

// Tracks name instruments by stored number: each becomes its index + 1.
void renumber_instruments(const mdl_state &st) {
    module_record &mod = st.m->mod;
    int index[256];
    index_of_stored(st.inst, index);
    for (int t = 0; t < mod.num_tracks; t++)
        for (int r = 0; r < mod.tracks[t]->rows; r++) {
            uint8_t &ins = mod.tracks[t]->events[r].instrument;
            if (ins != 0 && index[ins] != NOT_FOUND) ins = static_cast<uint8_t>(index[ins] + 1);
        }
}

// Pairs (x step, y) from x = -1, ended by a step of 0; the sustain point
// and the loop points are nibbles of the last two bytes.
void apply_envelope(envelope &env, const std::vector<uint8_t> *rec) {
    env = envelope{};
    env.flags = ENV_ON;
    env.num_points = MDL_ENVELOPE_POINTS;
    if (!rec) return;
    const uint8_t *r = rec->data();
    if (r[31] & 0x10) env.flags |= ENV_SUSTAIN;
    if (r[31] & 0x20) env.flags |= ENV_LOOP;
    env.sustain_start = r[31] & 0x0F;
    env.loop_start = r[32] & 0x0F;
    env.loop_end = r[32] >> 4;
    int x = -1, n = 0;
    for (; n < MDL_ENVELOPE_POINTS && r[1 + 2 * n] != 0; n++) {
        x += r[1 + 2 * n];
        env.points[n] = {static_cast<int16_t>(x), static_cast<int16_t>(r[2 + 2 * n])};
    }
    env.num_points = n;
}

void build_envelopes(const mdl_state &st) {
    module_record &mod = st.m->mod;
    for (int i = 0; i < mod.num_instruments; i++) {
        const mdl_instrument &src = st.inst[static_cast<size_t>(i)];
        envelope *dst[ENV_KINDS] = {&mod.instruments[i].volume_envelope,
                                    &mod.instruments[i].pan_envelope,
                                    &mod.instruments[i].pitch_envelope};
        for (int k = 0; k < ENV_KINDS; k++) {
            if (src.envelope[k] == NO_ENVELOPE) continue;
            const std::vector<uint8_t> *found = nullptr;
            for (const std::vector<uint8_t> &rec : st.env[k])
                if (rec[0] == src.envelope[k]) {
                    found = &rec;
                    break;
                }
            apply_envelope(*dst[k], found);
        }
    }
}

int build_module(mdl_state &st) {
    if (!st.header || build_instruments(st) < 0 || build_patterns(st) < 0) return -1;
    renumber_instruments(st);
    build_envelopes(st);
    return 0;
}

int mdl_load(loaded_module &m, data_handle *h, int start) {
    cursor c = cursor::over(h, start);
    mdl_header hdr;
    if (!read_header(c, hdr)) return -1;
    set_module_type(m.mod, "Digitrakker MDL %d.%d", hdr.version >> 4, hdr.version & 0x0F);
    m.volume_base = 255;
    m.c4_rate = 8363;
    m.quirks |= QF_FINE_SLIDE_PARAMS | QF_KEYOFF_RULES_ALT | QF_DELAY_RETRIGGERS;
    m.read_event_style = READ_EVENT_FT2;
    const bool new_layout = hdr.version >= MDL_NEW_LAYOUT;
    mdl_state st{};
    st.m = &m;
    st.version = hdr.version;
    chunk_reader chunks;
    chunks.id_size = 2;
    chunks.flags = CHUNK_LITTLE_ENDIAN;
    chunks.on("IN", read_info);
    chunks.on("TR", read_tracks);
    chunks.on("SA", read_sample_data);
    chunks.on("VE", read_envelopes<ENV_KIND_VOLUME>);
    chunks.on("PE", read_envelopes<ENV_KIND_PAN>);
    chunks.on("FE", read_envelopes<ENV_KIND_PITCH>);
    if (new_layout) chunks.on("II", read_instruments);
    chunks.on("PA", new_layout ? read_patterns_new : read_patterns_old);
    chunks.on("IS", new_layout ? read_samples_new : read_samples_old);
    if (chunks.read(c, &st) < 0) return -1;
    return build_module(st);
}

} // namespace

extern const loader_entry mdl_loader = {"Digitrakker", mdl_test, mdl_load};
