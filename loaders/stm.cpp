// SPDX-License-Identifier: MIT
// Scream Tracker 2 (STM) and its STMIK 0.2 conversion (STX). STM is four
// channels of 64-row patterns whose empty cells take one byte, followed by the
// 8-bit signed samples one after another. STX keeps the Scream Tracker 2
// commands but stores them in the Scream Tracker 3 layout: paragraph pointers,
// packed rows and 80-byte instrument headers. Its two converter versions differ
// only in a size word before each pattern, found by looking at the first one.
#include <cstdint>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int CHANNELS = 4;
constexpr int ROWS = 64;
constexpr int TITLE_SIZE = 20;
constexpr int RATE_BASE = 8448; // the C-2 rate Scream Tracker 2 tunes samples to

// Both formats carry the writer's name at 20.
bool tracker_name(byte_view v, bool &bmod2stm) {
    bmod2stm = v.tag(20, "BMOD2STM");
    return bmod2stm || v.tag(20, "!Scream!");
}

// Scream Tracker 2 commands A..J (1..10, and 11 as a second arpeggio) as
// {effect, base, shift}: the parameter becomes base + (stored >> shift).
// Commands past the table give no effect.
struct st2_command {
    uint8_t effect, base, shift;
};
constexpr uint8_t NO_EFFECT = 0xFF;
constexpr st2_command st2_commands[12] = {
    {NO_EFFECT, 0, 0},                 // no command
    {EFFECT_SET_SPEED_OR_TEMPO, 0, 4}, // A: the speed is the high nibble
    {EFFECT_ORDER_JUMP, 0, 0},         // B
    {EFFECT_PATTERN_BREAK, 0, 0},      // C
    {EFFECT_VOLUME_SLIDE, 0, 0},       // D
    {EFFECT_PITCH_SLIDE_DOWN, 0, 0},   // E
    {EFFECT_PITCH_SLIDE_UP, 0, 0},     // F
    {EFFECT_TONE_PORTAMENTO, 0, 0},    // G
    {EFFECT_VIBRATO, 0, 0},            // H
    {EFFECT_TREMOR, 0, 0},             // I
    {EFFECT_ARPEGGIO, 0, 0},           // J
    {EFFECT_ARPEGGIO, 0, 0},           // 11
};

void translate_command(note_event &e, int command, int param) {
    if (command >= 12) return;
    const st2_command &c = st2_commands[command];
    if (c.effect == NO_EFFECT) return;
    e.fx_type = c.effect;
    e.fx_param = static_cast<uint8_t>(c.base + (param >> c.shift));
}

// Octave in the high nibble, semitone in the low one; a semitone past B or a
// key past the highest gives no note.
uint8_t octave_note(int n) {
    if ((n & 0x0F) >= 12) return 0;
    int note = (n >> 4) * 12 + (n & 0x0F) + 37;
    return note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
}

// Tuning of a stored C-2 rate: rates of 0 and 1 mean untuned.
void set_tuning(sub_instrument &sub, int rate) {
    if (rate > 1)
        note_and_finetune_of_rate(rate * 8363 / RATE_BASE, &sub.transpose, &sub.finetune,
                                  &sub.rate_bend);
}

// Both formats play by the Scream Tracker 3 reading rules and quirk set.
void set_playback(loaded_module &m) {
    m.c4_rate = 8363;
    m.quirks |= QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_EVERY_TICK |
                QF_VOLSLIDE_DOWN_FIRST | QF_S3M_RETRIG | QF_ORDER_MARKERS;
    m.read_event_style = READ_EVENT_ST3;
}

// ---- Scream Tracker 2 (STM) ----

constexpr int STM_HEADER = 48;
constexpr int STM_INSTRUMENTS = 31;
constexpr int STM_INSTRUMENT_SIZE = 32;
constexpr int STM_ORDERS = 128;
constexpr int STM_PATTERNS_AT = STM_HEADER + STM_INSTRUMENTS * STM_INSTRUMENT_SIZE + STM_ORDERS;

struct header_stm {
    bool bmod2stm;
    int version_major, version_minor, tempo, patterns;
};

