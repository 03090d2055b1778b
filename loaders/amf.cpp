// SPDX-License-Identifier: MIT
// DSMI Advanced Module Format (AMF) 1.0 to 1.4, the format of the DSMI sound
// library. Tracks are shared lists of (row, command, value) triples, patterns
// are lists of track numbers (one pattern per order), and a track map links
// the numbers to the stored tracks. Files that claim 1.0 may still use the
// older, shorter instrument header; the loader tells the two apart.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 41; // up to the channel count
constexpr int AMF_PANS = 32;
constexpr int AMF_ROWS = 64;
constexpr int LAYOUT_A_SIZE = 65, LAYOUT_B_SIZE = 59;
constexpr uint32_t MAX_PLAUSIBLE = 0x100000;

struct amf_header {
    int version; // 10..14: tens major, units minor
    char title[33];
    int instruments, orders, tracks, channels;
};

// Shared by test and load.
bool read_header(byte_view v, amf_header &hdr) {
    if (v.needs(HEADER_SIZE) || !v.tag(0, "AMF")) return false;
    hdr.version = v.at(3);
    hdr.title[32] = 0;
    v.copy(4, hdr.title, 32);
    hdr.instruments = v.at(36);
    hdr.orders = v.at(37);
    hdr.tracks = static_cast<int>(v.le16(38));
    hdr.channels = v.at(40);
    return hdr.version >= 10 && hdr.version <= 14 && hdr.instruments && hdr.orders && hdr.tracks &&
           hdr.channels && hdr.channels <= MAX_CHANNELS;
}

int amf_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    amf_header hdr;
    if (!read_header(b.view(), hdr)) return -1;
    if (title) copy_clean_name(title, hdr.title, 32);
    return 0;
}

// Only 32 pans are stored; further channels keep their default pan.
void read_pans(module_record &mod, cursor &c) {
    for (int i = 0; i < AMF_PANS; i++) {
        int pan = c.s8() * 2 + 128;
        if (i < mod.num_channels) mod.channels[i].pan = std::clamp(pan, 0, 255);
    }
    mod.initial_bpm = c.u8();
    mod.initial_speed = c.u8();
}

// A version 1.0 file uses the newer instrument header only when every header
// read that way is plausible.
bool layout_a_plausible(cursor c, int instruments) {
    for (int i = 0; i < instruments; i++) {
        uint8_t b[LAYOUT_A_SIZE];
        c.read(b, sizeof b);
        if (!c.ok()) return false;
        uint32_t offset = le32(b + 46), length = le32(b + 50);
        if (b[0] > 1 || offset > MAX_PLAUSIBLE || length > MAX_PLAUSIBLE) return false;
        if (le16(b + 54) == 0 || b[56] > 64) return false;
        if (le32(b + 57) > length || le32(b + 61) > length) return false;
    }
    return true;
}

int read_instruments(module_record &mod, cursor &c, bool layout_a) {
    for (int i = 0; i < mod.num_instruments; i++) {
        c.skip(1); // type
        char name[33];
        c.text(name, 32);
        c.skip(13 + 4); // file name, data offset
        sample &s = mod.samples[i];
        s.length = static_cast<int>(c.le32() & 0x7FFFFFFF);
        int rate = static_cast<int>(c.le16());
        int volume = c.u8();
        if (layout_a) {
            s.loop_start = static_cast<int>(c.le32() & 0x7FFFFFFF);
            s.loop_end = static_cast<int>(c.le32() & 0x7FFFFFFF);
            if (s.loop_start < s.loop_end) s.flags |= SAMPLE_LOOP;
        } else {
            s.loop_start = static_cast<int>(c.le16());
            s.loop_end = s.length;
            if (s.loop_start >= 1) s.flags |= SAMPLE_LOOP;
        }
        if (!c.ok()) return -1;
        set_instrument_name(mod, i, name, 31);
        if (alloc_subs(mod, i, 1) < 0) return -1;
        sub_instrument &sub = mod.instruments[i].subs[0];
        sub.pan = 128;
        sub.sample = i;
        sub.volume = volume;
        note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    }
    return 0;
}

// Effect commands 0x81..0x97 by how their signed value becomes a parameter.
enum param_rule : uint8_t {
    AS_STORED,      // the value's byte
    VOLUME_SLIDE,   // up as x * 16, down as -x
    SIGNED_SLIDE,   // positive slides down, negative up, by |x|
    FINE_SLIDE,     // positive down, negative up: base + |x|
    EXTENDED_LOW,   // base + low nibble of x
    FINE_VOLUME,    // positive 0xA0 + x, else 0xB0 - x
    TEMPO_AT_LEAST, // at least 0x21
    PAN,            // 2x - 128, wrapping
    EVENT_VOLUME,   // no effect: the value is the event's volume
    DROPPED,
};

