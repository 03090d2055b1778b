// SPDX-License-Identifier: MIT
// Liquid Tracker (DOS): the "Liquid Module:" format, whose patterns are
// stored channel by channel in a command code (copies, repeats, skips,
// channel jumps and full cells) and whose samples sit behind "LDSS"
// headers, and the older "NO" format with fixed 32-bit cells. Both play by
// the Scream Tracker 3 rules.
#include <algorithm>
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

constexpr int LIQ_HEADER = 109;
constexpr int LIQ_TITLE = 30;
constexpr int LIQ_TRACKER = 20;
constexpr int LIQ_MAX_COUNT = 256;
constexpr int LIQ_V0_ORDERS = 240;
constexpr int LIQ_PATTERN_HEADER = 40; // after the tag
constexpr int LIQ_LDSS_HEADER = 144;
constexpr int LIQ_MAX_INSTRUMENT = 100;
constexpr int LIQ_KEY_OFF = 254;

constexpr int NO_TITLE = 20;
constexpr int NO_ORDERS = 256;
constexpr int NO_INSTRUMENTS = 63;
constexpr int NO_ROWS = 64;

constexpr quirk_flags LIQ_QUIRKS = QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS |
                                   QF_VOLSLIDE_DOWN_FIRST | QF_S3M_RETRIG | QF_ORDER_MARKERS;

// A sample whose data is missing keeps no length or loop.
void forget_empty_samples(module_record &mod) {
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        if (!s.data) s.length = s.loop_start = s.loop_end = s.flags = 0;
    }
}

void set_st3_play(loaded_module &m) {
    m.quirks |= LIQ_QUIRKS;
    m.read_event_style = READ_EVENT_ST3;
    // A sample's rate is its middle C's, counted from 8363 Hz as in S3M
    // (the "NO" rates are converted from their 8448 Hz base on loading).
    m.c4_rate = 8363;
}

// "Liquid Module:"

bool validate_liq(byte_view v) {
    return v.tag(0, "Liquid Module:");
}

int liq_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 14 + LIQ_TITLE);
    if (!validate_liq(b.view())) return -1;
    if (title) {
        char raw[LIQ_TITLE];
        b.view().copy(14, raw, LIQ_TITLE);
        copy_clean_name(title, raw, LIQ_TITLE);
    }
    return 0;
}

// Effect letters ("A" = 0) to shared codes; NONE clears effect and
// parameter. "Z" and the code after it are arpeggios.
constexpr uint8_t NONE = 0xFF;
constexpr uint8_t LIQ_EXTENDED = 0xFE; // "M": decided by the parameter
constexpr uint8_t effect_map[27] = {
    EFFECT_ARPEGGIO,                     // A
    EFFECT_SET_TEMPO,                    // B
    EFFECT_PATTERN_BREAK,                // C
    EFFECT_PITCH_SLIDE_DOWN,             // D
    NONE,                                // E
    EFFECT_FINE_VIBRATO,                 // F
    NONE,                                // G
    NONE,                                // H
    NONE,                                // I
    EFFECT_ORDER_JUMP,                   // J
    NONE,                                // K
    EFFECT_VOLUME_SLIDE,                 // L
    LIQ_EXTENDED,                        // M
    EFFECT_TONE_PORTAMENTO,              // N
    EFFECT_SAMPLE_OFFSET,                // O
    NONE,                                // P
    NONE,                                // Q
    NONE,                                // R
    EFFECT_SET_SPEED,                    // S
    EFFECT_TREMOLO,                      // T
    EFFECT_PITCH_SLIDE_UP,               // U
    EFFECT_VIBRATO,                      // V
    NONE,                                // W
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, // X
    EFFECT_VIBRATO_VOLUME_SLIDE,         // Y
    EFFECT_ARPEGGIO,                     // Z
    EFFECT_ARPEGGIO,
};

// "M" keeps the extended commands the player shares with Protracker: 3, 5,
// 6, 12, 13, 14 as they are, 4 and 7 (waveforms) with the unused low value
// 3 moved to 4.
void translate_extended(note_event &e, int param) {
    const int high = param >> 4;
    switch (high) {
    case 3:
    case 5:
    case 6:
    case 12:
    case 13:
    case 14: break;
    case 4:
    case 7:
        if ((param & 15) == 3) param = (param & 0xF0) | 4;
        break;
    default: e.fx_type = e.fx_param = 0; return;
    }
    e.fx_type = EFFECT_EXTENDED;
    e.fx_param = static_cast<uint8_t>(param);
}