// STMIK files carry the same name and a Scream Tracker 3 header tag at 60,
// where an STM file holds the unused bytes of its first instrument: such a
// file is left to the STX loader.
bool read_stm_header(byte_view v, header_stm &hdr) {
    if (!tracker_name(v, hdr.bmod2stm) || v.needs(STM_HEADER)) return false;
    if (v.at(29) != 2 || v.at(30) == 0 || v.tag(60, "SCRM")) return false;
    hdr.version_major = v.at(30);
    hdr.version_minor = v.at(31);
    hdr.tempo = v.at(32);
    hdr.patterns = v.at(33);
    return true;
}

int test_stm(data_handle *h, char *title, int start) {
    header_stm hdr;
    if (!read_stm_header(read_view(h, start, 64).view(), hdr)) return -1;
    if (handle_seek(h, start, SEEK_SET) < 0) return -1;
    read_title(h, title, TITLE_SIZE);
    return 0;
}

int read_stm_instruments(module_record &mod, cursor &c) {
    for (int i = 0; i < STM_INSTRUMENTS; i++) {
        char name[13];
        c.text(name, 12);
        c.skip(4);
        int length = static_cast<int>(c.le16()), loop_start = static_cast<int>(c.le16());
        int loop_end = static_cast<int>(c.le16());
        int volume = c.u8();
        c.u8();
        int rate = static_cast<int>(c.le16());
        c.skip(6);
        if (!c.ok()) return -1;
        sample &s = mod.samples[i];
        s.length = length;
        s.loop_start = loop_start;
        s.loop_end = loop_end == 0xFFFF ? 0 : loop_end;
        s.flags = s.loop_end >= 1 ? SAMPLE_LOOP : 0;
        set_instrument_name(mod, i, name, 12);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sub->volume = volume;
        set_tuning(*sub, rate);
        mod.instruments[i].num_subs = 0; // counted once the sample has data
    }
    return 0;
}

// n = 251..253 is an empty one-byte cell; else three bytes a, b, p follow:
// instrument a >> 3, volume (b >> 4) * 8 + (a & 7), command b & 15.
void read_stm_cell(note_event &e, cursor &c) {
    int n = c.u8();
    if (n >= 251 && n <= 253) return;
    int a = c.u8(), b = c.u8(), p = c.u8();
    if (n != 255) e.note = octave_note(n);
    e.instrument = static_cast<uint8_t>(a >> 3);
    int volume = (b >> 4) * 8 + (a & 7);
    if (volume <= 64) e.volume = static_cast<uint8_t>(volume + 1);
    translate_command(e, b & 0x0F, p);
}

int read_stm_patterns(module_record &mod, cursor &c) {
    // Every cell takes at least one byte.
    if (c.left() < int64_t{ROWS * CHANNELS} * mod.num_patterns) return -1;
    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        for (int r = 0; r < ROWS; r++)
            for (int ch = 0; ch < CHANNELS; ch++) read_stm_cell(*cell(mod, p, r, ch), c);
    return c.ok() ? 0 : -1;
}

// Samples shorter than two bytes are not loaded, but their bytes are skipped
// so the next sample starts at its own data.
int read_stm_samples(loaded_module &m, cursor &c) {
    module_record &mod = m.mod;
    for (int i = 0; i < STM_INSTRUMENTS; i++) {
        sample &s = mod.samples[i];
        const int64_t stored = s.length;
        if (stored >= 2) {
            data_handle *h = c.handle_here();
            if (!h || load_sample(&m, h, 0, s, nullptr) < 0) return -1;
            mod.instruments[i].num_subs = 1;
        } else {
            s.length = 0;
        }
        c.skip(stored < c.left() ? stored : c.left());
    }
    return 0;
}

