// SPDX-License-Identifier: MIT
// SoundFX 1.3 (15 samples) and 2.0 (31 samples): the file begins with the
// table of sample sizes, then "SONG" and a timer value for the tempo. Cells
// are Protracker cells, but the commands are SoundFX's own: arpeggio, one
// command for both slides, volume changes relative to the instrument's
// volume and steady pitch falls and rises.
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

constexpr int ORDERS = 128;
constexpr int ENTRY_SIZE = 30;
constexpr int PATTERN_BYTES = PT_ROWS * 4 * PT_CELL_SIZE;
constexpr int MIN_TEMPO = 178; // the timer values the tracker could set
constexpr int TIMER_BPM = 1776930;
constexpr uint32_t MAX_SAMPLE_BYTES = 0x7FFFFFFF;

// Offsets of a version's fields (n = 15 or 31 samples).
struct layout {
    int samples;
    long song() const { return samples * 4L; }
    long entries() const { return song() + 20; }
    long length() const { return entries() + long{samples} * ENTRY_SIZE; }
    long patterns() const { return length() + 2 + ORDERS; }
};

constexpr layout versions[] = {{15}, {31}};

int sfx_test(data_handle *h, char *title, int start) {
    view_buffer head = read_view(h, start, 128);
    byte_view v = head.view();
    if (!v.tag(60, "SONG") && !v.tag(124, "SONG")) return -1;
    if (title) title[0] = 0; // SoundFX files have no title
    return 0;
}

void decode_cell(const uint8_t *b, note_event &e) {
    e.note = static_cast<uint8_t>(note_of_amiga_period(pt_cell_period(b)));
    e.instrument = (b[0] & 0xF0) | b[2] >> 4;
    uint8_t p = b[3];
    e.fx_type = e.fx_param = 0;
    switch (b[2] & 0x0F) {
    case 1: e.fx_type = EFFECT_ARPEGGIO, e.fx_param = p; break;
    case 2:
        if (p > 15)
            e.fx_type = EFFECT_PITCH_SLIDE_DOWN, e.fx_param = p >> 4;
        else if (p & 0x0F)
            e.fx_type = EFFECT_PITCH_SLIDE_UP, e.fx_param = p & 0x0F;
        break;
    case 5: e.fx_type = EFFECT_VOLUME_FROM_DEFAULT_UP, e.fx_param = p; break;
    case 6: e.fx_type = EFFECT_VOLUME_FROM_DEFAULT_DOWN, e.fx_param = p; break;
    case 7: e.fx_type = EFFECT_PITCH_FALL, e.fx_param = p; break;
    case 8: e.fx_type = EFFECT_PITCH_RISE, e.fx_param = p; break;
    default: break;
    }
}

int setup_instruments(module_record &mod, byte_view v, const layout &l) {
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < l.samples; i++) {
        long at = l.entries() + long{i} * ENTRY_SIZE;
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sample &s = mod.samples[i];
        s.length = static_cast<int>(std::min(v.be32(i * 4), MAX_SAMPLE_BYTES));
        int loop_words = static_cast<int>(v.be16(at + 28));
        s.loop_start = static_cast<int>(v.be16(at + 26));
        s.loop_end = s.loop_start + 2 * loop_words;
        s.flags = loop_words >= 2 ? SAMPLE_LOOP : 0;
        sub->volume = v.at(at + 25);
        sub->finetune = static_cast<int8_t>(v.at(at + 24) << 4);
        char name[22];
        v.copy(at, name, sizeof name);
        set_instrument_name(mod, i, name, sizeof name);
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    }
    return 0;
}

// One reading of the file as version `l`: -1 when it is not one.
int load_as(loaded_module &m, data_handle *h, int start, const layout &l) {
    view_buffer head = read_view(h, start, l.patterns());
    byte_view v = head.view();
    if (v.needs(l.patterns()) || !v.tag(l.song(), "SONG")) return -1;
    int tempo = static_cast<int>(v.be16(l.song() + 4));
    int length = v.at(l.length());
    if (tempo < MIN_TEMPO || length >= 0x80) return -1;
    module_record &mod = m.mod;
    set_module_type(mod, "SoundFX %s", l.samples == 15 ? "1.3" : "2.0");
    mod.num_channels = 4;
    mod.num_instruments = mod.num_samples = l.samples;
    mod.initial_bpm = TIMER_BPM / tempo;
    set_orders(mod, v.data + l.length() + 2, length, NO_MARKER, NO_MARKER);
    mod.num_patterns = patterns_named(mod, 256);
    if (setup_instruments(mod, v, l) < 0) return -1;

    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    cursor c = cursor::over(h, start + l.patterns());
    std::vector<uint8_t> raw(PATTERN_BYTES);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
        for (int row = 0; row < PT_ROWS; row++)
            for (int ch = 0; ch < 4; ch++)
                if (note_event *e = cell(mod, p, row, ch))
                    decode_cell(raw.data() + (row * 4 + ch) * PT_CELL_SIZE, *e);
    }
    m.quirks |= QF_AMIGA_PERIOD_LIMITS | QF_PITCHSLIDE_EVERY_TICK;
    data_handle *samples = c.handle_here();
    if (!samples) return -1;
    for (int i = 0; i < l.samples; i++) {
        sample &s = mod.samples[i];
        if (s.length > 2) {
            if (load_sample(&m, samples, 0, s, nullptr) < 0) return -1;
        } else if (s.length > 0) {
            handle_seek(samples, s.length, SEEK_CUR); // too short to play, but stored
        }
    }
    return 0;
}

// What a failed attempt allocated goes, and the counts start again; the
// names of the module's file stay for the next attempt.
void release_attempt(loaded_module &m) {
    char *dir = m.dir_name, *base = m.base_name;
    const char *file = m.file_name;
    m.dir_name = m.base_name = nullptr;
    m.file_name = nullptr;
    module_free(m);
    m.dir_name = dir;
    m.base_name = base;
    m.file_name = file;
}

int sfx_load(loaded_module &m, data_handle *h, int start) {
    const quirk_flags quirks = m.quirks;
    for (const layout &l : versions) {
        if (load_as(m, h, start, l) == 0) return 0;
        release_attempt(m);
        m.quirks = quirks;
    }
    return -1;
}

} // namespace

extern const loader_entry soundfx_loader = {"SoundFX v1.3/2.0", sfx_test, sfx_load};
