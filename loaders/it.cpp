// SPDX-License-Identifier: MIT
// Impulse Tracker (IT). A header with parapointers to instruments, sample
// headers and packed patterns. Songs play either in sample mode (each sample
// is its own instrument) or in instrument mode, where instruments map the
// keyboard to samples and carry envelopes, new-note actions and filter
// settings. Formats below compatible version 2.00 store the older, simpler
// instrument. Samples may be stored compressed (Impulse Tracker 2.14 and up).
// This file reads the header, orders, patterns and message; the instruments
// and samples are read by it_instruments.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/effect_codes.h"
#include "core/model.h"
#include "loaders/it_common.h"
#include "loaders/registry.h"
#include "loaders/s3m_common.h"
#include "loading/bytes.h"
#include "loading/data_handle.h"
#include "loading/loader_helpers.h"

namespace {

constexpr int HEADER_SIZE = 192;

// Header flags
constexpr int IT_STEREO = 0x01;
constexpr int IT_INSTRUMENT_MODE = 0x04;
constexpr int IT_LINEAR = 0x08;
constexpr int IT_OLD_EFFECTS = 0x10;
constexpr int IT_COMPATIBLE_PORTA = 0x20;

struct it_header {
    char name[26];
    uint8_t highlight[2];
    int orders, instruments, samples, patterns;
    int cwt, cmwt, flags, special;
    int global_volume, mix_volume, speed, tempo, separation, pitch_wheel;
    int message_length;
    uint32_t message_offset;
    uint8_t reserved[4];
    uint8_t pan[64], volume[64];
};

// Reads the fixed header at `start`; false when it is short or not IT.
bool read_header(data_handle *h, int start, it_header &hdr) {
    uint8_t b[HEADER_SIZE];
    if (handle_seek(h, start, SEEK_SET) < 0 || handle_read(b, 1, HEADER_SIZE, h) != HEADER_SIZE)
        return false;
    if (memcmp(b, "IMPM", 4) != 0) return false;
    memcpy(hdr.name, b + 4, 26);
    memcpy(hdr.highlight, b + 30, 2);
    hdr.orders = le16(b + 32);
    hdr.instruments = le16(b + 34);
    hdr.samples = le16(b + 36);
    hdr.patterns = le16(b + 38);
    hdr.cwt = le16(b + 40);
    hdr.cmwt = le16(b + 42);
    hdr.flags = le16(b + 44);
    hdr.special = le16(b + 46);
    hdr.global_volume = b[48];
    hdr.mix_volume = b[49];
    hdr.speed = b[50];
    hdr.tempo = b[51];
    hdr.separation = b[52];
    hdr.pitch_wheel = b[53];
    hdr.message_length = le16(b + 54);
    hdr.message_offset = le32(b + 56);
    memcpy(hdr.reserved, b + 60, 4);
    memcpy(hdr.pan, b + 64, 64);
    memcpy(hdr.volume, b + 128, 64);
    return true;
}

int it_test(data_handle *h, char *title, int start) {
    uint8_t magic[4];
    if (handle_seek(h, start, SEEK_SET) < 0 || handle_read(magic, 1, 4, h) != 4) return -1;
    if (memcmp(magic, "IMPM", 4) != 0) return -1;
    read_title(h, title, 26);
    return 0;
}

// --- Tracker identification ---

bool reserved_is(const it_header &hdr, const char *tag) {
    return memcmp(hdr.reserved, tag, 4) == 0;
}

// Songs converted from OpenSPC have an unmistakable all-default header.
bool is_openspc(const it_header &hdr) {
    static const uint8_t zero[4] = {};
    return hdr.flags == 9 && hdr.special == 0 && hdr.highlight[0] == 0 && hdr.highlight[1] == 0 &&
           hdr.instruments == 0 && hdr.patterns + 1 == hdr.orders && hdr.global_volume == 128 &&
           hdr.mix_volume == 100 && hdr.speed == 1 && hdr.separation == 128 &&
           hdr.pitch_wheel == 0 && hdr.message_length == 0 && hdr.message_offset == 0 &&
           memcmp(hdr.reserved, zero, 4) == 0;
}

// Names the tracker that wrote the file. ModPlug Tracker 1.16 wrote a wrong
// compatible version, which is replaced in `cmwt`.
void tracker_name(const it_header &hdr, bool sample_mode, char *out, size_t size, int &cmwt) {
    const int cwt = hdr.cwt, x = (cwt >> 8) & 0xF, yy = cwt & 0xFF;
    const int family = (cwt & 0x8000) ? -1 : cwt >> 8;
    if (family == 0) {
        snprintf(out, size, "unmo3");
    } else if (family == 1 || family == 2) {
        if (hdr.cmwt == 0x0200 && cwt == 0x0214 && is_openspc(hdr)) {
            snprintf(out, size, "OpenSPC conversion");
        } else if (hdr.cmwt == 0x0200 && cwt == 0x0217) {
            snprintf(out, size, "ModPlug Tracker 1.16");
            cmwt = sample_mode ? 0x0100 : 0x0214;
        } else if (cwt == 0x0214 && reserved_is(hdr, "CHBI")) {
            snprintf(out, size, "Chibi Tracker");
        } else if (cwt == 0x0216) {
            snprintf(out, size, "Impulse Tracker 2.14v3");
        } else if (cwt == 0x0217) {
            snprintf(out, size, "Impulse Tracker 2.14v5");
        } else {
            snprintf(out, size, "Impulse Tracker %d.%02x", x, yy);
        }
    } else if (family == 8 || family == 0x7F) {
        if (cwt == 0x0888)
            snprintf(out, size, "OpenMPT 1.17");
        else if (cwt == 0x7FFF)
            snprintf(out, size, "munch.py");
        else
            snprintf(out, size, "unknown (%04x)", cwt);
    } else if (family >= 0 && cwt >> 12 == 1) {
        const int u = cwt & 0xFFF;
        if (u <= 80) {
            snprintf(out, size, "Schism Tracker 0.%x", u);
        } else {
            // Later Schism Tracker versions store days since 2009-07-13,
            // a calendar date, so it is broken down in UTC.
            time_t stamp = time_t(1247443200) + time_t(u) * 86400;
            struct tm date;
            gmtime_r(&stamp, &date);
            snprintf(out, size, "Schism Tracker %04d-%02d-%02d", date.tm_year + 1900,
                     date.tm_mon + 1, date.tm_mday);
        }
    } else if (family >= 0 && cwt >> 12 == 5) {
        snprintf(out, size, "OpenMPT %d.%02x%s", x, yy,
                 reserved_is(hdr, "OMPT") ? "" : " (compat.)");
    } else if (family >= 0 && cwt >> 12 == 6) {
        snprintf(out, size, "BeRoTracker %d.%02x", x, yy);
    } else {
        snprintf(out, size, "unknown (%04x)", cwt);
    }
}

// --- Patterns ---

struct packed_entry {
    int row, channel, mask;
    uint8_t note, instrument, volume, command, param;
};

// Walks packed pattern data. Each channel keeps the last mask it was given;
// an entry cut off by the end of the data is dropped.
template <typename F> void walk_pattern(const std::vector<uint8_t> &data, F &&visit) {
    uint8_t masks[64] = {};
    const size_t end = data.size();
    int row = 0;
    for (size_t i = 0; i < end;) {
        const uint8_t b = data[i++];
        if (b == 0) {
            row++;
            continue;
        }
        packed_entry e = {row, (b - 1) & 63, 0, 0, 0, 0, 0, 0};
        if (b & 0x80) {
            if (i >= end) return;
            masks[e.channel] = data[i++];
        }
        e.mask = masks[e.channel];
        const size_t need =
            (e.mask & 1) + (e.mask >> 1 & 1) + (e.mask >> 2 & 1) + 2 * (e.mask >> 3 & 1);
        if (end - i < need) return;
        if (e.mask & 1) e.note = data[i++];
        if (e.mask & 2) e.instrument = data[i++];
        if (e.mask & 4) e.volume = data[i++];
        if (e.mask & 8) {
            e.command = data[i++];
            e.param = data[i++];
        }
        visit(e);
    }
}

// What each channel remembers for the reuse bits of the mask; kept from one
// pattern to the next.
struct channel_memory {
    uint8_t note, instrument, volume, fx_type, fx_param, s_param;
};

uint8_t translate_note(uint8_t n) {
    if (n == 254) return NOTE_CUT;
    if (n == 255) return NOTE_KEY_OFF;
    if (n >= 120) return NOTE_FADE;
    return uint8_t(n + 1);
}

// The volume column: a volume, or an effect in the second slot.
void translate_volume(uint8_t v, note_event &e) {
    static constexpr effect_range ranges[] = {
        {65, 74, {EFFECT_SECOND_FINE_VOLUME_SLIDE_UP, 0, 1}},
        {75, 84, {EFFECT_SECOND_FINE_VOLUME_SLIDE_DOWN, 0, 1}},
        {85, 94, {EFFECT_SECOND_VOLUME_SLIDE_UP, 0, 1}},
        {95, 104, {EFFECT_SECOND_VOLUME_SLIDE_DOWN, 0, 1}},
        {105, 114, {EFFECT_PITCH_SLIDE_DOWN, 0, 4}},
        {115, 124, {EFFECT_PITCH_SLIDE_UP, 0, 4}},
        {128, 192, {EFFECT_SET_PAN, 0, 4}},
        {193, 202, {EFFECT_TONE_PORTAMENTO, 0, 4}},
        {203, 212, {EFFECT_VIBRATO, 0, 1}},
    };
    if (v <= 64) {
        e.volume = uint8_t(v + 1);
        return;
    }
    const effect_range *r = find_range(ranges, v);
    if (!r) return;
    const int param = range_param(*r, v);
    e.fx2_type = r->rule.effect;
    e.fx2_param = uint8_t(param > 252 ? 252 : param);
}

// IT command letters A..Z (1..26). S and Z are decided by their parameter.
constexpr uint8_t command_effects[27] = {
    0,
    EFFECT_SET_SPEED,
    EFFECT_ORDER_JUMP,
    EFFECT_PATTERN_BREAK_HEX,
    EFFECT_VOLUME_SLIDE,
    EFFECT_PITCH_SLIDE_DOWN,
    EFFECT_PITCH_SLIDE_UP,
    EFFECT_TONE_PORTAMENTO,
    EFFECT_VIBRATO,
    EFFECT_TREMOR,
    EFFECT_ARPEGGIO_WITH_MEMORY,
    EFFECT_VIBRATO_VOLUME_SLIDE,
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE,
    EFFECT_SET_CHANNEL_VOLUME,
    EFFECT_CHANNEL_VOLUME_SLIDE,
    EFFECT_SAMPLE_OFFSET,
    EFFECT_PAN_SLIDE_FINE_AWARE,
    EFFECT_MULTI_RETRIGGER,
    EFFECT_TREMOLO,
    EFFECT_EXTENDED,
    EFFECT_SET_TEMPO_OR_SLIDE,
    EFFECT_FINE_VIBRATO,
    EFFECT_SET_GLOBAL_VOLUME,
    EFFECT_GLOBAL_VOLUME_SLIDE,
    EFFECT_SET_PAN,
    EFFECT_PANBRELLO,
    EFFECT_SET_FILTER_CUTOFF,
};

constexpr int CMD_I = 9, CMD_S = 19, CMD_V = 22, CMD_Z = 26;

// S commands by their high nibble: the effect and how the low nibble y
// becomes its parameter.
constexpr effect_rule s_rules[16] = {
    {NO_EFFECT, 0, 0},
    {EFFECT_EXTENDED, 0x30, 1}, // glissando
    {EFFECT_EXTENDED, 0x50, 1}, // finetune
    {EFFECT_EXTENDED, 0x40, 1}, // vibrato waveform
    {EFFECT_EXTENDED, 0x70, 1}, // tremolo waveform
    {EFFECT_PANBRELLO_WAVEFORM, 0, 1},
    {EFFECT_EXTENDED, 0xE0, 1}, // pattern delay
    {EFFECT_INSTRUMENT_CONTROL, 0, 1},
    {EFFECT_SET_PAN, 0, 16},
    {EFFECT_SURROUND, 0, 1},
    {EFFECT_HIGH_OFFSET, 0, 1},
    {EFFECT_EXTENDED, 0x60, 1}, // pattern loop
    {EFFECT_EXTENDED, 0xC0, 1}, // note cut
    {EFFECT_EXTENDED, 0xD0, 1}, // note delay
    {EFFECT_ROW_DELAY, 0, 1},
    {NO_EFFECT, 0, 0},
};

void translate_s(uint8_t param, uint8_t &s_memory, uint8_t &type, uint8_t &out) {
    if (param == 0)
        param = s_memory;
    else
        s_memory = param;
    const int x = param >> 4;
    int y = param & 15;
    if (x == 5 && y > 3) return;
    if ((x == 0xC || x == 0xD) && y == 0) y = 1; // SC0 and SD0 act on tick 1
    apply_rule(s_rules[x], y, type, out);
}

// Translates an IT command; "no effect" leaves the slot zero.
void translate_command(uint8_t command, uint8_t param, bool old_effects, uint8_t &s_memory,
                       uint8_t &type, uint8_t &out) {
    type = out = 0;
    if (command == 0 || command > 26) return;
    if (command == CMD_S) return translate_s(param, s_memory, type, out);
    if (command == CMD_V && param > 0x80) return;
    if (command == CMD_Z) {
        if (param >= 0x80 && param <= 0x8F) {
            type = EFFECT_SET_FILTER_RESONANCE;
            out = uint8_t((param - 0x80) * 16);
        } else {
            type = EFFECT_SET_FILTER_CUTOFF;
            out = uint8_t(param * 2);
        }
        return;
    }
    if (command == CMD_I && old_effects && param != 0) {
        // Old-effects tremor counts one tick more; 15 is the most a nibble holds
        const int x = param >> 4, y = param & 15;
        param = uint8_t((x < 15 ? x + 1 : 15) << 4 | (y < 15 ? y + 1 : 15));
    }
    type = command_effects[command];
    out = param;
}

struct pattern_source {
    uint32_t pointer;
    int rows;
    std::vector<uint8_t> data;
};

// Reads the packed length, the row count and the packed data of every stored
// pattern. Data cut short by the end of the file is used as far as it goes.
int read_patterns(data_handle *h, int start, const std::vector<uint32_t> &pointers,
                  std::vector<pattern_source> &out) {
    out.resize(pointers.size());
    for (size_t k = 0; k < pointers.size(); k++) {
        pattern_source &p = out[k];
        p.pointer = pointers[k];
        p.rows = 64;
        if (p.pointer == 0) continue;
        uint8_t head[8];
        if (handle_seek(h, long(start) + p.pointer, SEEK_SET) < 0 ||
            handle_read(head, 1, 8, h) != 8)
            return -1;
        p.rows = le16(head + 2);
        if (p.rows == 0 || p.rows > MAX_ROWS) return -1;
        p.data.resize(le16(head));
        p.data.resize(handle_read(p.data.data(), 1, p.data.size(), h));
    }
    return 0;
}

int count_channels(const std::vector<pattern_source> &patterns) {
    int highest = 0;
    for (const pattern_source &p : patterns)
        walk_pattern(p.data, [&](const packed_entry &e) {
            if (e.channel > highest) highest = e.channel;
        });
    return highest + 1;
}

int decode_pattern(loaded_module &m, int k, const pattern_source &src, channel_memory *memory,
                   bool old_effects) {
    module_record &mod = m.mod;
    if (alloc_pattern_with_tracks(mod, k, src.rows) < 0) return -1;
    const pattern &pat = *mod.patterns[k];
    note_event scratch;
    walk_pattern(src.data, [&](const packed_entry &entry) {
        channel_memory &mem = memory[entry.channel];
        scratch = {};
        note_event &e = entry.channel < mod.num_channels && entry.row < src.rows
                            ? mod.tracks[pat.track_index[entry.channel]]->events[entry.row]
                            : scratch;
        const int mask = entry.mask;
        if (mask & 0x01) mem.note = translate_note(entry.note);
        if (mask & 0x02) mem.instrument = entry.instrument;
        if (mask & 0x04) mem.volume = entry.volume;
        if (mask & 0x08)
            translate_command(entry.command, entry.param, old_effects, mem.s_param, mem.fx_type,
                              mem.fx_param);
        if (mask & 0x11) e.note = mem.note;
        if (mask & 0x22) e.instrument = mem.instrument;
        if (mask & 0x44) translate_volume(mem.volume, e);
        if (mask & 0x88) {
            e.fx_type = mem.fx_type;
            e.fx_param = mem.fx_param;
        }
    });
    // A sample offset beside a volume-column portamento: the offset wins
    for (int c = 0; c < mod.num_channels; c++) {
        track &t = *mod.tracks[pat.track_index[c]];
        for (int r = 0; r < t.rows; r++) {
            note_event &e = t.events[r];
            if (e.fx_type == EFFECT_SAMPLE_OFFSET && e.fx2_type == EFFECT_TONE_PORTAMENTO)
                e.fx2_type = e.fx2_param = 0;
        }
    }
    return 0;
}

// --- Message ---

// The song message, with carriage returns as line ends. Impulse Tracker
// stores the text's terminating NUL inside the message length; the text ends
// there.
void read_message(loaded_module &m, data_handle *h, int start, const it_header &hdr) {
    if (!(hdr.special & 1) || hdr.message_length == 0) return;
    if (handle_seek(h, long(start) + hdr.message_offset, SEEK_SET) < 0) return;
    std::vector<uint8_t> text(size_t(hdr.message_length));
    text.resize(handle_read(text.data(), 1, text.size(), h));
    char *comment = static_cast<char *>(malloc(text.size() + 1));
    if (!comment) return;
    size_t n = 0;
    for (uint8_t c : text) {
        if (c == 0) break;
        if (c == '\r') c = '\n';
        comment[n++] = (c == '\n' || c == '\t' || (c >= 32 && c <= 127)) ? char(c) : '.';
    }
    comment[n] = 0;
    m.comment = comment;
}

// --- Load ---

void set_quirks(loaded_module &m, int flags, bool sample_mode) {
    quirk_flags q = QF_S3M_PATTERN_LOOP | QF_FADE_AT_ENVELOPE_END | QF_FINE_SLIDE_PARAMS |
                    QF_NO_FINE_IN_VOLCOL | QF_VIRTUAL_CHANNELS | QF_FILTER | QF_IGNORE_STRAY_PORTA |
                    QF_KEYOFF_RULES_ALT | QF_VIBRATO_EVERY_TICK | QF_S3M_RETRIG | QF_ORDER_MARKERS |
                    QF_RESET_AT_SAMPLE_END;
    q |= (flags & IT_COMPATIBLE_PORTA) ? QF_PORTA_RESETS_ENVELOPE : QF_SHARED_PORTA_MEMORY;
    if (flags & IT_OLD_EFFECTS)
        q = (q & ~QF_VIBRATO_EVERY_TICK) | QF_IT_OLD_EFFECTS;
    else
        q |= QF_VIBRATO_HALF | QF_VIBRATO_INVERTED;
    if (sample_mode) q &= ~(QF_VIRTUAL_CHANNELS | QF_RESET_AT_SAMPLE_END);
    m.quirks |= q;
    m.read_event_style = READ_EVENT_IT;
}

void set_channels(module_record &mod, const it_header &hdr) {
    for (int c = 0; c < 64; c++) {
        channel_setup &ch = mod.channels[c];
        const int p = hdr.pan[c];
        ch.volume = hdr.volume[c];
        if (p == 100) ch.flags |= CHANNEL_SURROUND;
        if (p & 0x80) {
            ch.flags |= CHANNEL_MUTED;
            ch.volume = 0;
        }
        ch.pan = (hdr.flags & IT_STEREO) ? it_cap_pan(p * 4) : 128;
    }
}

bool read_pointers(data_handle *h, int count, std::vector<uint32_t> &out) {
    out.resize(size_t(count));
    for (uint32_t &p : out) {
        uint8_t b[4];
        if (handle_read(b, 1, 4, h) != 4) return false;
        p = le32(b);
    }
    return true;
}

int it_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    it_header hdr;
    if (!read_header(h, start, hdr)) return -1;
    if (hdr.global_volume > 128 || hdr.mix_volume > 128 || hdr.instruments > 255 ||
        hdr.samples > 255 || hdr.patterns > 255)
        return -1;
    const bool sample_mode = !(hdr.flags & IT_INSTRUMENT_MODE);
    const bool new_format = hdr.cmwt >= 0x0200;
    const bool old_effects = hdr.flags & IT_OLD_EFFECTS;