int load_stm(loaded_module &m, data_handle *h, int start) {
    header_stm hdr;
    view_buffer b = read_view(h, start, 64);
    if (!read_stm_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(b.view().data), TITLE_SIZE);
    if (hdr.bmod2stm)
        set_module_type(mod, "BMOD2STM STM");
    else
        set_module_type(mod, "Scream Tracker %d.%02d STM", hdr.version_major, hdr.version_minor);
    mod.num_channels = CHANNELS;
    mod.num_instruments = mod.num_samples = STM_INSTRUMENTS;
    mod.num_patterns = hdr.patterns;
    mod.initial_speed = hdr.tempo >> 4;
    set_playback(m);

    cursor c = cursor::over(h, start);
    c.skip(STM_HEADER);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_stm_instruments(mod, c) < 0) return -1;
    uint8_t orders[STM_ORDERS];
    c.read(orders, STM_ORDERS);
    if (!c.ok()) return -1;
    int length = 0;
    while (length < STM_ORDERS && orders[length] < hdr.patterns) length++;
    set_orders(mod, orders, length, NO_MARKER, NO_MARKER);
    if (read_stm_patterns(mod, c) < 0) return -1;
    return read_stm_samples(m, c);
}

// ---- STMIK 0.2 (STX) ----

constexpr int STX_HEADER = 64;
constexpr int STX_MAX_PATTERNS = 254;
constexpr int STX_ORDER_ENTRY = 5;
constexpr int STX_INSTRUMENT_SIZE = 80;

struct header_stx {
    bool bmod2stm;
    int pattern_size, pattern_table, instrument_table, order_table;
    int tempo, patterns, instruments, orders;
};

// The instrument count is stored in 16 bits and may claim 256, one more
// than a module can hold: such a file is refused.
bool read_stx_header(byte_view v, header_stx &hdr) {
    if (!tracker_name(v, hdr.bmod2stm) || !v.tag(60, "SCRM") || v.needs(STX_HEADER)) return false;
    hdr.pattern_size = static_cast<int>(v.le16(28));
    hdr.pattern_table = static_cast<int>(v.le16(32));
    hdr.instrument_table = static_cast<int>(v.le16(34));
    hdr.order_table = static_cast<int>(v.le16(36));
    hdr.tempo = v.at(43);
    hdr.patterns = static_cast<int>(v.le16(48));
    hdr.instruments = static_cast<int>(v.le16(50));
    hdr.orders = static_cast<int>(v.le16(52));
    return hdr.patterns <= STX_MAX_PATTERNS && hdr.instruments <= MAX_INSTRUMENTS &&
           hdr.orders <= MAX_ORDERS;
}

int test_stx(data_handle *h, char *title, int start) {
    header_stx hdr;
    if (!read_stx_header(read_view(h, start, STX_HEADER).view(), hdr)) return -1;
    if (handle_seek(h, start, SEEK_SET) < 0) return -1;
    read_title(h, title, TITLE_SIZE);
    return 0;
}

// One 16-bit paragraph number per entry, from a table at a paragraph.
bool read_pointers(cursor c, int table, int count, int *out) {
    if (!c.seek(c.pos + 16 * int64_t{table})) return false;
    for (int i = 0; i < count; i++) out[i] = static_cast<int>(c.le16());
    return c.ok();
}

uint8_t stx_note(int n) {
    if (n == 254) return NOTE_KEY_OFF;
    return n == 255 ? 0 : octave_note(n);
}

// Packed entries until 64 rows are complete; running out of data first fails
// (an all-ones byte stream would otherwise never end a row).
int read_stx_pattern(module_record &mod, cursor &c, int p) {
    for (int r = 0; r < ROWS;) {
        int w = c.u8();
        if (!c.ok()) return -1;
        if (w == 0) {
            r++;
            continue;
        }
        note_event scratch{};
        const int ch = w & 0x1F;
        note_event &e = ch < CHANNELS ? *cell(mod, p, r, ch) : scratch;
        if (w & 0x20) {
            e.note = stx_note(c.u8());
            e.instrument = c.u8();
        }
        if (w & 0x40) {
            int v = c.u8();
            e.volume = static_cast<uint8_t>((v < 64 ? v : 64) + 1);
        }
        if (w & 0x80) {
            int command = c.u8(), param = c.u8();
            if (command <= 10) translate_command(e, command, param);
        }
    }
    return 0;
}

int read_stx_patterns(module_record &mod, const cursor &file, const int *pointers, bool sized) {
    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (pointers[p] == 0) continue; // an empty pattern
        cursor c = file;
        if (!c.seek(file.pos + 16 * int64_t{pointers[p]}) || (sized && !c.skip(2))) return -1;
        if (read_stx_pattern(mod, c, p) < 0) return -1;
    }
    return 0;
}

