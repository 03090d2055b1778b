// SPDX-License-Identifier: MIT
// Amusic Adlib Tracker: a nine-channel AdLib (OPL2) format with 26 FM
// instruments. Version 0x10 files store whole patterns; version 0x11 files
// store a track table and packed tracks shared between patterns, where a
// byte with bit 7 set skips empty rows.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "loaders/fm_module.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int AMD_INSTRUMENTS = 26, NAME_SIZE = 23, INSTRUMENT_SIZE = NAME_SIZE + FM_PATCH_BYTES;
constexpr int INSTRUMENT_OFFSET = 48;
constexpr int LENGTH_OFFSET = 932, PATTERNS_OFFSET = 933, ORDER_OFFSET = 934;
constexpr int VERSION_OFFSET = 1071, HEADER_SIZE = 1072;
constexpr int MAX_LENGTH = 128;
constexpr int AMD_ROWS = 64, CELL_BYTES = 3;
constexpr int WHOLE_PATTERNS = 0x10, PACKED_TRACKS = 0x11;

// The stored register bytes in the order of the synth sample.
constexpr int register_order[FM_PATCH_BYTES] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 10};

// Shared by test and load.
bool is_amd(byte_view v) {
    return !v.needs(HEADER_SIZE) && v.tag(1062, "<o") && v.tag(1068, "RoR");
}

int amd_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    if (!is_amd(b.view())) return -1;
    if (title) {
        char raw[24];
        b.view().copy(0, raw, sizeof raw);
        copy_clean_name(title, raw, sizeof raw);
    }
    return 0;
}

int read_instruments(loaded_module &m, byte_view v) {
    module_record &mod = m.mod;
    mod.num_instruments = mod.num_samples = AMD_INSTRUMENTS;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < AMD_INSTRUMENTS; i++) {
        const long at = INSTRUMENT_OFFSET + long{i} * INSTRUMENT_SIZE;
        char name[NAME_SIZE];
        v.copy(at, name, NAME_SIZE);
        set_instrument_name(mod, i, name, NAME_SIZE);
        uint8_t regs[FM_PATCH_BYTES];
        for (int k = 0; k < FM_PATCH_BYTES; k++) regs[k] = v.at(at + NAME_SIZE + register_order[k]);
        if (add_fm_instrument(m, i, regs, 0) < 0) return -1;
    }
    return 0;
}

// The cell decoder keeps the parameter factor: 1 until the first cell whose
// translated parameter is 15, 3 from that cell on, for the rest of the file.
struct cell_decoder {
    int factor = 1;

    note_event decode(const uint8_t b[CELL_BYTES]) {
        note_event e{};
        int param = b[0], effect = b[1] & 0x0F;
        e.instrument = static_cast<uint8_t>((b[1] >> 4) | (b[2] & 1) << 4);
        if (b[2] > 15) {
            int note = (b[2] >> 4) + 12 * ((b[2] >> 1) & 7) + 24;
            if (note <= MAX_KEYS) e.note = static_cast<uint8_t>(note);
        }
        switch (effect) {
        case 3:
        case 9: effect = param = 0; break;
        case 4: effect = EFFECT_SET_VOLUME; break;
        case 5: effect = EFFECT_ORDER_JUMP; break;
        case 6: effect = EFFECT_PATTERN_BREAK; break;
        case 7:
            if (param < 32)
                effect = EFFECT_SET_SPEED_OR_TEMPO;
            else
                effect = param = 0;
            break;
        case 8: effect = EFFECT_TONE_PORTAMENTO; break;
        default: break; // 0, 1, 2 and 10..15 are the Protracker effects
        }
        if (param == 15) factor = 3;
        e.fx_type = static_cast<uint8_t>(effect);
        e.fx_param = static_cast<uint8_t>(param * factor);
        return e;
    }
};

