// SPDX-License-Identifier: MIT
// Images Music System (Amiga): a Protracker-like header of 31 instruments
// and 128 orders without a tag (recognised by the consistency of its fields
// and the byte 0x3C at 1083), then four-channel patterns of 3-byte cells and
// the signed 8-bit samples.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

// Recognises and loads a four-channel Amiga module whose header carries no signature. ims_test and
// ims_load both put the 1084 header bytes through validate, so a song is loaded under the same
// conditions as it is detected. Loading then moves forward through one cursor: header, patterns,
// sample data. The order list has to be set before the patterns are counted, and that count
// decides where the sample data begins.
constexpr int IMS_HEADER = 1084; // up to the first pattern
constexpr int IMS_INSTRUMENTS = 31;
constexpr int IMS_RECORD = 30;
constexpr int IMS_TITLE = 20;
constexpr int IMS_ROWS = 64;
constexpr int IMS_CHANNELS = 4;
constexpr int IMS_PATTERN_BYTES = IMS_ROWS * IMS_CHANNELS * 3;

// Accepts 0, 8 and 32 to 127. validate applies it to the instrument names, not to the song title.
bool name_bytes_ok(byte_view v, long at) {
    for (long i = 0; i < IMS_TITLE; i++) {
        const uint8_t c = v.at(at + i);
        if (c > 127 || (c >= 1 && c <= 7) || (c >= 9 && c <= 31)) return false;
    }
    return true;
}

// Lengths and loop starts are in 16-bit words, while total adds up bytes. An empty sample skips
// the loop length check, and a header whose samples total under 8 bytes is refused.
bool validate(byte_view v) {
    if (v.needs(IMS_HEADER)) return false;
    long total = 0;
    for (int i = 0; i < IMS_INSTRUMENTS; i++) {
        const long r = IMS_TITLE + i * IMS_RECORD;
        const uint32_t length = v.be16(r + 22), loop_start = v.be16(r + 26);
        const uint32_t loop_length = v.be16(r + 28);
        if (!name_bytes_ok(v, r) || v.at(r + 25) > 64) return false;
        if (length > 0x8000 || length < loop_start) return false;
        if (length && length * 2 < loop_length) return false;
        total += length * 2;
    }
    if (total <= 7 || v.at(951) >= 2 || v.at(1083) != 0x3C) return false;
    const int count = v.at(950);
    if (count < 1 || count > 127) return false;
    for (int i = 0; i < count; i++)
        if (v.at(952 + i) >= 127) return false;
    return true;
}

int ims_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, IMS_HEADER);
    if (!validate(b.view())) return -1;
    if (title) {
        char raw[IMS_TITLE];
        b.view().copy(0, raw, IMS_TITLE);
        copy_clean_name(title, raw, IMS_TITLE);
    }
    return 0;
}

// Unpacks three bytes: six bits of note, five of instrument, four of effect and eight of
// parameter. Bit 6 of the first byte is the instrument's bit 4, so 0x41 0x2C gives note 1 + 33 =
// 34, instrument 16 + 2 = 18 and effect 12. Note values 0 and 63 leave the note unset.
note_event cell_of(const uint8_t *b) {
    note_event e{};
    const int n = b[0] & 63;
    if (n != 0 && n != 63) e.note = static_cast<uint8_t>(n + 33);
    e.instrument = static_cast<uint8_t>(((b[0] & 0x40) >> 2) | (b[1] >> 4));
    e.fx_type = b[1] & 15;
    e.fx_param = b[2];
    // The break test below looks at the cleaned effect. A stored row of 16 becomes 0x16, which
    // reads as 16 in decimal digits.
    clean_protracker_effect(e);
    // The break row is stored in binary; the player reads it as decimal digits.
    if (e.fx_type == EFFECT_PATTERN_BREAK)
        e.fx_param = static_cast<uint8_t>((e.fx_param / 10) * 16 + e.fx_param % 10);
    return e;
}

void read_instrument(module_record &mod, byte_view v, int i) {
    const long r = IMS_TITLE + i * IMS_RECORD;
    set_instrument_name(mod, i, reinterpret_cast<const char *>(v.data + r), IMS_TITLE);
    sample &s = mod.samples[i];
    s.length = static_cast<int>(v.be16(r + 22)) * 2;
    s.loop_start = static_cast<int>(v.be16(r + 26)) * 2;
    const int loop_words = static_cast<int>(v.be16(r + 28));
    s.loop_end = s.loop_start + loop_words * 2;
    // A loop length of 0 or 1 word means the sample does not loop.
    if (loop_words >= 2) s.flags |= SAMPLE_LOOP;
}

int ims_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[IMS_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, IMS_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(raw), IMS_TITLE);
    set_module_type(mod, "Images Music System");
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    m.c4_rate = 8287;
    mod.num_channels = IMS_CHANNELS;
    mod.num_instruments = mod.num_samples = IMS_INSTRUMENTS;
    set_orders(mod, raw + 952, head.at(950), NO_MARKER, NO_MARKER);
    // Derived from the orders, so it must follow set_orders.
    mod.num_patterns = patterns_named(mod, 256);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < IMS_INSTRUMENTS; i++) {
        read_instrument(mod, head, i);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        // validate has already limited this byte to 64.
        sub->volume = head.at(IMS_TITLE + i * IMS_RECORD + 25);
    }
    if (alloc_pattern_grid(mod, IMS_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        uint8_t b[IMS_PATTERN_BYTES];
        c.read(b, sizeof b);
        if (!c.ok()) return -1;
        for (int r = 0; r < IMS_ROWS; r++)
            for (int ch = 0; ch < IMS_CHANNELS; ch++)
                *cell(mod, p, r, ch) = cell_of(b + (r * IMS_CHANNELS + ch) * 3);
    }
    // The sample data follows the last pattern, so this loop must run after all patterns are read.
    for (int i = 0; i < IMS_INSTRUMENTS; i++)
        if (load_sample_in(m, c, 0, mod.samples[i]) < 0) return -1;
    return 0;
}

} // namespace

extern const loader_entry ims_loader = {"Images Music System", ims_test, ims_load};