// The instrument header of the Scream Tracker 3 layout; the sample data lies
// at the paragraph of the 16-bit memory segment (its high byte is ignored).
int read_stx_instrument(loaded_module &m, const cursor &file, int i, int pointer) {
    module_record &mod = m.mod;
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    mod.instruments[i].num_subs = 0;
    if (pointer == 0) return 0; // no header: an empty slot
    cursor c = file;
    if (!c.seek(file.pos + 16 * int64_t{pointer})) return -1;
    uint8_t b[STX_INSTRUMENT_SIZE];
    c.read(b, sizeof b);
    if (!c.ok()) return -1;
    const byte_view v{b, STX_INSTRUMENT_SIZE};
    sample &s = mod.samples[i];
    s.length = static_cast<int>(v.le32(16) & 0x7FFFFFFF);
    s.loop_start = static_cast<int>(v.le32(20) & 0x7FFFFFFF);
    uint32_t loop_end = v.le32(24);
    s.loop_end = loop_end == 0xFFFF ? 0 : static_cast<int>(loop_end & 0x7FFFFFFF);
    s.flags = s.loop_end >= 1 ? SAMPLE_LOOP : 0;
    sub->volume = v.at(28);
    set_tuning(*sub, static_cast<int>(v.le16(32)));
    set_instrument_name(mod, i, reinterpret_cast<const char *>(b + 48), 12);
    if (s.length <= 0) return 0;
    cursor data = file;
    if (!data.seek(file.pos + 16 * int64_t{v.le16(14)})) return -1;
    data_handle *h = data.handle_here();
    if (!h || load_sample(&m, h, 0, s, nullptr) < 0) return -1;
    mod.instruments[i].num_subs = 1;
    return 0;
}

int load_stx(loaded_module &m, data_handle *h, int start) {
    header_stx hdr;
    view_buffer b = read_view(h, start, STX_HEADER);
    if (!read_stx_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(b.view().data), TITLE_SIZE);
    mod.num_channels = CHANNELS;
    mod.num_instruments = mod.num_samples = hdr.instruments;
    mod.num_patterns = hdr.patterns;
    mod.initial_speed = hdr.tempo >> 4;
    set_playback(m);

    const cursor file = cursor::over(h, start);
    int pattern_pointers[STX_MAX_PATTERNS], instrument_pointers[MAX_INSTRUMENTS];
    if (!read_pointers(file, hdr.pattern_table, hdr.patterns, pattern_pointers) ||
        !read_pointers(file, hdr.instrument_table, hdr.instruments, instrument_pointers))
        return -1;

    // Version 1.0 starts each pattern with its size, the header's pattern
    // size for the first one; version 1.1 does not.
    bool sized = false;
    if (hdr.patterns > 0) {
        cursor first = file;
        first.seek(file.pos + 16 * int64_t{pattern_pointers[0]});
        sized = static_cast<int>(first.le16()) == hdr.pattern_size && first.ok();
    }
    if (hdr.bmod2stm)
        set_module_type(mod, "BMOD2STM STX");
    else
        set_module_type(mod, "STM2STX 1.%d", sized ? 0 : 1);

    cursor orders = file;
    if (!orders.seek(file.pos + 16 * int64_t{hdr.order_table} + 32)) return -1;
    uint8_t stored[MAX_ORDERS];
    for (int i = 0; i < hdr.orders; i++) {
        stored[i] = orders.u8();
        orders.skip(STX_ORDER_ENTRY - 1);
    }
    if (!orders.ok()) return -1;
    set_orders(mod, stored, hdr.orders, NO_MARKER, NO_MARKER);

    if (read_stx_patterns(mod, file, pattern_pointers, sized) < 0) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < hdr.instruments; i++)
        if (read_stx_instrument(m, file, i, instrument_pointers[i]) < 0) return -1;
    return 0;
}

} // namespace

extern const loader_entry stm_loader = {"Scream Tracker 2", test_stm, load_stm};
extern const loader_entry stx_loader = {"STMIK 0.2", test_stx, load_stx};
