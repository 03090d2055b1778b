// SPDX-License-Identifier: MIT
// Epic MegaGames MASI (PSM) modules, in their first form and in the later
// one written for the game Sinaria, which has 8-byte pattern and sample
// identifiers, another note coding and a finetune byte per sample.
// "PSM ", the file size, "FILE", then little-endian chunks. Patterns are
// named by identifiers and the song's order list names them by those, so
// the file is walked twice: the first pass counts samples and patterns and
// finds the form, the second fills them, and the order list is resolved at
// the end.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "loaders/blank_names.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int PSM_FIRST_CHUNK = 12;
constexpr int PSM_TITLE_ROOM = 63; // the test's title buffer
constexpr int PSM_TITLE_SIZE = 32; // characters the loaded title keeps
constexpr int PSM_TITLE_READ = 40;
constexpr int PSM_MAX_SAMPLES = 255;
constexpr int PSM_MAX_PATTERNS = 256;
constexpr int PSM_MAX_ORDERS = 255;
constexpr int PSM_MAX_ROWS = 256;
constexpr int PSM_NAME_SIZE = 31;
constexpr int PSM_ID_EPIC = 4;
constexpr int PSM_ID_SINARIA = 8;

// "PSM ", the file size (whose last byte must be 0) and "FILE".
bool valid_header(byte_view v) {
    return v.tag(0, "PSM ") && v.at(7) == 0 && v.tag(8, "FILE");
}

bool read_header(cursor &c) {
    uint8_t b[PSM_FIRST_CHUNK];
    c.read(b, sizeof b);
    return c.ok() && valid_header({b, sizeof b});
}

// The title is the data of a "TITL" chunk that follows the first chunk.
int masi_test(data_handle *h, char *title, int start) {
    view_buffer head = read_view(h, start, PSM_FIRST_CHUNK + 8);
    if (!valid_header(head.view())) return -1;
    if (!title) return 0;
    long next = start + PSM_FIRST_CHUNK + 8 + long(head.view().le32(PSM_FIRST_CHUNK + 4));
    view_buffer b = read_view(h, next, 8 + PSM_TITLE_ROOM);
    byte_view v = b.view();
    char raw[PSM_TITLE_ROOM] = {};
    int n = 0;
    if (v.tag(0, "TITL")) {
        n = static_cast<int>(std::min<uint32_t>(v.le32(4), PSM_TITLE_ROOM));
        v.copy(8, raw, n);
    }
    copy_clean_name(title, raw, n);
    return 0;
}

struct psm_state {
    loaded_module *m;
    bool sinaria;
    int samples, patterns;                   // first pass: counted; second: read
    uint8_t pattern_id[PSM_MAX_PATTERNS][8]; // in the order of the "PBOD" chunks
    uint8_t order_id[PSM_MAX_ORDERS][8];     // the song's order list
    int id_size() const { return sinaria ? PSM_ID_SINARIA : PSM_ID_EPIC; }
};

psm_state &state_of(void *s) {
    return *static_cast<psm_state *>(s);
}

// ---- First pass ----

int count_title(void *state, uint32_t size, cursor &data, void *) {
    module_record &mod = state_of(state).m->mod;
    char raw[PSM_TITLE_READ] = {};
    data.read(raw, sizeof raw); // a shorter chunk leaves the rest zero
    copy_clean_name(mod.name, raw, static_cast<int>(std::min<uint32_t>(size, PSM_TITLE_SIZE)));
    return 0;
}

int count_nothing(void *, uint32_t, cursor &, void *) {
    return 0;
}

int count_song(void *state, uint32_t, cursor &data, void *) {
    module_record &mod = state_of(state).m->mod;
    data.skip(9 + 1); // song name, a byte
    mod.num_channels = data.u8();
    return data.ok() ? 0 : -1;
}

int count_sample(void *state, uint32_t, cursor &, void *) {
    return ++state_of(state).samples > PSM_MAX_SAMPLES ? -1 : 0;
}

// Sinaria pattern identifiers are 8 bytes, so the row count moves 4 bytes on.
int count_pattern(void *state, uint32_t, cursor &data, void *) {
    psm_state &st = state_of(state);
    uint8_t b[14];
    data.read(b, sizeof b); // a shorter chunk leaves the rest zero
    if (b[9] != 0 && b[13] == 0) st.sinaria = true;
    return ++st.patterns > PSM_MAX_PATTERNS ? -1 : 0;
}

// ---- Second pass: "SONG" ----

int read_order_list(psm_state &st, cursor &data) {
    module_record &mod = st.m->mod;
    for (;;) {
        uint8_t id[8] = {};
        data.read(id, static_cast<size_t>(st.id_size()));
        if (!data.ok()) return -1;
        if (mod.length < PSM_MAX_ORDERS) std::memcpy(st.order_id[mod.length++], id, 8);
        if (data.at_end() || data.u8() != 1) return 0;
    }
}