struct amf_effect {
    param_rule rule;
    uint8_t effect, base;
};

constexpr amf_effect effect_map[] = {
    {AS_STORED, EFFECT_SET_SPEED_OR_TEMPO, 0},              // 0x81
    {VOLUME_SLIDE, EFFECT_VOLUME_SLIDE, 0},                 // 0x82
    {EVENT_VOLUME, 0, 0},                                   // 0x83
    {SIGNED_SLIDE, 0, 0},                                   // 0x84
    {DROPPED, 0, 0},                                        // 0x85
    {AS_STORED, EFFECT_TONE_PORTAMENTO, 0},                 // 0x86
    {AS_STORED, EFFECT_TREMOLO, 0},                         // 0x87
    {AS_STORED, EFFECT_ARPEGGIO, 0},                        // 0x88
    {AS_STORED, EFFECT_VIBRATO, 0},                         // 0x89
    {VOLUME_SLIDE, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 0}, // 0x8A
    {VOLUME_SLIDE, EFFECT_VIBRATO_VOLUME_SLIDE, 0},         // 0x8B
    {AS_STORED, EFFECT_PATTERN_BREAK, 0},                   // 0x8C
    {AS_STORED, EFFECT_ORDER_JUMP, 0},                      // 0x8D
    {DROPPED, 0, 0},                                        // 0x8E
    {EXTENDED_LOW, EFFECT_EXTENDED, 0x90},                  // 0x8F retrigger
    {AS_STORED, EFFECT_SAMPLE_OFFSET, 0},                   // 0x90
    {FINE_VOLUME, EFFECT_EXTENDED, 0},                      // 0x91
    {FINE_SLIDE, 0, 0xF0},                                  // 0x92 fine
    {EXTENDED_LOW, EFFECT_EXTENDED, 0xD0},                  // 0x93 note delay
    {EXTENDED_LOW, EFFECT_EXTENDED, 0xC0},                  // 0x94 note cut
    {TEMPO_AT_LEAST, EFFECT_SET_SPEED_OR_TEMPO, 0},         // 0x95
    {FINE_SLIDE, 0, 0xE0},                                  // 0x96 extra fine
    {PAN, EFFECT_SET_PAN, 0},                               // 0x97
};

uint8_t event_volume(int v) {
    return static_cast<uint8_t>(std::min(v, 64) + 1);
}

// Writes effect command k (0x81 and above) with the signed value x into the
// event's first free effect slot.
void put_effect(note_event &e, int k, int x) {
    if (k - 0x81 >= static_cast<int>(sizeof effect_map / sizeof effect_map[0])) return;
    const amf_effect &fx = effect_map[k - 0x81];
    int magnitude = x < 0 ? -x : x;
    uint8_t type = fx.effect;
    int param = x & 0xFF;
    switch (fx.rule) {
    case AS_STORED: break;
    case VOLUME_SLIDE: param = x > 0 ? std::min(x, 15) << 4 : (-x) & 0x0F; break;
    case SIGNED_SLIDE:
        type = x >= 0 ? EFFECT_PITCH_SLIDE_DOWN : EFFECT_PITCH_SLIDE_UP;
        param = magnitude > 127 ? 0 : magnitude; // -128 has no positive byte
        break;
    case FINE_SLIDE:
        type = x > 0 ? EFFECT_PITCH_SLIDE_DOWN : EFFECT_PITCH_SLIDE_UP;
        param = fx.base + std::min(magnitude, 15);
        break;
    case EXTENDED_LOW: param = fx.base + (x & 0x0F); break;
    case FINE_VOLUME: param = x > 0 ? 0xA0 + (x & 0x0F) : 0xB0 + ((-x) & 0x0F); break;
    case TEMPO_AT_LEAST: param = std::max(x & 0xFF, 0x21); break;
    case PAN: param = (2 * x - 128) & 0xFF; break;
    case EVENT_VOLUME: e.volume = event_volume(x & 0xFF); return;
    case DROPPED: return;
    }
    if (e.fx_type == 0 && e.fx_param == 0) {
        e.fx_type = type;
        e.fx_param = static_cast<uint8_t>(param);
    } else {
        e.fx2_type = type;
        e.fx2_param = static_cast<uint8_t>(param);
    }
}