    copy_clean_name(mod.name, hdr.name, 26);
    mod.num_instruments = sample_mode ? hdr.samples : hdr.instruments;
    mod.num_samples = hdr.samples;
    mod.num_patterns = hdr.patterns;
    mod.initial_speed = hdr.speed;
    mod.initial_bpm = hdr.tempo;
    if (hdr.flags & IT_LINEAR) m.quirks |= QF_LINEAR_PERIODS;
    // The instrument's and the sample's global volumes are part of the mix;
    // in sample mode only the sample's (each sample's instrument is neutral).
    if (sample_mode || new_format) m.quirks |= QF_INSTRUMENT_VOLUME;
    set_channels(mod, hdr);

    const int orders = hdr.orders > MAX_ORDERS ? MAX_ORDERS : hdr.orders;
    mod.length = orders;
    if (int(handle_read(mod.orders, 1, size_t(orders), h)) != orders) return -1;
    if (hdr.orders > orders && handle_seek(h, hdr.orders - orders, SEEK_CUR) < 0) return -1;
    std::vector<uint32_t> ins_pointers, sample_pointers, pattern_pointers;
    if (!read_pointers(h, hdr.instruments, ins_pointers) ||
        !read_pointers(h, hdr.samples, sample_pointers) ||
        !read_pointers(h, hdr.patterns, pattern_pointers))
        return -1;
    m.c4_rate = 8363;

