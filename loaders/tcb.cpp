// SPDX-License-Identifier: MIT
// TCB Tracker (Atari ST and Amiga): four channels, 16 instruments whose
// 8-bit unsigned samples follow the patterns through an offset table, and
// two-byte cells holding an octave/semitone note, an instrument and one
// effect nibble of which only the pattern break is understood.
#include <cstdint>
#include <cstdio>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

constexpr int TCB_HEADER = 306; // up to the first pattern
constexpr int TCB_INSTRUMENTS = 16;
constexpr int TCB_ROWS = 64;
constexpr int TCB_CHANNELS = 4;
constexpr int TCB_PATTERN_BYTES = TCB_ROWS * TCB_CHANNELS * 2;
constexpr int TCB_MAX_PATTERNS = 256;

bool validate(byte_view v) {
    return v.tag(0, "AN COOL.") || v.tag(0, "AN COOL!");
}

int tcb_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 8);
    if (!validate(b.view())) return -1;
    if (title) title[0] = 0; // the format stores no title
    return 0;
}

// Octave in the high nibble, semitone in the low one; notes past the key
// range (the nibbles reach 231) are dropped rather than wrapped.
note_event cell_of(uint8_t n, uint8_t d) {
    note_event e{};
    if (n) {
        int note = (n >> 4) * 12 + (n & 15) + 36;
        e.note = note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
    }
    if (d >> 4) e.instrument = static_cast<uint8_t>((d >> 4) + 1);
    const int fx = d & 15;
    if (fx == 13) {
        e.fx_type = EFFECT_PATTERN_BREAK;
    } else if (fx) {
        // Other effects are not played; say so on the error stream, which
        // stays apart from PCM written to standard output.
        std::fprintf(stderr, "---> %02x\n", fx);
    }
    return e;
}

int read_patterns(module_record &mod, cursor &c) {
    if (alloc_pattern_grid(mod, TCB_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        uint8_t raw[TCB_PATTERN_BYTES];
        c.read(raw, sizeof raw);
        if (!c.ok()) return -1;
        for (int r = 0; r < TCB_ROWS; r++)
            for (int ch = 0; ch < TCB_CHANNELS; ch++) {
                const uint8_t *b = raw + (r * TCB_CHANNELS + ch) * 2;
                *cell(mod, p, r, ch) = cell_of(b[0], b[1]);
            }
    }
    return 0;
}

// The sample tables after the patterns, then each sample from the base plus
// its offset; a sample past the end of the data is cut to what is there.
int read_samples(loaded_module &m, cursor &c) {
    module_record &mod = m.mod;
    const int64_t base = c.pos;
    c.skip(4);
    int volumes[TCB_INSTRUMENTS];
    for (int &v : volumes) {
        v = c.u8();
        c.skip(3);
    }
    uint32_t offsets[TCB_INSTRUMENTS], lengths[TCB_INSTRUMENTS];
    for (int i = 0; i < TCB_INSTRUMENTS; i++) {
        offsets[i] = c.be32();
        lengths[i] = c.be32();
    }
    if (!c.ok()) return -1;
    for (int i = 0; i < TCB_INSTRUMENTS; i++) {
        if (lengths[i] == 0) continue;
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sub->volume = volumes[i] >> 1;
        cursor data = c;
        if (!data.seek(base + offsets[i])) continue; // nothing stored there
        sample &s = mod.samples[i];
        s.length = static_cast<int>(lengths[i] < data.left() ? lengths[i] : data.left());
        if (load_sample_in(m, data, LOAD_UNSIGNED, s) < 0) return -1;
    }
    return 0;
}

int tcb_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[TCB_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, TCB_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    const int patterns = static_cast<int>(head.be16(10));
    if (patterns > TCB_MAX_PATTERNS) return -1;
    set_module_type(mod, "TCB Tracker");
    mod.num_channels = TCB_CHANNELS;
    mod.num_patterns = patterns;
    mod.num_instruments = mod.num_samples = TCB_INSTRUMENTS;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    m.c4_rate = 8287;
    const int length = head.at(142);
    set_orders(mod, raw + 14, length < 128 ? length : 128, NO_MARKER, NO_MARKER);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < TCB_INSTRUMENTS; i++)
        set_instrument_name(mod, i, reinterpret_cast<const char *>(raw + 146 + 8 * i), 8);
    if (read_patterns(mod, c) < 0) return -1;
    return read_samples(m, c);
}

} // namespace

extern const loader_entry tcb_loader = {"TCB Tracker", tcb_test, tcb_load};
