// SPDX-License-Identifier: MIT
// DIGI Booster (the Amiga tracker before DigiBooster Pro): a Protracker
// relative of 1 to 8 channels whose 31 sample settings are stored as
// columns (all lengths, all loop starts, ...), whose patterns may be packed
// (a row mask byte per row, bit 7 for channel 1, then a cell for every set
// bit) and whose cells are Protracker cells.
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
constexpr int HEADER_SIZE = 1572;
constexpr int TITLE = 610;
constexpr int NAMES = 642;
constexpr int NAME_SIZE = 30;
// A row mask has 8 bits: a channel past 8 could never be marked.
constexpr int MAX_DIGI_CHANNELS = 8;
constexpr uint32_t MAX_SAMPLE_BYTES = 0x7FFFFFFF;

bool validate(byte_view v) {
    return !v.needs(HEADER_SIZE) && v.tag(0, "DIGI Booster module");
}

int digi_test(data_handle *h, char *title, int start) {
    if (!validate(read_view(h, start, HEADER_SIZE).view())) return -1;
    handle_seek(h, start + TITLE, SEEK_SET);
    read_title(h, title, 32);
    return 0;
}

int clamp_size(uint32_t v) {
    return static_cast<int>(std::min(v, MAX_SAMPLE_BYTES));
}

int setup_instruments(module_record &mod, byte_view v) {
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < INSTRUMENTS; i++) {
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sample &s = mod.samples[i];
        s.length = clamp_size(v.be32(176 + i * 4));
        s.loop_start = clamp_size(v.be32(300 + i * 4));
        int64_t end = int64_t{s.loop_start} + v.be32(424 + i * 4);
        s.loop_end = static_cast<int>(std::min<int64_t>(end, MAX_SAMPLE_BYTES));
        s.flags = s.loop_end >= 1 ? SAMPLE_LOOP : 0;
        sub->volume = v.at(548 + i);
        sub->finetune = static_cast<int8_t>(v.at(579 + i));
        char name[NAME_SIZE];
        v.copy(NAMES + i * NAME_SIZE, name, NAME_SIZE);
        set_instrument_name(mod, i, name, NAME_SIZE);
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    }
    return 0;
}

// Extended commands DIGI Booster did not have (filter, vibrato waveform,
// panning, retrigger) are dropped; E4x is its "volume off".
void translate(note_event &e) {
    if (e.fx_type != EFFECT_EXTENDED || e.fx_param >= 0xA0) return;
    switch (e.fx_param >> 4) {
    case 0:
    case 3:
    case 8:
    case 9: e.fx_type = e.fx_param = 0; break;
    case 4:
        e.fx_type = EFFECT_SET_VOLUME;
        e.fx_param = 0;
        break;
    default: break;
    }
}

int read_pattern(module_record &mod, cursor &c, int p, bool packed) {
    uint8_t masks[PT_ROWS];
    std::fill(masks, masks + PT_ROWS, 0xFF);
    if (packed) {
        c.be16(); // the packed length: the masks say as much
        c.read(masks, sizeof masks);
    }
    for (int row = 0; row < PT_ROWS; row++) {
        for (int ch = 0; ch < mod.num_channels; ch++) {
            if (!(masks[row] & 0x80 >> ch)) continue;
            uint8_t raw[PT_CELL_SIZE];
            c.read(raw, sizeof raw);
            note_event *e = cell(mod, p, row, ch);
            if (!e) return -1;
            pt_decode_cell(raw, PT_DROP_DEFAULT, *e);
            translate(*e);
        }
    }
    return c.ok() ? 0 : -1;
}

int digi_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    byte_view v = head.view();
    if (!validate(v)) return -1;
    module_record &mod = m.mod;
    int channels = v.at(25);
    bool packed = v.at(26) != 0;
    if (channels < 1 || channels > MAX_DIGI_CHANNELS || v.at(47) >= 0x80) return -1;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(v.data) + TITLE, 32);
    set_module_type(mod, "DIGI Booster %-4.4s", reinterpret_cast<const char *>(v.data) + 20);
    mod.num_channels = channels;
    mod.num_patterns = v.at(46) + 1;
    mod.num_instruments = mod.num_samples = INSTRUMENTS;
    set_orders(mod, v.data + 48, v.at(47) + 1, NO_MARKER, NO_MARKER);
    if (setup_instruments(mod, v) < 0) return -1;

    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    cursor c = cursor::over(h, start + HEADER_SIZE);
    for (int p = 0; p < mod.num_patterns; p++)
        if (read_pattern(mod, c, p, packed) < 0) return -1;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    data_handle *samples = c.handle_here();
    if (!samples) return -1;
    for (int i = 0; i < INSTRUMENTS; i++)
        if (load_sample(&m, samples, 0, mod.samples[i], nullptr) < 0) return -1;
    return 0;
}

} // namespace

extern const loader_entry digi_loader = {"DIGI Booster", digi_test, digi_load};