void set_effect(note_event &e, int letter, int param) {
    const uint8_t code = effect_map[letter];
    if (code == LIQ_EXTENDED) return translate_extended(e, param);
    if (code == NONE) {
        e.fx_type = e.fx_param = 0;
        return;
    }
    e.fx_type = code;
    e.fx_param = static_cast<uint8_t>(param);
}

// The reading position in a pattern: channel, row and repeat state.
struct packed_reader {
    cursor c;
    module_record &mod;
    int pat, rows;
    int channel = 0, row = 0;
    int repeat = 0, repeat_flags = 0;
    int pushed = -1; // a byte read by a full cell that belongs to the next command

    note_event *here(note_event &scratch) {
        note_event *e = cell(mod, pat, row, channel);
        return e ? e : &scratch;
    }
    void advance() {
        if (++row < rows) return;
        repeat = 0;
        row = 0;
        if (++channel >= mod.num_channels) channel = 0;
    }
};

// A cell whose fields are named by `flags`. Values are checked whole,
// before they are narrowed to a byte.
int read_flagged(packed_reader &p, int flags, note_event &e) {
    cursor &c = p.c;
    e = note_event{};
    int letter = 0, param = 0;
    if (flags & 1) {
        int n = c.u8();
        if (n != LIQ_KEY_OFF && n + 37 > 107) return -1;
        e.note = static_cast<uint8_t>(n == LIQ_KEY_OFF ? NOTE_KEY_OFF : n + 37);
    }
    if (flags & 2) {
        int i = c.u8() + 1;
        if (i > LIQ_MAX_INSTRUMENT) return -1;
        e.instrument = static_cast<uint8_t>(i);
    }
    if (flags & 4) {
        int v = c.u8();
        if (v > 64) return -1;
        e.volume = static_cast<uint8_t>(v);
    }
    if (flags & 8) {
        letter = c.u8() - 65;
        if (letter < 0 || letter > 26) return -1;
    }
    if (flags & 16) param = c.u8();
    set_effect(e, letter, param);
    return c.ok() ? 0 : -1;
}

// A full cell after its note command: an instrument byte above 100 is not
// part of the cell but the next command.
int read_full(packed_reader &p, int note, note_event &e) {
    cursor &c = p.c;
    e = note_event{};
    if (note != NOTE_KEY_OFF && note > 119) return -1;
    e.note = static_cast<uint8_t>(note);
    int i = c.u8();
    if (i > LIQ_MAX_INSTRUMENT) {
        p.pushed = i;
        return c.ok() ? 0 : -1;
    }
    if (i + 1 > LIQ_MAX_INSTRUMENT) return -1;
    e.instrument = static_cast<uint8_t>(i + 1);
    int v = c.u8();
    int fx = c.u8();
    int param = c.u8();
    if (v != 0xFF) {
        if (v > 65) return -1;
        e.volume = static_cast<uint8_t>(v);
    }
    if (fx != 0xFF) {
        if (fx - 65 < 0 || fx - 65 > 24) return -1;
        set_effect(e, fx - 65, param);
    }
    return c.ok() ? 0 : -1;
}

int next_command(packed_reader &p) {
    if (p.pushed >= 0) {
        int b = p.pushed;
        p.pushed = -1;
        return b;
    }
    int b = p.c.u8();
    return p.c.ok() ? b : -1;
}

