// SPDX-License-Identifier: MIT
// Farandole Composer (DOS): 16 channels, a header with the order list and
// the byte size of each of 256 patterns, the patterns one after the other,
// then a bit map of the stored samples, each with its own header. Its
// commands map onto the extended Protracker set; the vibrato depth is one
// setting of the whole song, set by one command and used by two others.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

constexpr int FAR_HEADER = 98; // up to the message length, inclusive
constexpr int FAR_TITLE = 40;
constexpr int FAR_CHANNELS = 16;
constexpr int FAR_PATTERNS = 256;
constexpr int FAR_CELL = 4;
constexpr int FAR_SAMPLE_HEADER = 48;
constexpr uint32_t FAR_MAX_SAMPLE = 0x10000;
constexpr int FAR_TEMPO_BASE = 480;

bool validate(byte_view v) {
    return v.tag(0, "FAR\xFE");
}

int far_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 4 + FAR_TITLE);
    if (!validate(b.view())) return -1;
    if (title) {
        char raw[FAR_TITLE];
        b.view().copy(4, raw, FAR_TITLE);
        copy_clean_name(title, raw, FAR_TITLE);
    }
    return 0;
}

// A tempo value as the speed-or-tempo parameter: 480 / w, which for w = 1
// would not fit the byte.
uint8_t tempo_of(int w) {
    int t = FAR_TEMPO_BASE / w;
    return static_cast<uint8_t>(t > 255 ? 255 : t);
}

// The command byte into the event's first effect. `depth` is the song's
// vibrato depth, changed by command 5 and used by 6 and 9.
void translate_effect(note_event &e, uint8_t fx, int &depth) {
    const int c = fx >> 4, w = fx & 15;
    int type = 0, param = 0;
    switch (c) {
    case 1: type = EFFECT_EXTENDED, param = 0x10 + w; break;
    case 2: type = EFFECT_EXTENDED, param = 0x20 + w; break;
    case 3: type = EFFECT_PERSISTENT_TONE_PORTAMENTO, param = w; break;
    case 4: type = EFFECT_EXTENDED, param = 0x90 + w; break;
    case 5: depth = w; break;
    case 6: type = EFFECT_VIBRATO, param = w * 16 + depth; break;
    case 7: type = EFFECT_EXTENDED, param = 0xA0 + w; break;
    case 8: type = EFFECT_EXTENDED, param = 0xB0 + w; break;
    case 9: type = EFFECT_PERSISTENT_VIBRATO, param = w * 16 + depth; break;
    case 12: type = EFFECT_EXTENDED, param = 0xD0 + w; break;
    case 15:
        if (w) type = EFFECT_SET_SPEED_OR_TEMPO, param = tempo_of(w);
        break;
    default: break; // 0, 10, 11, 13, 14: nothing
    }
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(param);
}

note_event cell_of(const uint8_t *b, int &depth) {
    note_event e{};
    if (b[0]) e.note = b[0] + 48 <= MAX_KEYS ? static_cast<uint8_t>(b[0] + 48) : 0;
    if (b[0] || b[1]) e.instrument = static_cast<uint8_t>(b[1] + 1);
    // The volume byte stores its nibbles swapped.
    int x = (b[2] & 0x0F) * 16 + (b[2] >> 4);
    if (x) e.volume = static_cast<uint8_t>(x - 16);
    translate_effect(e, b[3], depth);
    return e;
}

// Pattern `p` from its `size` stored bytes: a break row, a tempo byte
// (unused), then the cells. A break ends the pattern after row b + 1.
int read_pattern(module_record &mod, int p, cursor c, int size, int &depth) {
    int rows = (size - 2) / (FAR_CHANNELS * FAR_CELL);
    if (rows <= 0 || rows > MAX_ROWS) return -1;
    if (alloc_pattern_with_tracks(mod, p, rows) < 0) return -1;
    int brk = c.u8();
    c.skip(1);
    for (int r = 0; r < rows; r++) {
        for (int ch = 0; ch < FAR_CHANNELS; ch++) {
            uint8_t b[FAR_CELL];
            c.read(b, sizeof b);
            if (!c.ok()) return -1;
            *cell(mod, p, r, ch) = cell_of(b, depth);
        }
    }
    if (note_event *e = cell(mod, p, brk + 1, 1)) {
        e->fx2_type = EFFECT_PATTERN_BREAK;
        e->fx2_param = 0;
    }
    return 0;
}

