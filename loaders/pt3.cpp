// SPDX-License-Identifier: MIT
// Protracker 3 (Amiga) IFF modules: "FORM" .. "MODL", a "VERS" chunk naming
// the tracker, then chunks whose sizes count their own header: "INFO"
// (title, global volume, tempo) and "PTDT", which holds an ordinary
// 31-instrument, 4-channel Protracker module.
// The Protracker header, instrument and cell decoding below is local to
// this loader for now; it belongs with the other Protracker-family helpers.
#include <algorithm>
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/bytes.h"
#include "loading/chunk_reader.h"

namespace {

constexpr int PT3_HEADER = 30; // the IFF header and the "VERS" chunk
constexpr int PT3_INFO_TITLE = 32;
constexpr int PT_INSTRUMENTS = 31;
constexpr int PT_ORDERS = 128;
constexpr int PT_HEADER_SIZE = 20 + PT_INSTRUMENTS * PT_INSTRUMENT_SIZE + 2 + PT_ORDERS + 4;
constexpr int PT_CHANNELS = 4;

struct pt3_state {
    loaded_module *m;
    bool module_read = false;
};

pt3_state &state_of(void *p) {
    return *static_cast<pt3_state *>(p);
}

bool validate(byte_view v) {
    return v.tag(0, "FORM") && v.tag(8, "MODL") && v.tag(12, "VERS");
}

int pt3_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 16);
    if (!validate(b.view())) return -1;
    if (title) title[0] = 0;
    return 0;
}

int on_info(void *p, uint32_t, cursor &c, void *) {
    loaded_module &m = *state_of(p).m;
    char title[PT3_INFO_TITLE];
    c.read(title, sizeof title);
    int instruments = static_cast<int>(c.be16());
    int orders = static_cast<int>(c.be16());
    int patterns = static_cast<int>(c.be16());
    int volume = static_cast<int>(c.be16());
    int tempo = static_cast<int>(c.be16());
    c.skip(20);
    // The counts are only checked: the module in "PTDT" gives its own.
    if (!c.ok() || instruments >= 256 || orders > MAX_ORDERS || patterns >= 256) return -1;
    copy_clean_name(m.mod.name, title, PT3_INFO_TITLE);
    m.global_volume_scale = std::min(volume, m.global_volume_base);
    m.mod.initial_bpm = tempo;
    return 0;
}

// The comment is not kept.
int on_comment(void *, uint32_t, cursor &, void *) {
    return 0;
}

// One 30-byte Protracker instrument header as instrument and sample `i`.
int set_instrument(module_record &mod, int i, const uint8_t *p) {
    sample &s = mod.samples[i];
    s.length = 2 * static_cast<int>(be16(p + 22));
    s.loop_start = 2 * static_cast<int>(be16(p + 26));
    int loop_words = static_cast<int>(be16(p + 28));
    s.loop_end = s.loop_start + 2 * loop_words;
    if (loop_words >= 2) s.flags |= SAMPLE_LOOP;
    set_instrument_name(mod, i, reinterpret_cast<const char *>(p), 22);
    if (alloc_subs(mod, i, 1) < 0) return -1;
    sub_instrument &sub = mod.instruments[i].subs[0];
    sub.volume = p[25];
    sub.finetune = static_cast<int8_t>(p[24] << 4); // the signed low nibble x 16
    sub.pan = 128;
    sub.sample = i;
    mod.instruments[i].fadeout = 4095;
    return 0;
}

int read_patterns(module_record &mod, cursor &c) {
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern_with_tracks(mod, p, PT_ROWS) < 0) return -1;
        for (int r = 0; r < PT_ROWS; r++) {
            for (int ch = 0; ch < PT_CHANNELS; ch++) {
                uint8_t b[PT_CELL_SIZE];
                c.read(b, sizeof b);
                if (!c.ok()) return -1;
                pt_decode_cell(b, PT_DROP_DEFAULT, *cell(mod, p, r, ch));
            }
        }
    }
    return 0;
}

// The Protracker module: header, patterns, then the sample data.
int on_ptdt(void *p, uint32_t, cursor &c, void *) {
    pt3_state &st = state_of(p);
    loaded_module &m = *st.m;
    module_record &mod = m.mod;
    if (st.module_read) return -1;
    st.module_read = true;
    uint8_t head[PT_HEADER_SIZE];
    c.read(head, sizeof head);
    if (!c.ok()) return -1;
    const uint8_t *orders = head + 20 + PT_INSTRUMENTS * PT_INSTRUMENT_SIZE + 2;
    mod.num_instruments = mod.num_samples = PT_INSTRUMENTS;
    mod.num_channels = PT_CHANNELS;
    mod.length = std::min<int>(orders[-2], PT_ORDERS);
    mod.restart = orders[-1];
    std::copy(orders, orders + PT_ORDERS, mod.orders);
    mod.num_patterns = 1 + *std::max_element(orders, orders + PT_ORDERS);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < PT_INSTRUMENTS; i++)
        if (set_instrument(mod, i, head + 20 + i * PT_INSTRUMENT_SIZE) < 0) return -1;
    if (read_patterns(mod, c) < 0) return -1;
    for (int i = 0; i < PT_INSTRUMENTS; i++)
        if (load_sample_in(m, c, 0, mod.samples[i]) < 0) return -1;
    return 0;
}

int pt3_load(loaded_module &m, data_handle *h, int start) {
    cursor c = chunked_source(h, start);
    uint8_t raw[PT3_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, PT3_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    char tracker[7];
    copy_clean_name(tracker, reinterpret_cast<const char *>(raw + 24), 6);
    set_module_type(m.mod, "%-6.6s IFFMODL", tracker);
    m.c4_rate = 8287; // Amiga PAL middle C
    pt3_state st;
    st.m = &m;
    chunk_reader r;
    r.flags = CHUNK_SIZE_HAS_HEADER;
    r.on("INFO", on_info);
    r.on("CMNT", on_comment);
    r.on("PTDT", on_ptdt);
    if (r.read(c, &st) < 0 || !st.module_read) return -1;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS | QF_PROTRACKER_PERIODS;
    for (int i = 0; i < m.mod.num_samples; i++)
        if (!m.mod.samples[i].data) m.mod.samples[i] = sample{};
    return 0;
}

} // namespace

extern const loader_entry pt3_loader = {"Protracker 3", pt3_test, pt3_load};