// One command; 1 when the pattern ended, 0 to go on, -1 on an error.
int read_command(packed_reader &p) {
    note_event scratch{};
    if (p.repeat > 0) {
        p.repeat--;
        if (read_flagged(p, p.repeat_flags, *p.here(scratch)) < 0) return -1;
        p.advance();
        return 0;
    }
    int b = next_command(p);
    if (b < 0) return -1;
    if (b == 0x80) {
        p.advance();
    } else if (b >= 0x81 && b <= 0x9F) {
        int n = p.c.u8();
        note_event e;
        if (read_flagged(p, b & 31, e) < 0 || p.row + n >= p.rows) return -1;
        for (int k = 0; k <= n; k++) {
            *p.here(scratch) = e;
            if (k < n) p.row++;
        }
        p.advance();
    } else if (b == 0xA0) {
        if (p.channel + 1 < p.mod.num_channels) p.channel++;
        p.row = 0;
    } else if (b >= 0xA1 && b <= 0xBF) {
        int n = p.c.u8();
        if (read_flagged(p, b & 31, *p.here(scratch)) < 0) return -1;
        p.repeat = n;
        p.repeat_flags = b & 31;
        p.advance();
    } else if (b == 0xC0) {
        return p.c.left() == 0 ? 1 : -1; // the stored size must be used exactly
    } else if (b >= 0xC1 && b <= 0xDF) {
        if (read_flagged(p, b & 31, *p.here(scratch)) < 0) return -1;
        p.advance();
    } else if (b == 0xE0) {
        p.row += p.c.u8();
        p.advance();
    } else if (b == 0xE1) {
        const int n = p.c.u8(), channels = p.mod.num_channels;
        int c = p.channel + n + 1;
        if (c >= channels) c = p.channel + n;
        if (c >= channels) c = 0;
        p.channel = c;
        p.row = 0;
    } else {
        int note = b == 0xFE ? NOTE_KEY_OFF : b == 0xFF ? 0 : b + 37;
        if (read_full(p, note, *p.here(scratch)) < 0) return -1;
        p.advance();
    }
    return p.c.ok() ? 0 : -1;
}

// Every command consumes at least one stored byte, and reading stops at
// the stored packed size, so the loop ends.
int read_packed(module_record &mod, int pat, int rows, cursor data) {
    packed_reader p{data, mod, pat, rows};
    for (;;) {
        int r = read_command(p);
        if (r < 0) return -1;
        if (r > 0) return 0;
    }
}

int read_liq_patterns(module_record &mod, cursor &c) {
    for (int pat = 0; pat < mod.num_patterns; pat++) {
        uint8_t tag[4];
        c.read(tag, sizeof tag);
        const byte_view t{tag, 4};
        if (!c.ok()) return -1;
        if (t.tag(0, "!!!!")) continue; // empty: no rows
        if (!t.tag(0, "LP") || tag[2] || tag[3]) return -1;
        c.skip(30); // name
        int rows = static_cast<int>(c.le16());
        uint32_t packed = c.le32();
        c.skip(4);
        if (!c.ok() || rows > MAX_ROWS) return -1;
        if (alloc_pattern_with_tracks(mod, pat, rows) < 0) return -1;
        if (read_packed(mod, pat, rows, c.sub(packed)) < 0) return -1;
    }
    return 0;
}

int read_ldss(loaded_module &m, cursor &c, int i) {
    module_record &mod = m.mod;
    c.skip(2); // version
    char name[LIQ_TITLE + 1];
    c.text(name, LIQ_TITLE);
    c.skip(41);
    uint32_t length = c.le32();
    uint32_t loop_start = c.le32();
    uint32_t loop_end = c.le32();
    int rate = static_cast<int>(std::min<uint32_t>(c.le32(), 0x7FFFFFFF));
    int volume = c.u8();
    int flags = c.u8();
    int pan = c.u8();
    c.skip(3);
    int header = std::max(static_cast<int>(c.le16()), LIQ_LDSS_HEADER);
    c.skip(43 + header - LIQ_LDSS_HEADER);
    if (!c.ok()) return -1;
    instrument &ins = mod.instruments[i];
    copy_clean_name(ins.name, name, 31);
    ins.volume = 64;
    if (length == 0) return 0;
    if (alloc_subs(mod, i, 1) < 0) return -1;
    sub_instrument &sub = ins.subs[0];
    sub.volume = std::min(volume, 64);
    sub.pan = pan;
    sub.global_volume = 64;
    sub.sample = i;
    note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    sample &s = mod.samples[i];
    const int shift = flags & 1 ? 1 : 0;
    auto frames = [shift](uint32_t v) {
        return static_cast<int>(std::min<uint32_t>(v, 0x7FFFFFFF) >> shift);
    };
    s.length = frames(length);
    s.loop_start = frames(loop_start);
    s.loop_end = frames(loop_end);
    if (shift) s.flags |= SAMPLE_16BIT;
    if (loop_end) s.flags |= SAMPLE_LOOP;
    cursor data = c.sub(length);
    return load_sample_in(m, data, 0, s);
}