// One stored track: a 24-bit entry count, then (row, command, value) entries
// up to that count or the end marker FF FF FF.
int read_track(track &t, cursor &c) {
    uint32_t count = c.le24();
    for (uint32_t i = 0; i < count && c.ok(); i++) {
        int row = c.u8(), k = c.u8(), x = c.u8();
        if (!c.ok()) break;
        if (row == 0xFF && k == 0xFF && x == 0xFF) break;
        if (row >= AMF_ROWS) return -1;
        note_event &e = t.events[row];
        if (k <= 0x7E) {
            if (k != 0 && k + 1 <= MAX_KEYS) e.note = static_cast<uint8_t>(k + 1);
            e.volume = event_volume(x);
        } else if (k == 0x7F) {
            if (row == 0) return -1;
            e = t.events[row - 1];
        } else if (k == 0x80) {
            e.instrument = static_cast<uint8_t>(x < 255 ? x + 1 : 0);
        } else {
            put_effect(e, k, static_cast<int8_t>(x));
        }
    }
    return c.ok() ? 0 : -1;
}

// The stored patterns: one per order, with its rows (stored from 1.4 on) and
// one track number per channel, resolved through the map once it is read.
struct amf_patterns {
    std::vector<int> rows;
    std::vector<int> numbers; // pattern * channels + channel
};

int read_patterns(cursor &c, int version, int patterns, int channels, amf_patterns &out) {
    out.rows.assign(patterns, AMF_ROWS);
    out.numbers.assign(static_cast<size_t>(patterns) * channels, 0);
    for (int p = 0; p < patterns; p++) {
        if (version == 14) out.rows[p] = static_cast<int>(c.le16());
        if (out.rows[p] < 1 || out.rows[p] > MAX_ROWS) return -1;
        for (int ch = 0; ch < channels; ch++)
            out.numbers[static_cast<size_t>(p) * channels + ch] = static_cast<int>(c.le16());
    }
    return c.ok() ? 0 : -1;
}

// The map gives the stored track of each track number; its largest value is
// the number of stored tracks. Each stored track takes at least its 3-byte
// count, so a count the remaining bytes cannot hold fails before anything
// is allocated. Track 0 stays an empty track of 64 rows.
int read_tracks(module_record &mod, cursor &c, int track_numbers, const amf_patterns &pats) {
    std::vector<int> map(track_numbers);
    int stored = 0;
    for (int &v : map) {
        v = static_cast<int>(c.le16());
        stored = std::max(stored, v);
    }
    if (!c.ok() || int64_t{stored} * 3 > c.left()) return -1;
    mod.num_tracks = stored + 1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern(mod, p) < 0) return -1;
        mod.patterns[p]->rows = pats.rows[p];
        for (int ch = 0; ch < mod.num_channels; ch++) {
            int t = pats.numbers[static_cast<size_t>(p) * mod.num_channels + ch] - 1;
            mod.patterns[p]->track_index[ch] = t >= 0 && t < track_numbers ? map[t] : map[0];
        }
    }
    for (int t = 0; t <= stored; t++) {
        if (alloc_track(mod, t, AMF_ROWS) < 0) return -1;
        if (t > 0 && read_track(*mod.tracks[t], c) < 0) return -1;
    }
    return 0;
}

int amf_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    amf_header hdr;
    if (!read_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, hdr.title, 32);
    set_module_type(mod, "DSMI %d.%d AMF", hdr.version / 10, hdr.version % 10);
    mod.num_channels = hdr.channels;
    mod.num_instruments = mod.num_samples = hdr.instruments;
    mod.length = mod.num_patterns = hdr.orders;
    for (int i = 0; i < hdr.orders; i++) mod.orders[i] = static_cast<uint8_t>(i);

    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE);
    if (hdr.version >= 13)
        read_pans(mod, c);
    else
        c.skip(16);
    amf_patterns pats;
    if (!c.ok() || read_patterns(c, hdr.version, hdr.orders, hdr.channels, pats) < 0) return -1;

    bool layout_a = hdr.version > 10 || layout_a_plausible(c, hdr.instruments);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_instruments(mod, c, layout_a) < 0) return -1;
    if (read_tracks(mod, c, hdr.tracks, pats) < 0) return -1;

    data_handle *data = c.handle_here();
    if (!data) return -1;
    for (int i = 0; i < mod.num_samples; i++)
        if (load_sample(&m, data, LOAD_UNSIGNED, mod.samples[i], nullptr) < 0) return -1;
    m.quirks |= QF_FINE_SLIDE_PARAMS;
    return 0;
}

} // namespace

extern const loader_entry amf_loader = {"DSMI Advanced Module Format", amf_test, amf_load};