    char tracker[48];
    int cmwt = hdr.cmwt;
    tracker_name(hdr, sample_mode, tracker, sizeof tracker, cmwt);
    set_module_type(mod, "%s IT %d.%02x", tracker, cmwt >> 8, cmwt & 0xFF);

    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (!sample_mode)
        for (int k = 0; k < mod.num_instruments; k++)
            if (it_load_instrument(m, h, start, k, ins_pointers[size_t(k)], new_format) < 0)
                return -1;
    for (int j = 0; j < mod.num_samples; j++)
        if (it_load_sample(m, h, start, j, sample_pointers[size_t(j)], sample_mode) < 0) return -1;

    std::vector<pattern_source> patterns;
    if (read_patterns(h, start, pattern_pointers, patterns) < 0) return -1;
    mod.num_channels = count_channels(patterns);
    mod.num_tracks = mod.num_channels * mod.num_patterns;
    if (mod.num_patterns > 0 && alloc_pattern_and_track_arrays(mod) < 0) return -1;
    channel_memory memory[64] = {};
    for (int k = 0; k < mod.num_patterns; k++)
        if (decode_pattern(m, k, patterns[size_t(k)], memory, old_effects) < 0) return -1;

    read_message(m, h, start, hdr);
    set_quirks(m, hdr.flags, sample_mode);
    m.global_volume_scale = hdr.global_volume;
    m.global_volume_base = 128;
    return 0;
}

} // namespace

extern const loader_entry it_loader = {"Impulse Tracker", it_test, it_load};