int read_patterns(module_record &mod, cursor &c, const int *sizes) {
    int depth = 0;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (sizes[p] == 0) continue; // no rows: the player sees an empty pattern
        if (read_pattern(mod, p, c.sub(sizes[p]), sizes[p], depth) < 0) return -1;
    }
    return c.ok() ? 0 : -1;
}

int read_sample(loaded_module &m, cursor &c, int j) {
    module_record &mod = m.mod;
    char name[32];
    c.read(name, sizeof name);
    uint32_t length = c.le32();
    c.skip(2); // finetune, volume
    uint32_t loop_start = c.le32();
    uint32_t loop_end = c.le32();
    bool wide = c.u8() != 0;
    bool looped = c.u8() != 0;
    if (!c.ok() || length > FAR_MAX_SAMPLE || loop_start > FAR_MAX_SAMPLE ||
        loop_end > FAR_MAX_SAMPLE)
        return -1;
    sample &s = mod.samples[j];
    const int shift = wide ? 1 : 0;
    s.length = static_cast<int>(length >> shift);
    s.loop_start = static_cast<int>(loop_start >> shift);
    s.loop_end = static_cast<int>(loop_end >> shift);
    if (wide) s.flags |= SAMPLE_16BIT;
    if (looped) s.flags |= SAMPLE_LOOP;
    set_instrument_name(mod, j, name, 31);
    if (alloc_subs(mod, j, 1) < 0) return -1;
    sub_instrument &sub = mod.instruments[j].subs[0];
    sub.volume = 255;
    sub.pan = 128;
    sub.sample = j;
    cursor data = c.sub(length);
    return load_sample_in(m, data, 0, s);
}

int read_samples(loaded_module &m, cursor &c) {
    module_record &mod = m.mod;
    uint8_t map[8];
    c.read(map, sizeof map);
    if (!c.ok()) return -1;
    int count = 0;
    for (int j = 0; j < 64; j++)
        if (map[j / 8] & 1 << (j % 8)) count = j + 1;
    mod.num_instruments = mod.num_samples = count;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int j = 0; j < count; j++)
        if ((map[j / 8] & 1 << (j % 8)) && read_sample(m, c, j) < 0) return -1;
    return 0;
}

int far_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = cursor::over(h, start);
    uint8_t raw[FAR_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, FAR_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    const int tempo = head.at(75);
    if (tempo == 0) return -1;
    char title[FAR_TITLE];
    head.copy(4, title, FAR_TITLE);
    copy_clean_name(mod.name, title, FAR_TITLE);
    set_module_type(mod, "Farandole Composer %d.%d", head.at(49) >> 4, head.at(49) & 15);
    mod.num_channels = FAR_CHANNELS;
    mod.initial_speed = 6;
    mod.initial_bpm = FAR_TEMPO_BASE / tempo;
    m.volume_base = 255;
    m.c4_rate = 8287; // Amiga PAL middle C

    c.skip(head.le16(96)); // the song message
    uint8_t orders[FAR_PATTERNS];
    c.read(orders, sizeof orders);
    c.skip(1); // pattern count
    mod.length = c.u8();
    c.skip(1); // loop position
    int sizes[FAR_PATTERNS];
    for (int &s : sizes) s = static_cast<int>(c.le16());
    if (!c.ok()) return -1;
    for (int i = 0; i < mod.length; i++) mod.orders[i] = orders[i];
    mod.num_patterns = 0;
    for (int p = 0; p < FAR_PATTERNS; p++)
        if (sizes[p]) mod.num_patterns = p + 1;
    mod.num_tracks = mod.num_patterns * FAR_CHANNELS;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    if (read_patterns(mod, c, sizes) < 0) return -1;
    return read_samples(m, c);
}

} // namespace

extern const loader_entry far_loader = {"Farandole Composer", far_test, far_load};
