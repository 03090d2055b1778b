// SPDX-License-Identifier: MIT
// Galaxy Music System (DOS sound system of Jazz Jackrabbit 2 and others):
// two RIFF module formats, 4.0 ("AMFF") and 5.0 ("AM  ", the music of J2B
// files once their compressed wrapper is removed). Both are read in two
// passes: the first takes the song header and order list and counts
// patterns, instruments and samples, the second fills patterns and
// instruments. The pattern coding is shared; the instrument chunks differ.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "core/effect_codes.h"

namespace {

// Loads both RIFF forms through load_variant, which picks a row of the variants table and runs a
// chunk reader twice over the same chunks. The callbacks share one gms_state, passed as an untyped
// pointer. The first pass establishes the counts, allocate sizes the arrays from them, and the
// second pass writes into those arrays, so the passes cannot be swapped or merged. Afterwards,
// gaps in the pattern numbers are filled with empty patterns and samples without data are cleared.
constexpr int GMS_TITLE = 64;
constexpr int GMS_NAME = 28;
constexpr int GMS4_MAX_CHANNELS = 32;
constexpr int GMS5_PANS = 64;
constexpr int GMS4_KEYS = 108;
constexpr int GMS4_ENV_POINTS = 10; // the 30 stored bytes hold ten points
constexpr int GMS_EMPTY_ROWS = 64;
constexpr int GMS_SPEED_COMMAND = 20;
constexpr int GMS_KEY_OFF = 128;

// The values index the variants table, so both must keep the same order.
enum gms_version { GMS4, GMS5 };

struct gms_variant {
    const char *form;   // the RIFF form type
    const char *header; // the song header chunk, which must come first
    const char *type;
    int chunk_flags;
};

constexpr gms_variant variants[] = {
    {"AMFF", "MAIN", "Galaxy Music System 4.0", CHUNK_LITTLE_ENDIAN},
    {"AM  ", "INIT", "Galaxy Music System 5.0",
     CHUNK_LITTLE_ENDIAN | CHUNK_PAD_2 | CHUNK_STEP_RIFF},
};

// Lives on the stack of load_variant for one load and carries results from the first pass to the
// second.
struct gms_state {
    loaded_module *m;
    gms_version version;
    bool header_seen = false;
    // Filled for 5.0 only; 4.0 channels are centred.
    uint8_t pans[GMS5_PANS] = {};
    int sample_total = 0;        // first pass: 4.0 sub-instruments over all instruments
    int next_sample = 0;         // second pass: the running sample number
    std::vector<bool> inst_read; // second pass: instruments filled so far
};

gms_state &state_of(void *p) {
    return *static_cast<gms_state *>(p);
}

// The RIFF size at offset 4 is not checked. Offset 12 is the id of the first chunk, so a file that
// opens with another chunk is refused.
bool validate(byte_view v, const gms_variant &k) {
    return v.tag(0, "RIFF") && v.tag(8, k.form) && v.tag(12, k.header);
}

int test_variant(data_handle *h, char *title, int start, const gms_variant &k) {
    // The title is the start of the first chunk's data, after 12 bytes of RIFF header and 8 of
    // chunk id and size.
    view_buffer b = read_view(h, start, 20 + GMS_TITLE);
    if (!validate(b.view(), k)) return -1;
    if (title) {
        char raw[GMS_TITLE];
        b.view().copy(20, raw, GMS_TITLE);
        copy_clean_name(title, raw, GMS_TITLE - 1);
    }
    return 0;
}

int gms4_test(data_handle *h, char *title, int start) {
    return test_variant(h, title, start, variants[GMS4]);
}

int gms5_test(data_handle *h, char *title, int start) {
    return test_variant(h, title, start, variants[GMS5]);
}

// Stored names: unprintable bytes and bytes 0x80 and above become blanks,
// trailing blanks are cut.
void read_name(cursor &c, char *dst, int n) {
    // The buffer limits n to GMS_NAME. It starts zeroed, so a short read leaves an ended name.
    // Zero bytes are not turned into blanks, because they end the text.
    char raw[GMS_NAME] = {};
    c.read(raw, static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(raw[i]);
        if (b != 0 && (b < 0x20 || b >= 0x7F)) raw[i] = ' ';
    }
    copy_clean_name(dst, raw, std::min(n, 31));
}

// Used for rates as well as lengths and loops: 0xFFFFFFFF becomes 2147483647 instead of a negative
// int.
int clamp_length(uint32_t v) {
    return static_cast<int>(std::min<uint32_t>(v, 0x7FFFFFFF));
}

// First pass.

int on_header(void *p, uint32_t, cursor &c, void *) {
    gms_state &st = state_of(p);
    module_record &mod = st.m->mod;
    char raw[GMS_TITLE];
    c.read(raw, sizeof raw);
    int flags = c.u8();
    int channels = c.u8();
    int speed = c.u8();
    int bpm = c.u8();
    c.skip(5);
    // The pan table exists in 5.0 headers only; reading it for 4.0 would run into whatever
    // follows.
    if (st.version == GMS5) c.read(st.pans, sizeof st.pans);
    if (!c.ok()) return -1;
    // A 5.0 module may have as many channels as there are pan entries, since load_variant indexes
    // the table by channel.
    int limit = st.version == GMS4 ? GMS4_MAX_CHANNELS : GMS5_PANS;
    if (channels < 1 || channels > limit) return -1;
    copy_clean_name(mod.name, raw, GMS_TITLE - 1);
    // A clear bit 0 selects linear periods.
    if (!(flags & 1)) st.m->quirks |= QF_LINEAR_PERIODS;
    mod.num_channels = channels;
    mod.initial_speed = speed;
    mod.initial_bpm = bpm;
    st.header_seen = true;
    return 0;
}

int on_ordr(void *p, uint32_t, cursor &c, void *) {
    module_record &mod = state_of(p).m->mod;
    int count = c.u8();
    if (!c.ok()) return -1;
    // The stored count is one less than the length, so 0 means one order and 255 means 256.
    mod.length = count + 1;
    c.read(mod.orders, static_cast<size_t>(mod.length));
    return 0;
}

int count_patt(void *p, uint32_t, cursor &c, void *) {
    module_record &mod = state_of(p).m->mod;
    int number = c.u8();
    // The highest number decides, not the number of chunks: patterns 0 and 5 alone give a count of
    // 6, and load_variant fills the gap.
    if (c.ok()) mod.num_patterns = std::max(mod.num_patterns, number + 1);
    return 0;
}

// Instrument 255 would be a 256th instrument, one more than the model holds.
int count_inst(void *p, uint32_t, cursor &c, void *) {
    gms_state &st = state_of(p);
    module_record &mod = st.m->mod;
    // The instrument number sits behind 1 byte in 4.0 and 5 bytes in 5.0, the same distances that
    // the fill functions skip.
    c.skip(st.version == GMS4 ? 1 : 5);
    int number = c.u8();
    if (!c.ok()) return 0;
    if (number >= MAX_INSTRUMENTS) return -1;
    mod.num_instruments = std::max(mod.num_instruments, number + 1);
    if (st.version == GMS4) {
        c.skip(GMS_NAME);
        // Each 4.0 sub-instrument owns a sample, so the sum over all instruments becomes the
        // sample count. 5.0 has one sample slot per instrument and needs no sum.
        st.sample_total += c.u8();
        if (st.sample_total > MAX_SAMPLES) return -1;
    }
    return 0;
}

// Second pass.

uint8_t volume_of(int v) {
    // Halves the stored byte and adds the one by which event volumes are raised: 0 gives 1, 127
    // gives 64 and 255 gives 128.
    return static_cast<uint8_t>(v / 2 + 1);
}

void read_effect(cursor &c, note_event &e) {
    // The parameter is stored before the type. Types up to 15 already match the player's codes and
    // pass unchanged.
    int param = c.u8();
    int type = c.u8();
    if (type == GMS_SPEED_COMMAND) {
        type = EFFECT_SET_SPEED;
    } else if (type > 15) {
        // Standard output may carry rendered PCM: the note goes elsewhere.
        std::fprintf(stderr, "unknown effect %02x %02x\n", type, param);
        type = param = 0;
    }
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(param);
}

// Rows end at a 0 byte; a row cut by the end of the chunk never ends, so the
// pattern fails. Events for channels the module lacks are read and dropped.
int read_events(module_record &mod, int pat, int rows, cursor &c) {
    for (int r = 0; r < rows; r++) {
        for (;;) {
            // The low five bits are the channel and the high three say which fields follow, always
            // in the order effect, instrument and note, volume. 0xE3 is channel 3 with all of
            // them, so five more bytes belong to it.
            int f = c.u8();
            if (!c.ok()) return -1;
            if (f == 0) break;
            note_event scratch{};
            note_event *e = cell(mod, pat, r, f & 31);
            // The fields of a dropped event must still be consumed, or the next flag byte would be
            // read from the wrong place.
            if (!e) e = &scratch;
            if (f & 0x80) read_effect(c, *e);
            if (f & 0x40) {
                e->instrument = c.u8();
                int note = c.u8();
                e->note = static_cast<uint8_t>(note == GMS_KEY_OFF ? NOTE_KEY_OFF : note);
            }
            if (f & 0x20) e->volume = volume_of(c.u8());
        }
    }
    return 0;
}

int fill_patt(void *p, uint32_t, cursor &c, void *) {
    gms_state &st = state_of(p);
    module_record &mod = st.m->mod;
    int number = c.u8();
    uint32_t size = c.le32();
    // Stored as one less than the row count: 63 means 64 rows, and 255 means 256.
    int rows = c.u8() + 1;
    if (!c.ok()) return -1;
    if (st.version == GMS4 && (number >= mod.num_patterns || size < 1)) return -1;
    if (alloc_pattern(mod, number) < 0) return -1;
    // The row count has to be in place before the tracks are allocated to that length.
    mod.patterns[number]->rows = rows;
    if (alloc_pattern_tracks(mod, number) < 0) return -1;
    return read_events(mod, number, rows, c);
}

// An instrument is filled once: a second chunk for it would allocate its
// sub-instruments again.
bool claim_instrument(gms_state &st, int number) {
    // The range test comes first because it guards the index into inst_read, which allocate sized
    // to the instrument count.
    if (number >= st.m->mod.num_instruments || st.inst_read[number]) return false;
    st.inst_read[number] = true;
    return true;
}

// A point takes three bytes: x is 12 bits, its low four in the upper half of the first byte, and y
// is the third byte. 0x40 0x06 gives x = 6 * 16 + 4 = 100. All ten points are read whatever the
// envelope uses, which keeps the cursor in step.
void read_envelope_points(cursor &c, envelope &env) {
    for (int i = 0; i < GMS4_ENV_POINTS; i++) {
        int b0 = c.u8(), b1 = c.u8(), b2 = c.u8();
        env.points[i].x = static_cast<int16_t>(b1 << 4 | b0 >> 4);
        env.points[i].y = static_cast<int16_t>(b2);
    }
}

void set_envelope(envelope &env, int flags, int points, int sustain, int loop_start, int loop_end) {
    env.flags =
        (flags & 1 ? ENV_ON : 0) | (flags & 2 ? ENV_SUSTAIN : 0) | (flags & 4 ? ENV_LOOP : 0);
    // The count is stored less one in four bits, so it could reach 16; the cap keeps it within the
    // points that were read.
    env.num_points = std::min(points + 1, GMS4_ENV_POINTS);
    env.sustain_start = sustain;
    env.loop_start = loop_start;
    env.loop_end = loop_end;
}

struct vibrato {
    int wave, sweep, depth, rate;
};

// Reads one sub-instrument's header and then the sample data straight behind it, leaving the
// cursor for the next one. The vibrato belongs to the whole instrument and is copied into each of
// its sub-instruments.
int read_gms4_sample(gms_state &st, cursor &c, int ins, int j, const vibrato &vib) {
    module_record &mod = st.m->mod;
    if (st.next_sample >= mod.num_samples) return -1;
    // The number is used up even when the sample turns out to be empty, so each sub-instrument has
    // a slot of its own.
    const int n = st.next_sample++;
    sample &s = mod.samples[n];
    c.skip(8);
    read_name(c, s.name, GMS_NAME);
    int pan = c.u8();
    int volume = c.u8();
    int flags = c.u8();
    c.skip(1);
    uint32_t length = c.le32();
    uint32_t loop_start = c.le32();
    uint32_t loop_end = c.le32();
    int rate = clamp_length(c.le32());
    c.skip(8);
    if (!c.ok()) return -1;
    sub_instrument &sub = mod.instruments[ins].subs[j];
    // Zero stands for centre here. Other values are scaled by four, so 32 gives 128 and 64 is
    // capped at 255.
    sub.pan = pan == 0 ? 128 : std::min(pan * 4, 255);
    sub.volume = volume;
    sub.sample = n;
    sub.vibrato_wave = vib.wave;
    sub.vibrato_sweep = vib.sweep;
    sub.vibrato_depth = vib.depth;
    sub.vibrato_rate = vib.rate;
    note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    // The sub-instrument is already complete at this point; just the sample stays without data.
    if (length <= 1) return 0;
    s.length = clamp_length(length);
    s.loop_start = clamp_length(loop_start);
    s.loop_end = clamp_length(loop_end);
    if (flags & 0x04) s.flags |= SAMPLE_16BIT;
    if (flags & 0x08) s.flags |= SAMPLE_LOOP;
    if (flags & 0x10) s.flags |= SAMPLE_BIDI_LOOP;
    return load_sample_in(*st.m, c, 0, s);
}

int fill_inst4(gms_state &st, cursor &c) {
    module_record &mod = st.m->mod;
    c.skip(1);
    int number = c.u8();
    char name[32];
    read_name(c, name, GMS_NAME);
    int subs = c.u8();
    uint8_t keys[GMS4_KEYS];
    c.read(keys, sizeof keys);
    c.skip(11);
    vibrato vib{};
    vib.wave = c.u8();
    vib.sweep = c.u8();
    c.skip(2);
    vib.depth = c.u8();
    // The low four bits are dropped: 0x0123 gives 0x12, or 18.
    vib.rate = static_cast<int>(c.le16() >> 4);
    c.skip(1);
    int env_flags = c.u8();
    int counts = c.u8(), sustain = c.u8(), loop_start = c.u8(), loop_end = c.u8();
    // Must come before the first write to the instrument, because the number is taken from the
    // file and has not been checked until here.
    if (!c.ok() || !claim_instrument(st, number)) return -1;
    instrument &ins = mod.instruments[number];
    copy_clean_name(ins.name, name, 31);
    read_envelope_points(c, ins.volume_envelope);
    read_envelope_points(c, ins.pan_envelope);
    c.skip(2);
    if (!c.ok()) return -1;
    // The volume envelope uses the low half of each byte and the pan envelope the high half. A
    // count byte of 0x52 means three volume points and six pan points.
    set_envelope(ins.volume_envelope, env_flags, counts & 15, sustain & 15, loop_start & 15,
                 loop_end & 15);
    set_envelope(ins.pan_envelope, env_flags >> 4, counts >> 4, sustain >> 4, loop_start >> 4,
                 loop_end >> 4);
    for (int k = 0; k < GMS4_KEYS; k++) ins.key_map[k].sub = keys[k];
    if (alloc_subs(mod, number, subs) < 0) return -1;
    for (int j = 0; j < subs; j++)
        if (read_gms4_sample(st, c, number, j, vib) < 0) return -1;
    return 0;
}

// A 5.0 instrument stores a sub-instrument count, but only the first is
// filled and every key plays it, so one is all it keeps (a count of 65535
// would otherwise allocate that many empty ones per instrument).
int fill_inst5(gms_state &st, cursor &c) {
    module_record &mod = st.m->mod;
    c.skip(5);
    int number = c.u8();
    char name[32];
    read_name(c, name, GMS_NAME);
    c.skip(290);
    int subs = static_cast<int>(c.le16());
    if (!c.ok() || !claim_instrument(st, number)) return -1;
    instrument &ins = mod.instruments[number];
    copy_clean_name(ins.name, name, 31);
    // Without sub-instruments the instrument keeps its name and plays nothing.
    if (subs == 0) return 0;
    // In 5.0 the sample number equals the instrument number, which is in range because allocate
    // gives both the same count.
    sample &s = mod.samples[number];
    c.skip(24);
    read_name(c, s.name, GMS_NAME);
    c.skip(5);
    ins.volume = c.u8();
    int volume = static_cast<int>(c.le16());
    int flags = static_cast<int>(c.le16());
    c.skip(2);
    uint32_t length = c.le32();
    uint32_t loop_start = c.le32();
    uint32_t loop_end = c.le32();
    int rate = clamp_length(c.le32());
    c.skip(8);
    if (!c.ok() || alloc_subs(mod, number, 1) < 0) return -1;
    sub_instrument &sub = ins.subs[0];
    sub.sample = number;
    sub.pan = 128;
    // Scales a 16-bit volume down: 32767 gives 32768 >> 9 = 64.
    sub.volume = (volume + 1) >> 9;
    note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    if (length < 2) return 0;
    s.length = clamp_length(length);
    s.loop_start = clamp_length(loop_start);
    s.loop_end = clamp_length(loop_end);
    if (flags & 0x04) s.flags |= SAMPLE_16BIT;
    if (flags & 0x08) s.flags |= SAMPLE_LOOP;
    // Here the ping-pong bit also turns the loop on, whether or not bit 0x08 is set.
    if (flags & 0x10) s.flags |= SAMPLE_LOOP | SAMPLE_BIDI_LOOP;
    // Bit 0x80 marks signed data; without it the sample is converted from unsigned.
    return load_sample_in(*st.m, c, flags & 0x80 ? 0 : LOAD_UNSIGNED, s);
}

int fill_inst(void *p, uint32_t, cursor &c, void *) {
    gms_state &st = state_of(p);
    return st.version == GMS4 ? fill_inst4(st, c) : fill_inst5(st, c);
}

// A sample whose data is missing keeps no length or loop.
void forget_empty_samples(module_record &mod) {
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        if (!s.data) s.length = s.loop_start = s.loop_end = s.flags = 0;
    }
}

