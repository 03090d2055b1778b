// SPDX-License-Identifier: MIT
// Chiptracker ("KRIS" at 952) and Soundtracker 2.6 / Ice Tracker ("MTN\0" or
// "IT10" at 1464): Amiga modules with the Protracker instrument table whose
// patterns are not stored. Each order names one stored 64-row track per
// channel instead, tracks being shared; the loaders build one pattern per
// order pointing at those tracks. Chiptracker stores a note number instead
// of a period and its effects unchanged; Ice Tracker stores Protracker cells.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int INSTRUMENTS = 31;
constexpr int CHANNELS = 4;
constexpr int MAX_ORDERS_STORED = 128;
constexpr int TRACK_BYTES = PT_ROWS * PT_CELL_SIZE;

// ---- shared ----

// One pattern per order; pattern i's channel c plays track_of(i, c).
template <typename F> int build_patterns(module_record &mod, F track_of) {
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern(mod, p) < 0) return -1;
        mod.patterns[p]->rows = PT_ROWS;
        for (int ch = 0; ch < CHANNELS; ch++) mod.patterns[p]->track_index[ch] = track_of(p, ch);
        mod.orders[p] = static_cast<uint8_t>(p);
    }
    return 0;
}

template <typename F> int read_tracks(module_record &mod, cursor &c, F decode) {
    uint8_t raw[TRACK_BYTES];
    for (int t = 0; t < mod.num_tracks; t++) {
        if (c.read(raw, sizeof raw) != sizeof raw || alloc_track(mod, t, PT_ROWS) < 0) return -1;
        for (int row = 0; row < PT_ROWS; row++)
            decode(raw + row * PT_CELL_SIZE, mod.tracks[t]->events[row]);
    }
    return 0;
}

// Samples of `min_length` bytes or fewer are not loaded, but their stored
// bytes are stepped over so the next sample starts in the right place.
int load_samples(loaded_module &m, data_handle *h, int flags, int min_length) {
    for (int i = 0; i < m.mod.num_samples; i++) {
        sample &s = m.mod.samples[i];
        if (s.length > min_length) {
            if (load_sample(&m, h, flags, s, nullptr) < 0) return -1;
        } else if (s.length > 0) {
            handle_seek(h, s.length, SEEK_CUR);
            s.length = s.loop_start = s.loop_end = 0;
            s.flags = 0;
        }
    }
    return 0;
}

// The instrument table with the loop start in bytes (`loop_unit` 1) or in
// words (2); names kept or not.
int setup_instruments(module_record &mod, byte_view v, long at, int loop_unit, bool names,
                      bool finetune) {
    mod.num_instruments = mod.num_samples = INSTRUMENTS;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < INSTRUMENTS; i++) {
        pt_instrument ins = pt_decode_instrument(v, at + long{i} * PT_INSTRUMENT_SIZE);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sample &s = mod.samples[i];
        s.length = ins.length * 2;
        s.loop_start = ins.loop_start * loop_unit;
        s.loop_end = s.loop_start + ins.loop_length * 2;
        s.flags = ins.loop_length >= 2 ? SAMPLE_LOOP : 0;
        sub->volume = ins.volume;
        if (finetune) sub->finetune = static_cast<int8_t>(ins.finetune << 4);
        if (names) set_instrument_name(mod, i, ins.name, sizeof ins.name);
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    }
    return 0;
}

// ---- Chiptracker ----

constexpr int KRIS_TAG = 952;
constexpr int KRIS_HEADER = 1984;
constexpr int KRIS_ORDERS = 958;
constexpr int KRIS_NOTE_NONE = 0xA8;

int kris_test(data_handle *h, char *title, int start) {
    if (!read_view(h, start, KRIS_TAG + 4).view().tag(KRIS_TAG, "KRIS")) return -1;
    handle_seek(h, start, SEEK_SET);
    read_title(h, title, 20);
    return 0;
}

void kris_cell(const uint8_t *b, note_event &e) {
    if (b[0] != 0 && b[0] != KRIS_NOTE_NONE) {
        int note = ((b[0] >> 1) & 0x7F) + 13;
        e.note = note <= 121 ? static_cast<uint8_t>(note) : 0;
    }
    e.instrument = b[1];
    e.fx_type = b[2] & 0x0F;
    e.fx_param = b[3];
}