// Instruments follow the patterns: "?" marks an empty slot, "LDSS" a
// sample, anything else ends the list.
int read_liq_instruments(loaded_module &m, cursor &c) {
    module_record &mod = m.mod;
    for (int i = 0; i < mod.num_instruments; i++) {
        uint8_t tag[4];
        c.read(tag, sizeof tag);
        if (!c.ok()) return 0;
        if (tag[0] == '?') continue;
        if (!byte_view{tag, 4}.tag(0, "LDSS")) return 0;
        if (read_ldss(m, c, i) < 0) return -1;
    }
    return 0;
}

// A pan byte: 0..63 steps of 4, 64 full right, 66 surround at centre-left.
int set_channel_pan(channel_setup &ch, int v) {
    if (v <= 63) {
        ch.pan = v * 4;
    } else if (v == 64) {
        ch.pan = 252;
    } else if (v == 66) {
        ch.pan = 124;
        ch.flags |= CHANNEL_SURROUND;
    } else {
        return -1;
    }
    return 0;
}

// The channel settings and the order list; the cursor ends where the
// patterns start.
int read_liq_song(module_record &mod, cursor &c, int64_t start, int version, int header) {
    if (version == 0) {
        uint8_t orders[LIQ_MAX_COUNT];
        if (!c.seek(start + LIQ_V0_ORDERS)) return -1;
        c.read(orders, sizeof orders);
        if (!c.ok()) return -1;
        set_orders(mod, orders, LIQ_MAX_COUNT, 0xFF, NO_MARKER);
        return c.seek(start + header) ? 0 : -1;
    }
    for (int ch = 0; ch < mod.num_channels; ch++)
        if (set_channel_pan(mod.channels[ch], c.u8()) < 0) return -1;
    for (int ch = 0; ch < mod.num_channels; ch++)
        mod.channels[ch].volume = std::min(c.u8(), uint8_t{64});
    c.read(mod.orders, static_cast<size_t>(mod.length));
    const int64_t rest = int64_t{header} - LIQ_HEADER - 2 * mod.num_channels - mod.length;
    if (rest > 0) c.skip(rest);
    return c.ok() ? 0 : -1;
}

int liq_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[LIQ_HEADER];
    c.read(raw, sizeof raw);
    const byte_view v{raw, LIQ_HEADER};
    if (!c.ok() || !validate_liq(v)) return -1;
    const int version = static_cast<int>(v.le16(85));
    const bool has_length = version >> 8 != 0;
    const int channels = static_cast<int>(v.le16(95));
    const int patterns = static_cast<int>(v.le16(101));
    const int instruments = static_cast<int>(v.le16(103));
    const int length = has_length ? static_cast<int>(v.le16(105)) : 0;
    const int header = static_cast<int>(v.le16(has_length ? 107 : 105));
    if (channels < 1 || channels > MAX_CHANNELS || patterns > LIQ_MAX_COUNT ||
        instruments > MAX_INSTRUMENTS || length > LIQ_MAX_COUNT)
        return -1;
    if (!has_length) c.seek(start + LIQ_HEADER - 2); // the fields after start two bytes earlier
    char text[LIQ_TITLE];
    v.copy(14, text, LIQ_TITLE);
    copy_clean_name(mod.name, text, LIQ_TITLE);
    v.copy(65, text, LIQ_TRACKER);
    char tracker[LIQ_TRACKER + 1];
    copy_clean_name(tracker, text, LIQ_TRACKER);
    set_module_type(mod, "%s LIQ %d.%02d", tracker, version >> 8, version & 0xFF);
    mod.initial_speed = static_cast<int>(v.le16(87));
    mod.initial_bpm = static_cast<int>(v.le16(89));
    mod.num_channels = channels;
    mod.num_patterns = patterns;
    mod.num_tracks = patterns * channels;
    mod.num_instruments = mod.num_samples = instruments;
    mod.length = length;
    m.quirks |= QF_INSTRUMENT_VOLUME;
    set_st3_play(m);
    if (read_liq_song(mod, c, start, version, header) < 0) return -1;
    if (alloc_pattern_and_track_arrays(mod) < 0 || alloc_instruments_and_samples(mod) < 0)
        return -1;
    if (read_liq_patterns(mod, c) < 0 || read_liq_instruments(m, c) < 0) return -1;
    forget_empty_samples(mod);
    return 0;
}

// "NO"

// The title length is always 20 and the title has no zero byte; a module
// has 1..64 channels and at least one pattern.
bool validate_no(byte_view v) {
    if (!v.tag(0, "NO") || v.at(2) || v.at(3) || v.at(4) != NO_TITLE) return false;
    for (int i = 0; i < NO_TITLE; i++)
        if (v.at(5 + i) == 0) return false;
    const int channels = v.at(16 + NO_TITLE);
    return channels >= 1 && channels <= MAX_CHANNELS && v.at(14 + NO_TITLE) != 0;
}

