// SPDX-License-Identifier: MIT
// X-Tracker (DOS) DMF modules: a 66-byte header, then little-endian chunks.
// Patterns hold a global track and up to 32 note tracks with run-length
// counters; only notes, instruments, volumes and the volume slide down are
// kept. Samples are 8-bit, plain or compressed with a tree code.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "loaders/packed_samples.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int DMF_HEADER_SIZE = 66;
constexpr int DMF_TITLE_AT = 13;
constexpr int DMF_TITLE_SIZE = 30;
constexpr int DMF_NAME_SIZE = 30;    // instrument names kept
constexpr int DMF_NOTE_TRACKS = 32;  // the most note tracks a pattern can fill
constexpr int DMF_NOTE_OFFSET = 24;  // stored note 36 is middle C (60)
constexpr int DMF_MAX_ORDERS = 255;  // the order list has room for 255 entries
constexpr int DMF_LIBRARY_SINCE = 8; // versions above 7 name a sample library

enum packing { PACK_NONE = 0, PACK_TREE = 1 };

struct dmf_header {
    uint8_t tag[4];
    int version;
    char tracker[9];
    char title[DMF_TITLE_SIZE + 1];
};

bool read_header(cursor &c, dmf_header &hdr) {
    c.read(hdr.tag, 4);
    hdr.version = c.u8();
    c.text(hdr.tracker, 8);
    c.text(hdr.title, DMF_TITLE_SIZE);
    c.skip(20 + 3); // composer, date
    return c.ok() && std::memcmp(hdr.tag, "DDMF", 4) == 0;
}

int dmf_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, DMF_TITLE_AT + DMF_TITLE_SIZE);
    byte_view v = b.view();
    if (!v.tag(0, "DDMF")) return -1;
    if (title) {
        char raw[DMF_TITLE_SIZE];
        v.copy(DMF_TITLE_AT, raw, DMF_TITLE_SIZE);
        copy_clean_name(title, raw, DMF_TITLE_SIZE);
    }
    return 0;
}

struct dmf_state {
    loaded_module *m;
    int version;
    uint8_t packing[256]; // per sample, from "SMPI", for "SMPD"
};

int read_sequence(void *state, uint32_t, cursor &data, void *) {
    module_record &mod = static_cast<dmf_state *>(state)->m->mod;
    // Loop start and end come first; a chunk too short for them has no orders.
    if (data.left() < 4) {
        mod.length = 0;
        return 0;
    }
    data.skip(4);
    int count = static_cast<int>(std::min<int64_t>(data.left() / 2, DMF_MAX_ORDERS));
    for (int i = 0; i < count; i++) mod.orders[i] = static_cast<uint8_t>(data.le16());
    mod.length = count;
    return 0;
}

// One note track's event: a flags byte and the fields it announces. The
// counter (bit 7) leaves that many following rows of the track empty.
note_event read_note_event(cursor &data, uint8_t &counter) {
    note_event e{};
    int flags = data.u8();
    if (flags & 0x80) counter = data.u8();
    if (flags & 0x40) e.instrument = data.u8();
    if (flags & 0x20) {
        int note = data.u8() + DMF_NOTE_OFFSET;
        e.note = static_cast<uint8_t>(note <= MAX_KEYS ? note : 0);
    }
    if (flags & 0x10) e.volume = data.u8();
    if (flags & 0x08) data.skip(2); // instrument effect
    if (flags & 0x04) data.skip(2); // note effect
    if (flags & 0x02) {
        int type = data.u8(), param = data.u8();
        if (type == 2) {
            e.fx_type = EFFECT_VOLUME_SLIDE_DOWN;
            e.fx_param = static_cast<uint8_t>(param);
        }
    }
    return e;
}

// Rows in order: the global track (its effects are not used), then each
// note track. Tracks beyond the channel count (or the 32 the format has)
// are read to stay in step and dropped.
int read_pattern_rows(module_record &mod, int p, int note_tracks, cursor &data) {
    uint8_t counters[256] = {};
    uint8_t global_counter = 0;
    const int kept = std::min({note_tracks, mod.num_channels, DMF_NOTE_TRACKS});
    for (int row = 0; row < mod.patterns[p]->rows; row++) {
        if (global_counter > 0) {
            global_counter--;
        } else {
            int info = data.u8();
            if (info & 0x80) global_counter = data.u8();
            if (info & 0x3F) data.u8();
        }
        for (int t = 0; t < note_tracks; t++) {
            if (counters[t] > 0) {
                counters[t]--;
                continue;
            }
            note_event e = read_note_event(data, counters[t]);
            if (t < kept) *cell(mod, p, row, t) = e;
        }
        if (!data.ok()) return -1;
    }
    return 0;
}