int kris_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, KRIS_HEADER);
    byte_view v = head.view();
    if (v.needs(KRIS_HEADER) || !v.tag(KRIS_TAG, "KRIS")) return -1;
    module_record &mod = m.mod;
    int length = v.at(956);
    // An empty song has nothing to build patterns from.
    if (length < 1 || length > MAX_ORDERS_STORED) return -1;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(v.data), 20);
    set_module_type(mod, "Chiptracker");
    mod.num_channels = CHANNELS;
    mod.length = mod.num_patterns = length;
    mod.restart = v.at(957);
    int highest = 0;
    for (int o = 0; o < length; o++)
        for (int ch = 0; ch < CHANNELS; ch++)
            highest = std::max<int>(highest, v.at(KRIS_ORDERS + o * 8 + ch * 2));
    mod.num_tracks = highest + 1;
    if (setup_instruments(mod, v, 22, 1, true, true) < 0) return -1;
    if (build_patterns(mod, [&](int p, int ch) { return v.at(KRIS_ORDERS + p * 8 + ch * 2); }) < 0)
        return -1;
    cursor c = cursor::over(h, start + KRIS_HEADER);
    if (read_tracks(mod, c, kris_cell) < 0) return -1;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    data_handle *samples = c.handle_here();
    return samples ? load_samples(m, samples, LOAD_FULL_REPEAT, 0) : -1;
}

// ---- Soundtracker 2.6 / Ice Tracker ----

constexpr int ICE_TAG = 1464;
constexpr int ICE_HEADER = 1468;
constexpr int ICE_ORDERS = 952;

bool ice_validate(byte_view v) {
    if (v.needs(ICE_HEADER)) return false;
    return (v.tag(ICE_TAG, "MTN") && v.at(ICE_TAG + 3) == 0) || v.tag(ICE_TAG, "IT10");
}

int ice_test(data_handle *h, char *title, int start) {
    if (!ice_validate(read_view(h, start, ICE_HEADER).view())) return -1;
    handle_seek(h, start, SEEK_SET);
    read_title(h, title, 20);
    return 0;
}

void ice_cell(const uint8_t *b, note_event &e) {
    pt_decode_cell(b, PT_DROP_DEFAULT, e);
    if (e.fx_type == EFFECT_SET_SPEED_OR_TEMPO && e.fx_param > 15 && (e.fx_param & 0x0F))
        e.fx_type = EFFECT_ALTERNATING_SPEED;
}

int ice_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, ICE_HEADER);
    byte_view v = head.view();
    if (!ice_validate(v)) return -1;
    module_record &mod = m.mod;
    int length = v.at(950), tracks = v.at(951);
    if (length < 1 || length > MAX_ORDERS_STORED) return -1;
    for (int o = 0; o < length; o++)
        for (int ch = 0; ch < CHANNELS; ch++)
            if (v.at(ICE_ORDERS + o * 4 + ch) >= tracks) return -1;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(v.data), 20);
    set_module_type(mod, "%s", v.tag(ICE_TAG, "IT10") ? "Ice Tracker" : "Soundtracker 2.6");
    mod.num_channels = CHANNELS;
    mod.length = mod.num_patterns = length;
    mod.num_tracks = tracks;
    if (setup_instruments(mod, v, 20, 2, false, false) < 0) return -1;
    if (build_patterns(mod, [&](int p, int ch) { return v.at(ICE_ORDERS + p * 4 + ch); }) < 0)
        return -1;
    cursor c = cursor::over(h, start + ICE_HEADER);
    if (read_tracks(mod, c, ice_cell) < 0) return -1;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    data_handle *samples = c.handle_here();
    return samples ? load_samples(m, samples, 0, 4) : -1;
}

} // namespace

extern const loader_entry chiptracker_loader = {"Chiptracker", kris_test, kris_load};
extern const loader_entry ice_tracker_loader = {"Soundtracker 2.6/Ice Tracker", ice_test, ice_load};