int no_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 17 + NO_TITLE);
    if (!validate_no(b.view())) return -1;
    if (title) {
        char raw[NO_TITLE];
        b.view().copy(5, raw, NO_TITLE);
        copy_clean_name(title, raw, NO_TITLE);
    }
    return 0;
}

int read_no_instrument(module_record &mod, cursor &c, int i) {
    int n = c.u8();
    if (!c.ok()) return -1;
    uint8_t name[255];
    c.read(name, static_cast<size_t>(n));
    copy_clean_name(mod.instruments[i].name, reinterpret_cast<const char *>(name), std::min(n, 31));
    c.skip(8);
    int volume = c.u8();
    int rate = static_cast<int>(c.le16());
    int length = static_cast<int>(c.le16());
    int loop_start = static_cast<int>(c.le16());
    int loop_end = static_cast<int>(c.le16());
    c.skip(6);
    if (length == 0) return 0;
    if (alloc_subs(mod, i, 1) < 0) return -1;
    sub_instrument &sub = mod.instruments[i].subs[0];
    sub.sample = i;
    sub.pan = 128;
    sub.volume = std::min(volume, 64);
    note_and_finetune_of_rate(rate * 8363 / 8448, &sub.transpose, &sub.finetune, &sub.rate_bend);
    sample &s = mod.samples[i];
    s.length = length;
    s.loop_start = loop_start;
    s.loop_end = loop_end;
    if (loop_end >= 1) s.flags |= SAMPLE_LOOP;
    return 0;
}

note_event no_cell(uint32_t v) {
    note_event e{};
    const int note = v & 63, ins = v >> 6 & 127, vol = v >> 13 & 127, fx = v >> 20 & 15;
    if (note != 63) e.note = static_cast<uint8_t>(note + 36);
    if (ins != 127) e.instrument = static_cast<uint8_t>(ins + 1);
    if (vol != 127) e.volume = static_cast<uint8_t>(vol);
    if (fx != 15) {
        e.fx_type = fx == 2 ? EFFECT_PATTERN_BREAK : EFFECT_ARPEGGIO;
        e.fx_param = static_cast<uint8_t>(v >> 24);
    }
    return e;
}

// Cells past the end of the data stay empty.
void read_no_patterns(module_record &mod, cursor &c) {
    for (int p = 0; p < mod.num_patterns; p++)
        for (int r = 0; r < NO_ROWS; r++)
            for (int ch = 0; ch < mod.num_channels; ch++) {
                uint32_t v = c.le32();
                if (!c.ok()) return;
                *cell(mod, p, r, ch) = no_cell(v);
            }
}

int no_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[23 + NO_TITLE];
    c.read(raw, sizeof raw);
    const byte_view v{raw, sizeof raw};
    if (!c.ok() || !validate_no(v)) return -1;
    char title[NO_TITLE];
    v.copy(5, title, NO_TITLE);
    copy_clean_name(mod.name, title, NO_TITLE);
    set_module_type(mod, "Liquid Tracker");
    set_st3_play(m);
    mod.num_patterns = v.at(14 + NO_TITLE);
    mod.num_channels = v.at(16 + NO_TITLE);
    uint8_t orders[NO_ORDERS];
    c.read(orders, sizeof orders);
    if (!c.ok()) return -1;
    set_orders(mod, orders, NO_ORDERS, 0xFF, NO_MARKER);
    mod.num_instruments = mod.num_samples = NO_INSTRUMENTS;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < NO_INSTRUMENTS; i++)
        if (read_no_instrument(mod, c, i) < 0) return -1;
    if (alloc_pattern_grid(mod, NO_ROWS) < 0) return -1;
    read_no_patterns(mod, c);
    for (int i = 0; i < NO_INSTRUMENTS; i++) {
        sample &s = mod.samples[i];
        if (s.length > 0 && load_sample_in(m, c, LOAD_UNSIGNED, s) < 0) return -1;
    }
    forget_empty_samples(mod);
    return 0;
}

} // namespace

extern const loader_entry liquid_loader = {"Liquid Tracker", liq_test, liq_load};
extern const loader_entry liquid_no_loader = {"Liquid Tracker NO", no_test, no_load};
