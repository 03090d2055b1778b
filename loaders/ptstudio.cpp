// SPDX-License-Identifier: MIT
// Protracker Studio (DOS) PSM: a header with the counts and the offsets of
// the order list, the pattern data and the instrument table; packed
// patterns of up to 64 rows, each row a run of events ended by a zero byte;
// delta-coded 8-bit samples, each at the offset its instrument gives.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"

namespace {

constexpr int PSM_HEADER = 98;
constexpr int PSM_TITLE = 60;
constexpr int PSM_INSTRUMENT_SIZE = 64;
constexpr int PSM_MAX_ROWS = 64;
constexpr int PSM_MAX_PATTERN_CHANNELS = 32;
constexpr int PSM_PATTERN_HEADER = 4;

bool validate(byte_view v) {
    return v.tag(0, "PSM\xFE");
}

int ptstudio_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 4 + PSM_TITLE);
    if (!validate(b.view())) return -1;
    if (title) {
        char raw[PSM_TITLE];
        b.view().copy(4, raw, PSM_TITLE);
        copy_clean_name(title, raw, PSM_TITLE);
    }
    return 0;
}

struct psm_offsets {
    int64_t orders, patterns, instruments; // absolute
};

// The header: settings, counts within the model's limits, table offsets.
int read_header(loaded_module &m, const byte_view head, int start, psm_offsets &at) {
    module_record &mod = m.mod;
    if (!validate(head) || (head.at(64) & 1)) return -1;
    char title[PSM_TITLE];
    head.copy(4, title, PSM_TITLE);
    copy_clean_name(mod.name, title, PSM_TITLE);
    set_module_type(mod, "Protracker Studio PSM %d.%02d", head.at(65) >> 4, head.at(65) & 15);
    mod.initial_speed = head.at(67);
    mod.initial_bpm = head.at(68);
    mod.length = static_cast<int>(head.le16(72));
    mod.num_patterns = static_cast<int>(head.le16(74));
    mod.num_instruments = mod.num_samples = static_cast<int>(head.le16(76));
    mod.num_channels = static_cast<int>(head.le16(80));
    if (mod.length > MAX_ORDERS || mod.num_patterns > MAX_PATTERNS ||
        mod.num_instruments > MAX_INSTRUMENTS || mod.num_channels > MAX_CHANNELS)
        return -1;
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    at = {start + int64_t{head.le32(82)}, start + int64_t{head.le32(90)},
          start + int64_t{head.le32(94)}};
    return 0;
}

// One event into its cell: the flags byte names the channel and the fields
// that follow.
int read_event(module_record &mod, int pat, int row, int f, cursor &c) {
    int ch = f & 15;
    if (ch >= mod.num_channels) return -1;
    note_event &e = *cell(mod, pat, row, ch);
    if (f & 0x80) {
        int note = c.u8() + 37;
        e.note = note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
        e.instrument = c.u8();
    }
    if (f & 0x40) {
        int volume = c.u8() + 1;
        e.volume = static_cast<uint8_t>(volume > 65 ? 65 : volume);
    }
    if (f & 0x20) {
        e.fx_type = c.u8();
        e.fx_param = c.u8();
    }
    return 0;
}

// Pattern `pat` from its stored bytes; reading stops at the bytes' end or
// the last row, whichever comes first.
int read_pattern(module_record &mod, int pat, cursor &c) {
    int size = static_cast<int>(c.le16());
    int rows = c.u8();
    int channels = c.u8();
    if (!c.ok() || size < PSM_PATTERN_HEADER || rows > PSM_MAX_ROWS ||
        channels > PSM_MAX_PATTERN_CHANNELS)
        return -1;
    cursor body = c.sub(size - PSM_PATTERN_HEADER);
    if (rows == 0) return 0; // the player sees an empty pattern
    if (alloc_pattern_with_tracks(mod, pat, rows) < 0) return -1;
    for (int row = 0; row < rows && body.left() > 0;) {
        int f = body.u8();
        if (f == 0) {
            row++;
            continue;
        }
        if (read_event(mod, pat, row, f, body) < 0) return -1;
    }
    return 0;
}

int read_instrument(module_record &mod, int i, cursor &c, int64_t &data_at) {
    c.skip(13); // file name
    char name[24];
    c.read(name, sizeof name);
    // Unprintable bytes and those of 0x80 and above become blanks.
    for (char &b : name)
        if (b != 0 && (static_cast<uint8_t>(b) < 32 || static_cast<uint8_t>(b) >= 0x7F)) b = ' ';
    data_at = c.le32();
    c.skip(6);
    int flags = c.u8();
    uint32_t length = c.le32();
    uint32_t loop_start = c.le32();
    uint32_t loop_end = c.le32();
    int finetune = c.u8();
    int volume = c.u8();
    int rate = static_cast<int>(c.le16());
    if (!c.ok()) return -1;
    set_instrument_name(mod, i, name, 24);
    sample &s = mod.samples[i];
    auto frames = [](uint32_t v) { return static_cast<int>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
    s.length = frames(length);
    s.loop_start = frames(loop_start);
    s.loop_end = frames(loop_end);
    if (flags & 0x80) s.flags |= SAMPLE_LOOP;
    if (flags & 0x20) s.flags |= SAMPLE_BIDI_LOOP;
    if (alloc_subs(mod, i, 1) < 0) return -1;
    sub_instrument &sub = mod.instruments[i].subs[0];
    sub.sample = i;
    sub.pan = 128;
    sub.volume = volume;
    note_and_finetune_of_rate(rate * 8363 / 8448, &sub.transpose, &sub.finetune, &sub.rate_bend);
    sub.finetune += static_cast<int8_t>(finetune << 4); // the signed low nibble x 16
    return 0;
}

// The instrument table, then each sample at its offset from the module's
// start.
int read_instruments_and_samples(loaded_module &m, cursor &c, int64_t table, int start) {
    module_record &mod = m.mod;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    int64_t data_at[MAX_INSTRUMENTS];
    if (mod.num_instruments > 0 && !c.seek(table)) return -1;
    for (int i = 0; i < mod.num_instruments; i++)
        if (read_instrument(mod, i, c, data_at[i]) < 0) return -1;
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        cursor data = c;
        if (!data.seek(start + data_at[i])) { // an offset past the end: no data
            s = sample{};
            continue;
        }
        if (load_sample_in(m, data, LOAD_DELTA, s) < 0) return -1;
    }
    return 0;
}

int ptstudio_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start); // the offsets need a known size
    uint8_t raw[PSM_HEADER];
    c.read(raw, sizeof raw);
    psm_offsets at;
    if (!c.ok() || read_header(m, byte_view{raw, PSM_HEADER}, start, at) < 0) return -1;
    m.c4_rate = 8287; // Amiga PAL middle C
    if (mod.length > 0) {
        c.seek(at.orders);
        c.read(mod.orders, static_cast<size_t>(mod.length));
        if (!c.ok()) return -1;
    }
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    if (mod.num_patterns > 0 && !c.seek(at.patterns)) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        if (read_pattern(mod, p, c) < 0) return -1;
    return read_instruments_and_samples(m, c, at.instruments, start);
}

} // namespace

extern const loader_entry ptstudio_loader = {"Protracker Studio", ptstudio_test, ptstudio_load};