// Version 0x10: every pattern stored whole, row by row, nine cells a row.
// The patterns must all be there before they are allocated.
int read_whole_patterns(module_record &mod, cursor &c) {
    const int64_t pattern_bytes = int64_t{AMD_ROWS} * FM_CHANNELS * CELL_BYTES;
    if (mod.num_patterns * pattern_bytes > c.left()) return -1;
    if (alloc_pattern_grid(mod, AMD_ROWS) < 0) return -1;
    cell_decoder d;
    for (int p = 0; p < mod.num_patterns; p++)
        for (int row = 0; row < AMD_ROWS; row++)
            for (int ch = 0; ch < FM_CHANNELS; ch++) {
                uint8_t b[CELL_BYTES];
                c.read(b, sizeof b);
                note_event *e = cell(mod, p, row, ch);
                if (e) *e = d.decode(b);
            }
    return c.ok() ? 0 : -1;
}

// One packed track: 64 rows of cells, a byte with bit 7 set skipping its
// low bits' worth of rows (the current one included).
int read_packed_track(track &t, cursor &c, cell_decoder &d) {
    for (int row = 0; row < AMD_ROWS;) {
        uint8_t b[CELL_BYTES];
        b[0] = c.u8();
        if (!c.ok()) return -1;
        if (b[0] & 0x80) {
            row += b[0] & 0x7F;
            continue;
        }
        b[1] = c.u8();
        b[2] = c.u8();
        if (!c.ok()) return -1;
        t.events[row++] = d.decode(b);
    }
    return 0;
}

// Version 0x11: nine track numbers per pattern, then the stored tracks,
// each named by its number; tracks never stored stay empty.
int read_packed_tracks(module_record &mod, cursor &c) {
    std::vector<int> table(static_cast<size_t>(mod.num_patterns) * FM_CHANNELS);
    int highest = 0;
    for (int &t : table) {
        t = static_cast<int>(c.le16());
        highest = std::max(highest, t);
    }
    if (!c.ok() || highest + 1 > mod.num_patterns * FM_CHANNELS) return -1;
    mod.num_tracks = highest + 1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern(mod, p) < 0) return -1;
        mod.patterns[p]->rows = AMD_ROWS;
        for (int ch = 0; ch < FM_CHANNELS; ch++)
            mod.patterns[p]->track_index[ch] = table[static_cast<size_t>(p) * FM_CHANNELS + ch];
    }
    for (int t = 0; t < mod.num_tracks; t++)
        if (alloc_track(mod, t, AMD_ROWS) < 0) return -1;
    int stored = static_cast<int>(c.le16());
    if (!c.ok() || stored == 0) return -1;
    std::vector<bool> seen(mod.num_tracks);
    cell_decoder d;
    for (int i = 0; i < stored; i++) {
        int t = static_cast<int>(c.le16());
        if (!c.ok() || t >= mod.num_tracks || seen[t]) return -1;
        seen[t] = true;
        if (read_packed_track(*mod.tracks[t], c, d) < 0) return -1;
    }
    return 0;
}

int amd_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    byte_view v = b.view();
    if (!is_amd(v)) return -1;
    module_record &mod = m.mod;
    int version = v.at(VERSION_OFFSET);
    mod.length = v.at(LENGTH_OFFSET);
    if (mod.length >= MAX_LENGTH || (version != WHOLE_PATTERNS && version != PACKED_TRACKS))
        return -1;
    char title[24];
    v.copy(0, title, sizeof title);
    copy_clean_name(mod.name, title, sizeof title);
    set_module_type(mod, "Amusic Adlib Tracker");
    set_fm_channels(m);
    mod.initial_speed = 6;
    mod.initial_bpm = 125;
    // The byte holds the pattern count minus one.
    mod.num_patterns = v.at(PATTERNS_OFFSET) + 1;
    for (int i = 0; i < mod.length; i++) mod.orders[i] = v.at(ORDER_OFFSET + i);
    if (read_instruments(m, v) < 0) return -1;
    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE);
    return version == WHOLE_PATTERNS ? read_whole_patterns(mod, c) : read_packed_tracks(mod, c);
}

} // namespace

extern const loader_entry amd_loader = {"Amusic Adlib Tracker", amd_test, amd_load};