// The command list after the "OPLH" sub-chunk: speed and tempo, channel
// pans, and the order list, which ends the song.
int read_song_commands(psm_state &st, cursor &data) {
    module_record &mod = st.m->mod;
    int channel = 0;
    while (!data.at_end()) {
        int command = data.u8();
        if (command == 7) {
            mod.initial_speed = data.u8();
            data.u8();
            mod.initial_bpm = data.u8();
        } else if (command == 13) {
            data.u8();
            int pan = data.u8();
            data.u8();
            if (channel < mod.num_channels) mod.channels[channel].pan = pan;
            channel++;
        } else if (command == 14) {
            data.skip(2);
        } else if (command == 1) {
            return read_order_list(st, data);
        } else {
            return -1;
        }
        if (!data.ok()) return -1;
    }
    return 0;
}

int read_song(void *state, uint32_t, cursor &data, void *) {
    psm_state &st = state_of(state);
    data.skip(9 + 1 + 1); // song name, a byte, the channel count
    for (;;) {
        uint8_t id[4];
        data.read(id, 4);
        uint32_t size = data.le32();
        if (!data.ok()) return -1; // no "OPLH" before the chunk's end
        if (std::memcmp(id, "OPLH", 4) == 0) break;
        if (!data.skip(size)) return -1;
    }
    data.skip(9);
    return data.ok() ? read_song_commands(st, data) : -1;
}

// ---- Second pass: "DSMP" ----

int clamp_field(int64_t v) {
    return v > INT_MAX ? INT_MAX : v < 0 ? 0 : static_cast<int>(v);
}

int signed_nibble(int v) {
    v &= 0x0F;
    return v >= 8 ? v - 16 : v;
}

int read_sample(void *state, uint32_t, cursor &data, void *) {
    psm_state &st = state_of(state);
    module_record &mod = st.m->mod;
    int i = st.samples++;
    if (i >= mod.num_samples) return -1;
    data.skip(1 + 8 + st.id_size()); // flags, file name, sample identifier
    uint8_t name[PSM_NAME_SIZE];
    data.read(name, sizeof name);
    copy_blank_cleaned_name(mod.instruments[i].name, sizeof mod.instruments[i].name, name,
                            PSM_NAME_SIZE);
    data.skip(8 + 2);
    sample &s = mod.samples[i];
    s.length = clamp_field(data.le32());
    s.loop_start = clamp_field(data.le32());
    s.loop_end = clamp_field(static_cast<int32_t>(data.le32()));
    if (s.loop_end >= 3) s.flags |= SAMPLE_LOOP;
    data.skip(2);
    int finetune = st.sinaria ? signed_nibble(data.u8()) * 16 : 0;
    int volume = data.u8();
    data.skip(4);
    int64_t rate = data.le32();
    data.skip(16);
    if (!data.ok()) return -1;
    if (st.sinaria) {
        if (s.length > 2) s.length -= 2;
        if (s.loop_end > 2) s.loop_end -= 2;
    }
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    sub->volume = (volume >> 1) + 1;
    int c4 = clamp_field(rate * 8363 / 8448);
    if (c4 > 0) note_and_finetune_of_rate(c4, &sub->transpose, &sub->finetune, &sub->rate_bend);
    sub->finetune += finetune;
    if (s.length == 0) {
        mod.instruments[i].num_subs = 0;
        return 0;
    }
    // Byte-wise delta code, cut to the bytes the chunk holds.
    std::vector<uint8_t> stored(static_cast<size_t>(std::min<int64_t>(s.length, data.left())));
    data.read(stored.data(), stored.size());
    s.length = static_cast<int>(stored.size());
    if (s.length == 0) return 0;
    return load_sample(st.m, nullptr, LOAD_FROM_BUFFER | LOAD_DELTA_8BIT, s, stored.data());
}

// ---- Second pass: "PBOD" ----

uint8_t note_value(int note) {
    return static_cast<uint8_t>(note >= 1 && note <= MAX_KEYS ? note : 0);
}

// Effect type and parameter; a type of 64 and above is a note with
// portamento, whose parameter must stay below 16.
int translate_effect(const psm_state &st, int type, int w, cursor &row, note_event &e) {
    uint8_t fx = 0, param = 0;
    switch (type) {
    case 1: fx = EFFECT_EXTENDED, param = uint8_t(0xA0 + ((w >> 1) & 15)); break;
    case 2: fx = EFFECT_VOLUME_SLIDE, param = uint8_t((w >> 1) << 4); break;
    case 3: fx = EFFECT_EXTENDED, param = uint8_t(0xB0 + ((w >> 1) & 15)); break;
    case 4: fx = EFFECT_VOLUME_SLIDE, param = uint8_t(w >> 1); break;
    case 12: fx = EFFECT_PITCH_SLIDE_UP, param = uint8_t((w - 1) / 2); break;
    case 14: fx = EFFECT_PITCH_SLIDE_DOWN, param = uint8_t((w - 1) / 2); break;
    case 15: fx = EFFECT_TONE_PORTAMENTO, param = uint8_t(w >> 2); break;
    case 21: fx = st.sinaria ? EFFECT_VIBRATO : EFFECT_FINE_VIBRATO, param = uint8_t(w); break;
    case 41: // kept as it is: no effect of the player uses this code
        row.skip(2);
        fx = 41, param = uint8_t(w);
        break;
    case 42: fx = EFFECT_EXTENDED, param = uint8_t(0x90 + (w & 15)); break;
    case 51: fx = EFFECT_ORDER_JUMP, param = uint8_t(w); break;
    case 52: fx = EFFECT_PATTERN_BREAK, param = uint8_t(w); break;
    case 61:
    case 62: fx = EFFECT_SET_SPEED_OR_TEMPO, param = uint8_t(w); break;
    default:
        if (type < 64) break;
        if (w > 15) return -1;
        e.note = note_value((type >> 4) * 12 + (type & 15) + 1);
        fx = EFFECT_TONE_PORTAMENTO, param = uint8_t(2 * w + 2);
        break;
    }
    e.fx_type = fx;
    e.fx_param = param;
    return 0;
}

