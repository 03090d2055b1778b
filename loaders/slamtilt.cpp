// SPDX-License-Identifier: MIT
// Slamtilt (Amiga pinball game music, "STIM"): four channels whose
// patterns are stored channel by channel with run-length coded empty rows,
// and a sample table of 8-byte headers each followed by its signed data.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

constexpr int STIM_HEADER = 154 + 64 * 4; // up to the end of the pattern offsets
constexpr int STIM_ROWS = 64;
constexpr int STIM_CHANNELS = 4;
constexpr uint32_t STIM_MAX_OFFSET = 0x100000;

bool validate(byte_view v) {
    return v.tag(0, "STIM") && v.be16(20) <= 16;
}

int stim_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 22);
    if (!validate(b.view())) return -1;
    if (title) title[0] = 0;
    return 0;
}

// One channel of a pattern: a byte with bit 7 set leaves that row and the
// next (w & 127) empty; any other starts a 3-byte cell.
int read_channel(module_record &mod, cursor &c, int p, int ch) {
    for (int r = 0; r < STIM_ROWS;) {
        const int w = c.u8();
        if (!c.ok()) return -1;
        if (w & 0x80) {
            r += (w & 127) + 1;
            continue;
        }
        const int b = c.u8(), d = c.u8();
        note_event &e = *cell(mod, p, r++, ch);
        if (b & 63) e.note = static_cast<uint8_t>((b & 63) + 47);
        e.instrument = static_cast<uint8_t>(w & 31);
        e.fx_type = static_cast<uint8_t>(((b >> 4) & 12) | ((w >> 5) & 3));
        e.fx_param = static_cast<uint8_t>(d);
        clean_protracker_effect(e);
    }
    return c.ok() ? 0 : -1;
}

// The samples: past a table of 32-bit values, one per sample, each 8-byte
// header is followed by its data.
int read_samples(loaded_module &m, cursor &c, int64_t origin, uint32_t table) {
    module_record &mod = m.mod;
    if (!c.seek(origin + table + 4 * mod.num_samples)) return -1;
    for (int i = 0; i < mod.num_samples; i++) {
        const int words = static_cast<int>(c.be16());
        const int finetune = c.u8(), volume = c.u8();
        const int loop_start = static_cast<int>(c.be16()), loop_words = static_cast<int>(c.be16());
        if (!c.ok()) return -1;
        sample &s = mod.samples[i];
        s.length = words * 2;
        s.loop_start = loop_start * 2;
        s.loop_end = s.loop_start + loop_words * 2;
        if (loop_words >= 2) s.flags |= SAMPLE_LOOP;
        mod.instruments[i].fadeout = 4095;
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sub->volume = volume;
        sub->finetune = static_cast<int8_t>((finetune & 15) << 4);
        if (load_sample_in(m, c, 0, s) < 0) return -1;
    }
    return 0;
}

int stim_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[STIM_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, STIM_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    const int count = static_cast<int>(head.be16(20));
    const int length = static_cast<int>(head.be16(22));
    const int patterns = static_cast<int>(head.be16(24));
    if (count > 31 || length > 128 || patterns > 64) return -1;
    set_module_type(mod, "Slamtilt");
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    m.c4_rate = 8287;
    mod.num_channels = STIM_CHANNELS;
    mod.num_instruments = mod.num_samples = count;
    mod.num_patterns = patterns;
    set_orders(mod, raw + 26, length, NO_MARKER, NO_MARKER);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (alloc_pattern_grid(mod, STIM_ROWS) < 0) return -1;
    const int64_t origin = c.pos - STIM_HEADER;
    for (int p = 0; p < patterns; p++) {
        const uint32_t offset = head.be32(154 + 4 * p);
        if (offset > STIM_MAX_OFFSET - 12) return -1;
        cursor pc = c;
        if (!pc.seek(origin + offset + 20)) return -1;
        for (int ch = 0; ch < STIM_CHANNELS; ch++)
            if (read_channel(mod, pc, p, ch) < 0) return -1;
    }
    return read_samples(m, c, origin, head.be32(8));
}

} // namespace

extern const loader_entry slamtilt_loader = {"Slamtilt", stim_test, stim_load};
