// SPDX-License-Identifier: MIT
// Quadra Composer (Amiga) EMOD: an IFF "FORM" of three chunks. "EMIC" holds
// the song settings, the instrument records, the pattern records (each with
// its own row count and a stored number the order list refers to) and the
// order list; "PATT" the cells of every pattern in record order; "8SMP" the
// data of every sample in order. Four channels, Protracker commands.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "core/effect_codes.h"

namespace {

constexpr int EMOD_HEADER = 12;
constexpr int EMOD_TITLE = 20;
constexpr int EMOD_CHANNELS = 4;
constexpr int EMOD_INSTRUMENT_SIZE = 34;
constexpr int EMOD_PATTERN_SIZE = 26;
constexpr int EMOD_NO_NOTE = 255;

struct emod_state {
    loaded_module *m;
    bool header_set = false;
    bool samples_read = false;
};

emod_state &state_of(void *p) {
    return *static_cast<emod_state *>(p);
}

bool validate(byte_view v) {
    return v.tag(0, "FORM") && v.tag(8, "EMOD");
}

int emod_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, EMOD_HEADER + 10 + EMOD_TITLE);
    const byte_view v = b.view();
    if (!validate(v)) return -1;
    if (title) {
        char raw[EMOD_TITLE] = {};
        if (v.tag(12, "EMIC")) v.copy(22, raw, EMOD_TITLE);
        copy_clean_name(title, raw, EMOD_TITLE);
    }
    return 0;
}

int read_instruments(module_record &mod, cursor &c) {
    for (int i = 0; i < mod.num_instruments; i++) {
        c.skip(1); // sample number
        int volume = c.u8();
        int length = static_cast<int>(c.be16());
        char name[EMOD_TITLE + 1];
        c.text(name, EMOD_TITLE);
        int flags = c.u8();
        int finetune = c.s8();
        int loop_start = static_cast<int>(c.be16());
        int loop_length = static_cast<int>(c.be16());
        c.skip(4);
        if (!c.ok()) return -1;
        set_instrument_name(mod, i, name, EMOD_TITLE);
        sample &s = mod.samples[i];
        s.length = 2 * length;
        s.loop_start = 2 * loop_start;
        s.loop_end = s.loop_start + 2 * loop_length;
        if (flags & 1) s.flags |= SAMPLE_LOOP;
        if (alloc_subs(mod, i, 1) < 0) return -1;
        sub_instrument &sub = mod.instruments[i].subs[0];
        sub.volume = volume;
        sub.finetune = finetune * 16;
        sub.pan = 128;
        sub.sample = i;
    }
    return 0;
}

// Pattern records in order: pattern i gets its rows, and the stored
// number that the order list uses is mapped to i.
int read_patterns(module_record &mod, cursor &c, int *index_of) {
    for (int i = 0; i < mod.num_patterns; i++) {
        int number = c.u8();
        int rows = c.u8() + 1;
        c.skip(24);
        if (!c.ok()) return -1;
        if (alloc_pattern_with_tracks(mod, i, rows) < 0) return -1;
        index_of[number] = i;
    }
    return 0;
}

// Song settings and every record; sizes every array, so it comes first and
// once.
int on_emic(void *p, uint32_t, cursor &c, void *) {
    emod_state &st = state_of(p);
    loaded_module &m = *st.m;
    module_record &mod = m.mod;
    if (st.header_set) return -1;
    st.header_set = true;
    int version = static_cast<int>(c.be16());
    c.text(mod.name, EMOD_TITLE);
    c.skip(20); // composer
    int tempo = c.u8();
    if (tempo) mod.initial_bpm = tempo;
    mod.num_instruments = mod.num_samples = c.u8();
    if (!c.ok()) return -1;
    set_module_type(mod, "Quadra Composer EMOD v%d", version);
    if (alloc_instruments_and_samples(mod) < 0 || read_instruments(mod, c) < 0) return -1;
    c.skip(1);
    mod.num_patterns = c.u8();
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    if (!c.ok() || alloc_pattern_and_track_arrays(mod) < 0) return -1;
    int index_of[256] = {}; // a number no record has plays pattern 0
    if (read_patterns(mod, c, index_of) < 0) return -1;
    mod.length = c.u8();
    for (int i = 0; i < mod.length; i++) mod.orders[i] = static_cast<uint8_t>(index_of[c.u8()]);
    return c.ok() ? 0 : -1;
}

// Effect 4 stores half the vibrato depth (in three bits), 9 half the sample
// offset and 11 the order to jump to in decimal.
void translate_effect(note_event &e, int fx, int x) {
    e.fx_type = static_cast<uint8_t>(fx);
    switch (fx) {
    case EFFECT_VIBRATO: x = (x & 0xF0) | (x & 7) * 2; break;
    case EFFECT_SAMPLE_OFFSET: x = x * 2; break;
    case EFFECT_ORDER_JUMP: x = (x / 10) * 16 + x % 10; break;
    default: break;
    }
    e.fx_param = static_cast<uint8_t>(x > 255 ? 255 : x);
}

int on_patt(void *p, uint32_t, cursor &c, void *) {
    emod_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.header_set) return -1;
    for (int pat = 0; pat < mod.num_patterns; pat++) {
        for (int r = 0; r < mod.patterns[pat]->rows; r++) {
            for (int ch = 0; ch < mod.num_channels; ch++) {
                uint8_t b[4];
                c.read(b, sizeof b);
                if (!c.ok()) return 0; // the rest stays empty
                note_event &e = *cell(mod, pat, r, ch);
                e.instrument = b[0];
                if (b[1] != EMOD_NO_NOTE && b[1] + 49 <= MAX_KEYS)
                    e.note = static_cast<uint8_t>(b[1] + 49);
                translate_effect(e, b[2] & 0x0F, b[3]);
            }
        }
    }
    return 0;
}

int on_8smp(void *p, uint32_t, cursor &c, void *) {
    emod_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.header_set) return -1;
    if (st.samples_read) return 0; // the data is loaded once
    st.samples_read = true;
    for (int i = 0; i < mod.num_samples; i++)
        if (load_sample_in(*st.m, c, 0, mod.samples[i]) < 0) return -1;
    return 0;
}

int emod_load(loaded_module &m, data_handle *h, int start) {
    cursor c = chunked_source(h, start);
    if (!c.ok() || !validate(read_view(h, start, EMOD_HEADER).view()) || !c.skip(EMOD_HEADER))
        return -1;
    m.mod.num_channels = EMOD_CHANNELS;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS | QF_PROTRACKER_PERIODS;
    m.c4_rate = 8287; // Amiga PAL middle C
    emod_state st;
    st.m = &m;
    chunk_reader r;
    r.on("EMIC", on_emic);
    r.on("PATT", on_patt);
    r.on("8SMP", on_8smp);
    if (r.read(c, &st) < 0 || !st.header_set) return -1;
    // Samples whose data never came keep no length or loop.
    for (int i = 0; i < m.mod.num_samples; i++)
        if (!m.mod.samples[i].data) m.mod.samples[i] = sample{};
    return 0;
}

} // namespace

extern const loader_entry emod_loader = {"Quadra Composer", emod_test, emod_load};
