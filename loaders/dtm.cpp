// SPDX-License-Identifier: MIT
// Digital Tracker (Atari Falcon) DTM: a big-endian chunk sequence from the
// first byte on. "D.T." holds the song settings, "S.Q." the order list,
// "PATT" the channel count and the pattern format, "INST" every instrument
// header, then one "DAPT" per stored pattern and one "DAIT" per instrument's
// sample data. Pattern format 0 (the early versions) stores Protracker cells;
// "2.04" and later store note, volume and instrument in their own fields.
//
// Pitch: a sample plays at its stored rate on middle C (period 428 in the
// Protracker cells, note byte 0x41 in the later ones), rates counted from
// 8363 Hz, and the finetune is Protracker's signed nibble (1/8 semitone).
// With Protracker cells a rate in the song settings, when set, stands for
// every sample's own.
#include <cstdint>
#include <vector>

#include "loaders/chunked_common.h"
#include "core/cells.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"

namespace {

constexpr int DT_SETTINGS = 14; // "D.T." bytes before the title
constexpr int DT_TITLE = 32;
constexpr int DTM_ORDERS = 128;
constexpr int DTM_INSTRUMENT_SIZE = 50;
constexpr int DTM_DEFAULT_ROWS = 64;

struct dtm_state {
    loaded_module *m;
    bool orders_set = false;
    bool channels_set = false;
    bool instruments_set = false;
    bool arrays_set = false;
    bool protracker_cells = false;
    int stored_patterns = 0; // kept as read; the pattern count comes from the orders
    int next_pattern = 0;
    int samples_read = 0;              // DAIT chunks so far
    int song_rate = 0;                 // "D.T." sample rate, 0 when unset
    std::vector<int> rates, finetunes; // as stored, per instrument
};

dtm_state &state_of(void *p) {
    return *static_cast<dtm_state *>(p);
}

// "D.T." at 0 with a header long enough for the settings; the title is the
// part of the 32-byte field inside the chunk. Returns the title's length,
// or -1.
int validate(byte_view v) {
    if (!v.tag(0, "D.T.")) return -1;
    uint32_t size = v.be32(4);
    if (size < DT_SETTINGS) return -1;
    return size - DT_SETTINGS < DT_TITLE ? static_cast<int>(size - DT_SETTINGS) : DT_TITLE;
}

int dtm_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 8 + DT_SETTINGS + DT_TITLE);
    int title_length = validate(b.view());
    if (title_length < 0) return -1;
    if (title) {
        char raw[DT_TITLE + 1] = {};
        b.view().copy(8 + DT_SETTINGS, raw, title_length);
        copy_clean_name(title, raw, title_length);
    }
    return 0;
}

int on_header(void *p, uint32_t size, cursor &c, void *) {
    dtm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    c.skip(6);
    mod.initial_speed = static_cast<int>(c.be16());
    int tempo = static_cast<int>(c.be16());
    if (tempo) mod.initial_bpm = tempo;
    st.song_rate = static_cast<int>(c.be32() & 0x7FFFFFFF);
    if (!c.ok()) return -1;
    c.text(mod.name,
           size - DT_SETTINGS < DT_TITLE ? static_cast<int>(size - DT_SETTINGS) : DT_TITLE);
    return 0;
}

int on_orders(void *p, uint32_t, cursor &c, void *) {
    dtm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (st.orders_set) return -1;
    int length = static_cast<int>(c.be16());
    int restart = static_cast<int>(c.be16());
    c.skip(4);
    uint8_t orders[DTM_ORDERS];
    c.read(orders, sizeof orders);
    if (!c.ok() || length > MAX_ORDERS || restart >= MAX_ORDERS) return -1;
    mod.length = length;
    mod.restart = restart;
    int highest = 0;
    for (int i = 0; i < DTM_ORDERS; i++) {
        mod.orders[i] = orders[i];
        if (orders[i] > highest) highest = orders[i];
    }
    mod.num_patterns = highest + 1;
    st.orders_set = true;
    return 0;
}

// Channels, the stored pattern count and the pattern format. The format
// word is absent in some files; those count as format 0.
int on_pattern_settings(void *p, uint32_t, cursor &c, void *) {
    dtm_state &st = state_of(p);
    if (st.channels_set || st.arrays_set) return -1;
    int channels = static_cast<int>(c.be16());
    st.stored_patterns = static_cast<int>(c.be16());
    if (!c.ok() || channels < 1 || channels > MAX_CHANNELS) return -1;
    uint32_t format = c.left() >= 4 ? c.be32() : 0;
    st.protracker_cells = format == 0;
    st.m->mod.num_channels = channels;
    st.channels_set = true;
    return 0;
}