// Runs between the passes: it needs the final counts, and the second pass needs the arrays and the
// cleared inst_read flags.
int allocate(gms_state &st) {
    module_record &mod = st.m->mod;
    mod.num_tracks = mod.num_channels * mod.num_patterns;
    mod.num_samples = st.version == GMS5 ? mod.num_instruments : st.sample_total;
    if (alloc_instruments_and_samples(mod) < 0 || alloc_pattern_and_track_arrays(mod) < 0)
        return -1;
    st.inst_read.assign(static_cast<size_t>(mod.num_instruments), false);
    return 0;
}

int load_variant(loaded_module &m, data_handle *h, int start, gms_version version) {
    const gms_variant &k = variants[version];
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    if (!c.ok() || !validate(read_view(h, start, 16).view(), k) || !c.skip(12)) return -1;
    // The position of the first chunk is kept so that the second pass can start there again.
    const int64_t chunks = c.pos;
    set_module_type(mod, "%s", k.type);
    // A sample's rate is its middle C's, counted from 8363 Hz as in XM.
    m.c4_rate = 8363;
    // The first pass only ever raises these counts, so they must start at zero.
    mod.num_instruments = mod.num_samples = mod.num_patterns = 0;
    gms_state st;
    st.m = &m;
    st.version = version;

    chunk_reader first;
    first.flags = k.chunk_flags;
    first.on(k.header, on_header);
    first.on("ORDR", on_ordr);
    first.on("PATT", count_patt);
    first.on("INST", count_inst);
    // Without a header chunk there would be no channel count to allocate by.
    if (first.read(c, &st) < 0 || !st.header_seen || allocate(st) < 0) return -1;

    chunk_reader second;
    second.flags = k.chunk_flags;
    second.on("PATT", fill_patt);
    second.on("INST", fill_inst);
    if (!c.seek(chunks) || second.read(c, &st) < 0) return -1;

    // Numbers that no chunk filled get 64 blank rows, so every pattern below the count exists.
    for (int p = 0; p < mod.num_patterns; p++)
        if (!mod.patterns[p] && alloc_pattern_with_tracks(mod, p, GMS_EMPTY_ROWS) < 0) return -1;
    // 5.0 pans are doubled, so 64 becomes the centre value 128, and values above 127 are capped at
    // 255.
    for (int ch = 0; ch < mod.num_channels; ch++)
        mod.channels[ch].pan = version == GMS5 ? std::min(st.pans[ch] * 2, 255) : 128;
    forget_empty_samples(mod);
    // Added with |= because on_header may already have set the linear period flag.
    m.quirks |= QF_FINE_SLIDE_PARAMS | QF_DELAY_RETRIGGERS;
    m.read_event_style = READ_EVENT_FT2;
    return 0;
}

int gms4_load(loaded_module &m, data_handle *h, int start) {
    return load_variant(m, h, start, GMS4);
}

int gms5_load(loaded_module &m, data_handle *h, int start) {
    return load_variant(m, h, start, GMS5);
}

} // namespace

extern const loader_entry gms5_loader = {"Galaxy Music System 5.0 (J2B)", gms5_test, gms5_load};
extern const loader_entry gms4_loader = {"Galaxy Music System 4.0", gms4_test, gms4_load};