// One event: flags, channel, then note, instrument, volume and effect as
// the flags say. Events of channels the song does not have are dropped.
int read_event(const psm_state &st, int p, int r, cursor &row) {
    module_record &mod = st.m->mod;
    int flags = row.u8();
    int channel = row.u8();
    note_event e{};
    if (flags & 0x80) {
        int v = row.u8();
        e.note = note_value(st.sinaria ? v + 36 : (v >> 4) * 12 + (v & 15) + 13);
    }
    if (flags & 0x40) e.instrument = static_cast<uint8_t>(std::min(row.u8() + 1, 255));
    if (flags & 0x20) e.volume = static_cast<uint8_t>(row.u8() / 2 + 1);
    if (flags & 0x10) {
        int type = row.u8(), w = row.u8();
        if (translate_effect(st, type, w, row, e) < 0) return -1;
    }
    if (!row.ok()) return -1; // the event runs past its row
    if (note_event *c = channel < mod.num_channels ? cell(mod, p, r, channel) : nullptr) *c = e;
    return 0;
}

// Each row: a byte count that includes itself, then events; a single byte
// left over is padding.
int read_pattern(void *state, uint32_t, cursor &data, void *) {
    psm_state &st = state_of(state);
    module_record &mod = st.m->mod;
    int p = st.patterns++;
    if (p >= mod.num_patterns) return -1;
    data.skip(4);
    std::memset(st.pattern_id[p], 0, 8);
    data.read(st.pattern_id[p], static_cast<size_t>(st.id_size()));
    int rows = static_cast<int>(data.le16());
    if (!data.ok() || rows > PSM_MAX_ROWS) return -1;
    if (alloc_pattern_with_tracks(mod, p, rows) < 0) return -1;
    for (int r = 0; r < rows; r++) {
        uint32_t count = data.le16();
        if (!data.ok()) return -1;
        cursor row = data.sub(count >= 2 ? count - 2 : 0);
        while (row.left() > 1)
            if (read_event(st, p, r, row) < 0) return -1;
    }
    return 0;
}

// ---- Load ----

// Each order names a pattern by identifier; at the first that no pattern
// has, resolution stops and the rest stay pattern 0.
void resolve_orders(const psm_state &st) {
    module_record &mod = st.m->mod;
    const size_t n = static_cast<size_t>(st.id_size());
    for (int o = 0; o < mod.length; o++) {
        int found = -1;
        for (int p = 0; p < st.patterns && found < 0; p++)
            if (std::memcmp(st.pattern_id[p], st.order_id[o], n) == 0) found = p;
        if (found < 0) break;
        mod.orders[o] = static_cast<uint8_t>(found);
    }
}

int allocate(psm_state &st) {
    module_record &mod = st.m->mod;
    if (mod.num_channels < 1 || mod.num_channels > MAX_CHANNELS) return -1;
    mod.num_instruments = mod.num_samples = st.samples;
    mod.num_patterns = st.patterns;
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    set_module_type(mod, "%s", st.sinaria ? "Sinaria PSM" : "Epic MegaGames MASI PSM");
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    return alloc_pattern_and_track_arrays(mod);
}

int masi_load(loaded_module &m, data_handle *h, int start) {
    cursor c = cursor::over(h, start);
    if (!read_header(c)) return -1;
    auto st = std::make_unique<psm_state>();
    st->m = &m;
    chunk_reader count;
    count.flags = CHUNK_LITTLE_ENDIAN;
    count.on("TITL", count_title);
    count.on("SDFT", count_nothing);
    count.on("SONG", count_song);
    count.on("DSMP", count_sample);
    count.on("PBOD", count_pattern);
    if (count.read(c, st.get()) < 0 || allocate(*st) < 0) return -1;

    cursor fill = cursor::over(h, start + PSM_FIRST_CHUNK);
    st->samples = st->patterns = 0;
    m.mod.length = 0;
    chunk_reader read;
    read.flags = CHUNK_LITTLE_ENDIAN;
    read.on("SONG", read_song);
    read.on("DSMP", read_sample);
    read.on("PBOD", read_pattern);
    if (read.read(fill, st.get()) < 0) return -1;
    resolve_orders(*st);
    return 0;
}

} // namespace

extern const loader_entry masi_loader = {"Epic MegaGames MASI", masi_test, masi_load};