int on_instruments(void *p, uint32_t, cursor &c, void *) {
    dtm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (st.instruments_set) return -1;
    int count = static_cast<int>(c.be16());
    if (!c.ok() || count > MAX_INSTRUMENTS || c.left() < int64_t{count} * DTM_INSTRUMENT_SIZE)
        return -1;
    mod.num_instruments = mod.num_samples = count;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    st.instruments_set = true;
    st.rates.assign(count, 0);
    st.finetunes.assign(count, 0);
    for (int i = 0; i < count; i++) {
        c.skip(4);
        uint32_t length = c.be32();
        int finetune = c.s8();
        int volume = c.u8();
        int64_t loop_start = static_cast<int32_t>(c.be32());
        int64_t loop_length = c.be32();
        char name[23];
        c.text(name, 22);
        bool wide = (c.be16() & 0xFF) > 8;
        c.skip(4);
        int rate = static_cast<int>(c.be32() & 0x7FFFFFFF);
        if (!c.ok()) return -1;

        sample &s = mod.samples[i];
        int64_t loop_end = loop_start + loop_length;
        int shift = wide ? 1 : 0;
        auto frames = [&](int64_t v) {
            v >>= shift;
            return static_cast<int>(v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
        };
        s.length = frames(length);
        s.loop_start = frames(loop_start);
        s.loop_end = frames(loop_end);
        if (wide) s.flags |= SAMPLE_16BIT;
        if (loop_length >= 3) s.flags |= SAMPLE_LOOP;

        set_instrument_name(mod, i, name, 22);
        if (alloc_subs(mod, i, 1) < 0) return -1;
        sub_instrument &sub = mod.instruments[i].subs[0];
        sub.sample = i;
        sub.pan = 128;
        sub.volume = volume;
        st.rates[i] = rate;
        st.finetunes[i] = static_cast<int8_t>(finetune << 4); // the signed low nibble x 16
        mod.instruments[i].num_subs = length ? 1 : 0;
    }
    return 0;
}

// The pattern and track arrays, sized by the order list and the channels.
int alloc_arrays(dtm_state &st) {
    module_record &mod = st.m->mod;
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    st.arrays_set = true;
    return alloc_pattern_and_track_arrays(mod);
}

// Creates every pattern from the next one up to `last` with `rows` rows.
int create_patterns(dtm_state &st, int last, int rows) {
    for (; st.next_pattern <= last; st.next_pattern++)
        if (alloc_pattern_with_tracks(st.m->mod, st.next_pattern, rows) < 0) return -1;
    return 0;
}

// Cell of pattern format 2.04 and later: a note byte of octave and
// semitone, the volume in the top six bits of byte 1, the instrument split
// over bytes 1 and 2, then the Protracker effect.
note_event cell_of(const uint8_t *b) {
    note_event e{};
    if (b[0]) {
        int n = b[0] - 1;
        int note = (n >> 4) * 12 + (n & 15) + 13; // 0x41 is middle C
        e.note = note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
    }
    e.volume = static_cast<uint8_t>(b[1] >> 2);
    e.instrument = static_cast<uint8_t>((b[1] & 3) << 4 | b[2] >> 4);
    e.fx_type = b[2] & 15;
    e.fx_param = b[3];
    return e;
}

// Cell of pattern format 0: the Protracker layout.
note_event protracker_cell_of(const uint8_t *b) {
    note_event e{};
    e.note = static_cast<uint8_t>(note_of_amiga_period((b[0] & 15) << 8 | b[1]));
    e.instrument = static_cast<uint8_t>((b[0] & 0xF0) | b[2] >> 4);
    e.fx_type = b[2] & 15;
    e.fx_param = b[3];
    return e;
}

int on_pattern(void *p, uint32_t, cursor &c, void *) {
    dtm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.channels_set) return -1;
    if (!st.arrays_set && alloc_arrays(st) < 0) return -1;
    c.skip(4);
    int pat = static_cast<int>(c.be16());
    int rows = static_cast<int>(c.be16());
    if (!c.ok() || pat >= mod.num_patterns || pat < st.next_pattern || rows > MAX_ROWS) return -1;
    if (create_patterns(st, pat, rows) < 0) return -1;
    for (int r = 0; r < rows; r++) {
        for (int ch = 0; ch < mod.num_channels; ch++) {
            uint8_t b[4];
            c.read(b, sizeof b);
            if (!c.ok()) return 0; // the rest of the pattern stays empty
            *cell(mod, pat, r, ch) = st.protracker_cells ? protracker_cell_of(b) : cell_of(b);
        }
    }
    return 0;
}

// One instrument's sample: its 16-bit number (they come in order), then the
// frames.
int on_sample_data(void *p, uint32_t size, cursor &c, void *) {
    dtm_state &st = state_of(p);
    module_record &mod = st.m->mod;
    int k = st.samples_read++;
    if (size <= 2) return 0;
    if (k >= mod.num_samples) return -1;
    c.skip(2);
    return load_sample_in(*st.m, c, LOAD_BIG_ENDIAN, mod.samples[k]);
}

// Every instrument's transpose and finetune from its rate, once the song
// settings and the pattern format are known whatever the chunk order.
void set_pitches(dtm_state &st) {
    module_record &mod = st.m->mod;
    for (int i = 0; i < mod.num_instruments && i < static_cast<int>(st.rates.size()); i++) {
        if (mod.instruments[i].num_subs < 1) continue;
        sub_instrument &sub = mod.instruments[i].subs[0];
        const int rate = st.protracker_cells && st.song_rate ? st.song_rate : st.rates[i];
        note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
        sub.finetune += st.finetunes[i];
    }
}

int dtm_load(loaded_module &m, data_handle *h, int start) {
    cursor c = chunked_source(h, start);
    if (!c.ok() || validate(read_view(h, start, 8).view()) < 0) return -1;
    set_module_type(m.mod, "Digital Tracker DTM");
    m.c4_rate = 8363; // the rates are counted from 8363 Hz
    dtm_state st;
    st.m = &m;
    chunk_reader r;
    r.on("D.T.", on_header);
    r.on("S.Q.", on_orders);
    r.on("PATT", on_pattern_settings);
    r.on("INST", on_instruments);
    r.on("DAPT", on_pattern);
    r.on("DAIT", on_sample_data);
    if (r.read(c, &st) < 0) return -1;
    if (!st.arrays_set && alloc_arrays(st) < 0) return -1;
    set_pitches(st);
    return create_patterns(st, m.mod.num_patterns - 1, DTM_DEFAULT_ROWS);
}

} // namespace

extern const loader_entry dtm_loader = {"Digital Tracker", dtm_test, dtm_load};
