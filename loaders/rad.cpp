// SPDX-License-Identifier: MIT
// Reality Adlib Tracker (RAD) 1.0: a nine-channel AdLib (OPL2) format. The
// file holds an optional description, a list of numbered instruments of 11
// FM register bytes each (carrier first), the order list, 32 pattern offsets
// and patterns packed as rows of channel entries. The version 2 files that
// share the signature have another layout and are not read here.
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

constexpr int SIGNATURE_SIZE = 16, HEADER_SIZE = 18;
constexpr int RAD_VERSION = 0x10;
constexpr int RAD_PATTERNS = 32, RAD_ROWS = 64;
constexpr int RAD_MAX_ORDERS = 128;

// Shared by test and load.
bool is_rad(byte_view v) {
    return !v.needs(HEADER_SIZE) && v.tag(0, "RAD by REALiTY!!") && v.at(16) == RAD_VERSION;
}

int rad_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    if (!is_rad(b.view())) return -1;
    if (title) title[0] = 0; // the format stores no title
    return 0;
}

// The description ends with a zero byte; data that ends first fails.
bool skip_description(cursor &c) {
    while (c.ok())
        if (c.u8() == 0) return true;
    return false;
}

// First pass over the instrument list (number, 11 bytes; number 0 ends it):
// the number of its last entry is the instrument count. -1 on cut-off data.
int count_instruments(cursor c) {
    int last = 0;
    for (;;) {
        int n = c.u8();
        if (!c.ok()) return -1;
        if (n == 0) return last;
        last = n;
        if (!c.skip(FM_PATCH_BYTES)) return -1;
    }
}

int read_instruments(loaded_module &m, cursor &c) {
    module_record &mod = m.mod;
    mod.num_instruments = mod.num_samples = count_instruments(c);
    if (mod.num_instruments < 0 || alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        if (add_fm_instrument(m, i, nullptr, 0) < 0) return -1;
        mod.instruments[i].subs[0].transpose = -1;
    }
    for (;;) {
        int n = c.u8();
        if (n == 0) return c.ok() ? 0 : -1;
        uint8_t regs[FM_PATCH_BYTES];
        c.read(regs, sizeof regs);
        if (!c.ok() || n > mod.num_instruments || mod.samples[n - 1].data) return -1;
        if (load_sample(&m, nullptr, LOAD_SYNTH | LOAD_SYNTH_SWAP, mod.samples[n - 1], regs) < 0)
            return -1;
    }
}

// Order entries with bit 7 set are jumps, not patterns: they are left out of
// the list, and a jump at its end becomes the restart position (counted in
// the list without the jumps).
int read_orders(module_record &mod, cursor &c) {
    int count = c.u8();
    uint8_t stored[RAD_MAX_ORDERS];
    if (count >= RAD_MAX_ORDERS) return -1;
    c.read(stored, count);
    if (!c.ok()) return -1;
    int length = 0, position_of[RAD_MAX_ORDERS];
    for (int i = 0; i < count; i++) {
        position_of[i] = length;
        if (!(stored[i] & 0x80)) mod.orders[length++] = stored[i];
    }
    mod.length = length;
    if (count > 0 && (stored[count - 1] & 0x80)) {
        int target = stored[count - 1] & 0x7F;
        mod.restart = target < count ? position_of[target] : 0;
        if (mod.restart >= length) mod.restart = 0;
    }
    return 0;
}

note_event decode_entry(int note_byte, int fx_byte, int param) {
    note_event e{};
    int n = note_byte & 0x0F, octave = (note_byte >> 4) & 7;
    if (n == 15) {
        e.note = NOTE_KEY_OFF;
    } else if (n != 0) {
        int note = octave * 12 + n + 26;
        if (note >= 1 && note <= MAX_KEYS) e.note = static_cast<uint8_t>(note);
    }
    e.instrument = static_cast<uint8_t>((note_byte >> 7) * 16 + (fx_byte >> 4));
    e.fx_type = static_cast<uint8_t>(fx_byte & 0x0F);
    e.fx_param = static_cast<uint8_t>(param);
    if (e.fx_type == EFFECT_SET_SPEED_OR_TEMPO && param <= 2) e.fx_param = 6;
    return e;
}

// One pattern: row bytes (bits 0-5 the row, bit 7 the last row), each
// followed by channel entries (bit 7 of the channel byte ends the row).
int read_pattern(module_record &mod, int pat, cursor &c) {
    for (;;) {
        int row_byte = c.u8();
        if (!c.ok() || (row_byte & 0x40)) return -1;
        for (;;) {
            int channel_byte = c.u8();
            int note_byte = c.u8(), fx_byte = c.u8();
            int param = fx_byte & 0x0F ? c.u8() : 0;
            int channel = channel_byte & 0x7F;
            if (!c.ok() || channel >= FM_CHANNELS) return -1;
            note_event *e = cell(mod, pat, row_byte & 0x3F, channel);
            if (!e) return -1;
            *e = decode_entry(note_byte, fx_byte, param);
            if (channel_byte & 0x80) break;
        }
        if (row_byte & 0x80) return 0;
    }
}

// The pattern count is one more than the highest pattern with a stored
// offset; patterns without one stay empty.
int read_patterns(module_record &mod, cursor &c, int start) {
    uint32_t offsets[RAD_PATTERNS];
    mod.num_patterns = 0;
    for (int p = 0; p < RAD_PATTERNS; p++) {
        offsets[p] = c.le16();
        if (offsets[p]) mod.num_patterns = p + 1;
    }
    if (!c.ok() || alloc_pattern_grid(mod, RAD_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (!offsets[p]) continue;
        if (!c.seek(int64_t{start} + offsets[p]) || read_pattern(mod, p, c) < 0) return -1;
    }
    return 0;
}

int rad_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    if (!is_rad(b.view())) return -1;
    module_record &mod = m.mod;
    cursor c = cursor::over(h, start);
    c.skip(SIGNATURE_SIZE);
    int version = c.u8(), flags = c.u8();
    set_module_type(mod, "RAD %d.%d", version >> 4, version & 0x0F);
    set_fm_channels(m);
    m.quirks |= QF_LINEAR_PERIODS;
    mod.initial_bpm = 125;
    mod.initial_speed = (flags & 0x1F) > 2 ? flags & 0x1F : 6;
    if ((flags & 0x80) && !skip_description(c)) return -1;
    if (read_instruments(m, c) < 0) return -1;
    if (read_orders(mod, c) < 0) return -1;
    return read_patterns(mod, c, start);
}

} // namespace

extern const loader_entry rad_loader = {"Reality Adlib Tracker", rad_test, rad_load};