int read_patterns(void *state, uint32_t, cursor &data, void *) {
    module_record &mod = static_cast<dmf_state *>(state)->m->mod;
    mod.num_patterns = static_cast<int>(data.le16());
    mod.num_channels = data.u8();
    if (!data.ok() || mod.num_channels < 1 || mod.num_channels > MAX_CHANNELS) return -1;
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        int note_tracks = data.u8();
        data.u8(); // beat
        int rows = static_cast<int>(data.le16());
        data.le32(); // size of the pattern data
        if (!data.ok() || alloc_pattern_with_tracks(mod, p, rows) < 0) return -1;
        if (read_pattern_rows(mod, p, note_tracks, data) < 0) return -1;
    }
    return 0;
}

int clamp_field(uint32_t v) {
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

int read_instrument(dmf_state &st, int i, cursor &data) {
    module_record &mod = st.m->mod;
    int name_length = data.u8();
    char name[256];
    data.read(name, static_cast<size_t>(name_length));
    set_instrument_name(mod, i, name, std::min(name_length, DMF_NAME_SIZE));
    sample &s = mod.samples[i];
    s.length = clamp_field(data.le32());
    s.loop_start = clamp_field(data.le32());
    s.loop_end = clamp_field(data.le32());
    int rate = static_cast<int>(data.le16());
    int volume = data.u8();
    int flags = data.u8();
    if (st.version >= DMF_LIBRARY_SINCE) data.skip(8);
    data.skip(2 + 4); // unknown word, checksum
    if (!data.ok()) return -1;
    s.flags = (flags & 0x01) ? SAMPLE_LOOP : 0;
    st.packing[i] = static_cast<uint8_t>((flags >> 2) & 3);
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    sub->volume = volume;
    note_and_finetune_of_rate(rate, &sub->transpose, &sub->finetune, &sub->rate_bend);
    if (s.length == 0) mod.instruments[i].num_subs = 0;
    return 0;
}

int read_instruments(void *state, uint32_t, cursor &data, void *) {
    dmf_state &st = *static_cast<dmf_state *>(state);
    module_record &mod = st.m->mod;
    int count = data.u8();
    if (!data.ok()) return -1;
    mod.num_instruments = mod.num_samples = count;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < count; i++)
        if (read_instrument(st, i, data) < 0) return -1;
    return 0;
}

// A plain sample takes at most its entry's bytes (and what the file holds);
// a tree-coded one needs its whole entry and decodes to at most 8 bytes per
// stored byte.
int read_sample_entry(dmf_state &st, int i, uint32_t stored, cursor &entry) {
    sample &s = st.m->mod.samples[i];
    if (s.length <= 0) return 0;
    std::vector<uint8_t> pcm;
    if (st.packing[i] == PACK_NONE) {
        int64_t n = std::min<int64_t>({s.length, stored, entry.left()});
        pcm.resize(static_cast<size_t>(n));
        entry.read(pcm.data(), pcm.size());
    } else if (st.packing[i] == PACK_TREE) {
        if (entry.left() < stored) return -1;
        std::vector<uint8_t> code(stored);
        entry.read(code.data(), code.size());
        int64_t n = std::min<int64_t>(s.length, int64_t(tree_sample_max_bytes(stored)));
        pcm.resize(static_cast<size_t>(n));
        decode_tree_sample(pcm.data(), pcm.size(), code.data(), code.data() + code.size());
    } else {
        return 0; // packing types 2 and 3 are not read: the sample stays empty
    }
    s.length = static_cast<int>(pcm.size());
    return load_sample(st.m, nullptr, LOAD_FROM_BUFFER, s, pcm.data());
}

int read_sample_data(void *state, uint32_t, cursor &data, void *) {
    dmf_state &st = *static_cast<dmf_state *>(state);
    for (int i = 0; i < st.m->mod.num_samples; i++) {
        if (data.left() < 4) break; // no more entries: the rest stay empty
        uint32_t stored = data.le32();
        cursor entry = data.sub(stored);
        if (stored == 0) continue;
        if (read_sample_entry(st, i, stored, entry) < 0) return -1;
    }
    return 0;
}

int dmf_load(loaded_module &m, data_handle *h, int start) {
    cursor c = cursor::over(h, start);
    dmf_header hdr;
    if (!read_header(c, hdr)) return -1;
    set_module_type(m.mod, "%s DMF v%d", hdr.tracker, hdr.version);
    std::memcpy(m.mod.name, hdr.title, sizeof hdr.title);
    dmf_state st{&m, hdr.version, {}};
    chunk_reader chunks;
    chunks.flags = CHUNK_LITTLE_ENDIAN;
    chunks.on("SEQU", read_sequence);
    chunks.on("PATT", read_patterns);
    chunks.on("SMPI", read_instruments);
    chunks.on("SMPD", read_sample_data);
    if (chunks.read(c, &st) < 0) return -1;
    m.volume_base = 255;
    return 0;
}

} // namespace

extern const loader_entry dmf_loader = {"X-Tracker", dmf_test, dmf_load};
