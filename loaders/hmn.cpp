// SPDX-License-Identifier: MIT
// His Master's Noise: a 31-instrument, 4-channel Protracker module tagged
// "FEST" (or "M&K!", which the MOD loader takes first) whose instruments may
// be synthetic. An instrument named "Mupp" followed by three bytes p, s and e
// takes 28 waveforms of 32 bytes and two 64-step tables (waveform number and
// volume per step) from the 1024-byte block of pattern p; s is the loop step
// and e the last step. The player steps through the tables through the
// instrument's extras record.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/med_extras.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int INSTRUMENTS = 31;
constexpr int ORDERS = 128;
constexpr int HEADER_SIZE = PT_TAG_OFFSET + 4;
constexpr int PATTERN_BYTES = PT_ROWS * 4 * PT_CELL_SIZE;
constexpr int WAVEFORMS = 28;
constexpr int WAVE_BYTES = 32;

bool validate(byte_view v) {
    return !v.needs(HEADER_SIZE) && (v.tag(PT_TAG_OFFSET, "FEST") || v.tag(PT_TAG_OFFSET, "M&K!"));
}

int hmn_test(data_handle *h, char *title, int start) {
    if (!validate(read_view(h, start, HEADER_SIZE).view())) return -1;
    handle_seek(h, start, SEEK_SET);
    read_title(h, title, 20);
    return 0;
}

struct mupp {
    int instrument;
    uint8_t block, loop_step, last_step; // as named
};

bool is_mupp(const pt_instrument &ins) {
    return std::memcmp(ins.name, "Mupp", 4) == 0;
}

// The step tables hold 64 entries; the name bytes go up to 255.
int step_of(uint8_t named) {
    return std::min<int>(named, HMN_STEPS - 1);
}

int setup_instrument(module_record &mod, int i, const pt_instrument &ins) {
    if (pt_setup_instrument(mod, i, ins, 0) < 0) return -1;
    instrument &in = mod.instruments[i];
    const int finetune = static_cast<int8_t>(-(ins.finetune * 8));
    in.subs[0].finetune = finetune;
    if (!is_mupp(ins)) return 0;
    const uint8_t *named = reinterpret_cast<const uint8_t *>(ins.name) + 4;
    snprintf(in.name, sizeof in.name, "Mupp %02x %02x %02x", named[0], named[1], named[2]);
    sub_instrument first = in.subs[0];
    std::free(in.subs);
    in.subs = nullptr;
    if (alloc_subs(mod, i, WAVEFORMS) < 0) return -1;
    for (int w = 0; w < WAVEFORMS; w++) in.subs[w] = first;
    auto *x = static_cast<hmn_instrument_extra *>(std::calloc(1, sizeof(hmn_instrument_extra)));
    if (!x) return -1;
    x->tag = HMN_EXTRAS_TAG;
    x->loop_step = step_of(named[1]);
    x->last_step = step_of(named[2]);
    in.extra = x;
    return 0;
}

// HMN's effect 7 picks a row of its arpeggio table; it had no panning,
// sample offset or extended commands.
void translate(note_event &e) {
    if (e.fx_type == EFFECT_TREMOLO) {
        e.fx_type = EFFECT_HMN_ARPEGGIO_TABLE;
    } else if (e.fx_type == EFFECT_SAMPLE_OFFSET || e.fx_type == EFFECT_EXTENDED) {
        e.fx_type = 0;
        e.fx_param = 0;
    }
}

int load_patterns(module_record &mod, cursor &c) {
    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    std::vector<uint8_t> raw(PATTERN_BYTES);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
        pt_decode_pattern(mod, p, raw.data(), PT_ROWS, PT_DROP_DEFAULT);
    }
    for (int t = 0; t < mod.num_tracks; t++)
        for (int row = 0; row < PT_ROWS; row++) translate(mod.tracks[t]->events[row]);
    return 0;
}

// The waveforms and tables of a synthetic instrument, from the block of its
// pattern (zeros where the file ends first). The waveforms become samples
// `next` on.
int load_mupp(loaded_module &m, data_handle *h, int start, const mupp &u, int &next) {
    module_record &mod = m.mod;
    view_buffer b = read_view(h, start + HEADER_SIZE + long{u.block} * PATTERN_BYTES, 1024);
    byte_view v = b.view();
    instrument &in = mod.instruments[u.instrument];
    for (int w = 0; w < WAVEFORMS; w++, next++) {
        uint8_t wave[WAVE_BYTES];
        v.copy(w * WAVE_BYTES, wave, WAVE_BYTES);
        sample &s = mod.samples[next];
        s.length = s.loop_end = WAVE_BYTES;
        s.loop_start = 0;
        s.flags = SAMPLE_LOOP;
        if (load_sample(&m, nullptr, LOAD_FROM_BUFFER, s, wave) < 0) return -1;
        in.subs[w].sample = next;
    }
    auto *x = static_cast<hmn_instrument_extra *>(in.extra);
    v.copy(WAVEFORMS * WAVE_BYTES, x->waveforms, HMN_STEPS);
    v.copy(WAVEFORMS * WAVE_BYTES + HMN_STEPS, x->volumes, HMN_STEPS);
    return 0;
}

int hmn_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    byte_view v = head.view();
    if (!validate(v)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(v.data), 20);
    set_module_type(mod, "His Master's Noise (%4.4s)",
                    reinterpret_cast<const char *>(v.data) + PT_TAG_OFFSET);
    pt_instrument ins[INSTRUMENTS];
    std::vector<mupp> mupps;
    for (int i = 0; i < INSTRUMENTS; i++) {
        ins[i] = pt_decode_instrument(v, 20 + long{i} * PT_INSTRUMENT_SIZE);
        if (is_mupp(ins[i]))
            mupps.push_back({i, static_cast<uint8_t>(ins[i].name[4]),
                             static_cast<uint8_t>(ins[i].name[5]),
                             static_cast<uint8_t>(ins[i].name[6])});
    }
    mod.num_channels = 4;
    mod.num_instruments = INSTRUMENTS;
    mod.num_samples = INSTRUMENTS + WAVEFORMS * static_cast<int>(mupps.size());
    mod.length = std::min<int>(v.at(950), ORDERS);
    mod.restart = v.at(951);
    v.copy(952, mod.orders, ORDERS);
    mod.num_patterns = 1 + *std::max_element(mod.orders, mod.orders + ORDERS);
    auto *tag = static_cast<uint32_t *>(std::calloc(1, sizeof(uint32_t)));
    if (!tag) return -1;
    *tag = HMN_EXTRAS_TAG;
    m.extras = tag;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < INSTRUMENTS; i++)
        if (setup_instrument(mod, i, ins[i]) < 0) return -1;

    cursor c = cursor::over(h, start + HEADER_SIZE);
    if (load_patterns(mod, c) < 0) return -1;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    data_handle *samples = c.handle_here();
    if (!samples) return -1;
    for (int i = 0; i < INSTRUMENTS; i++)
        if (load_sample(&m, samples, LOAD_FULL_REPEAT, mod.samples[i], nullptr) < 0) return -1;
    int next = INSTRUMENTS;
    for (const mupp &u : mupps)
        if (load_mupp(m, h, start, u, next) < 0) return -1;
    return 0;
}

} // namespace

extern const loader_entry hmn_loader = {"His Master's Noise", hmn_test, hmn_load};
