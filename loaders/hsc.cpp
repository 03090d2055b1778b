// SPDX-License-Identifier: MIT
// HSC-Tracker: a nine-channel AdLib (OPL2) format with no signature. 128
// instrument slots of 12 bytes (11 FM register bytes, carrier first, and a
// finetune byte), a 51-byte order list and patterns of 64 rows of nine
// two-byte cells. Without a signature the test checks the order list and
// every stored cell, so that other files are rarely taken for HSC.
#include <algorithm>
#include <cstdint>

#include "loaders/fm_module.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HSC_INSTRUMENTS = 128, INSTRUMENT_SIZE = 12;
constexpr int ORDER_OFFSET = 1536, ORDER_BYTES = 51;
constexpr int PATTERN_OFFSET = ORDER_OFFSET + ORDER_BYTES;
constexpr int HSC_ROWS = 64;
constexpr int CELL_BYTES = 2, ROW_BYTES = FM_CHANNELS * CELL_BYTES;
constexpr int PATTERN_BYTES = HSC_ROWS * ROW_BYTES;
constexpr int MAX_HSC_PATTERNS = 50;
constexpr int MAX_FILE = PATTERN_OFFSET + MAX_HSC_PATTERNS * PATTERN_BYTES;
constexpr int NOTE_OFF_BYTE = 127, BREAK_EFFECT = 1;

struct hsc_orders {
    int length = 0;   // entries before the end byte
    int patterns = 0; // 1 + the largest entry
};

// The order list ends with a byte that has bit 7 set, within its 51 bytes;
// it must name 1 to 50 patterns.
bool read_orders(byte_view v, hsc_orders &o) {
    for (int i = 0; i < ORDER_BYTES; i++) {
        int b = v.at(ORDER_OFFSET + i);
        if (b & 0x80) {
            o.length = i;
            return o.patterns >= 1 && o.patterns <= MAX_HSC_PATTERNS;
        }
        o.patterns = std::max(o.patterns, b + 1);
    }
    return false;
}

// The effects the tracker writes: 0 to 4 and the commands 1x, 2x, 6x, Bx,
// Cx, Dx and Fx (the low nibble is the value).
bool plausible_effect(int e) {
    if (e <= 4) return true;
    switch (e >> 4) {
    case 0x1:
    case 0x2:
    case 0x6:
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xF: return true;
    default: return false;
    }
}

// Shared by test and load: the order list, then every cell of the named
// patterns that the file holds (a pattern past the end of the data plays
// empty): an instrument change (note bit 7) names one of the 128 slots,
// other cells carry a plausible effect.
bool is_hsc(byte_view v, hsc_orders &o) {
    if (v.needs(PATTERN_OFFSET) || !read_orders(v, o)) return false;
    long end = std::min<long>(v.size, PATTERN_OFFSET + long{o.patterns} * PATTERN_BYTES);
    for (long at = PATTERN_OFFSET; at + 1 < end; at += CELL_BYTES) {
        int note = v.at(at), effect = v.at(at + 1);
        if (note & 0x80 ? effect >= HSC_INSTRUMENTS : !plausible_effect(effect)) return false;
    }
    return true;
}

int hsc_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, MAX_FILE);
    hsc_orders o;
    if (!is_hsc(b.view(), o)) return -1;
    if (title) title[0] = 0; // the format stores no title
    return 0;
}

// The leading slots that hold an instrument: feedback below 16 and both
// waveforms below 4.
int count_instruments(byte_view v) {
    int n = 0;
    while (n < HSC_INSTRUMENTS) {
        const long at = long{n} * INSTRUMENT_SIZE;
        if (v.at(at + 8) >= 16 || v.at(at + 9) >= 4 || v.at(at + 10) >= 4) break;
        n++;
    }
    return n;
}

int read_instruments(loaded_module &m, byte_view v) {
    module_record &mod = m.mod;
    mod.num_instruments = mod.num_samples = count_instruments(v);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        uint8_t regs[INSTRUMENT_SIZE];
        v.copy(long{i} * INSTRUMENT_SIZE, regs, INSTRUMENT_SIZE);
        if (add_fm_instrument(m, i, regs, LOAD_SYNTH_SWAP) < 0) return -1;
        mod.instruments[i].subs[0].finetune = static_cast<int8_t>(regs[11]) / 4;
        mod.instruments[i].fadeout = (regs[7] & 0x0F) * 32;
    }
    return 0;
}

// Every channel starts each pattern with instrument channel + 1; a cell with
// note bit 7 changes it and plays nothing. Effect 1 ends the pattern; the
// other effects are not played.
void read_pattern(module_record &mod, int pat, byte_view cells) {
    int instrument[FM_CHANNELS];
    for (int c = 0; c < FM_CHANNELS; c++) instrument[c] = c + 1;
    for (int row = 0; row < HSC_ROWS; row++)
        for (int c = 0; c < FM_CHANNELS; c++) {
            const long at = long{row} * ROW_BYTES + c * CELL_BYTES;
            int note = cells.at(at), effect = cells.at(at + 1);
            note_event *e = cell(mod, pat, row, c);
            if (!e) continue;
            if (note & 0x80) {
                instrument[c] = effect + 1;
                continue;
            }
            if (note == NOTE_OFF_BYTE) {
                e->note = NOTE_KEY_OFF;
            } else if (note != 0 && note + 25 <= MAX_KEYS) {
                e->note = static_cast<uint8_t>(note + 25);
                e->instrument = static_cast<uint8_t>(instrument[c]);
            }
            if (effect == BREAK_EFFECT) e->fx_type = EFFECT_PATTERN_BREAK;
        }
}

int hsc_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, MAX_FILE);
    byte_view v = b.view();
    hsc_orders o;
    if (!is_hsc(v, o)) return -1;
    module_record &mod = m.mod;
    set_module_type(mod, "HSC-Tracker");
    set_fm_channels(m);
    m.quirks |= QF_LINEAR_PERIODS;
    mod.initial_speed = 6;
    mod.initial_bpm = 135;
    if (read_instruments(m, v) < 0) return -1;
    for (int i = 0; i < o.length; i++) mod.orders[i] = v.at(ORDER_OFFSET + i);
    mod.length = o.length;
    mod.num_patterns = o.patterns;
    if (alloc_pattern_grid(mod, HSC_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        read_pattern(mod, p, v.from(PATTERN_OFFSET + long{p} * PATTERN_BYTES));
    return 0;
}

} // namespace

extern const loader_entry hsc_loader = {"HSC-Tracker", hsc_test, hsc_load};
