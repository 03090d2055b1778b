// SPDX-License-Identifier: MIT
// Asylum Music Format 1.0 (the music of Crusader games, converted from
// MOD): eight channels, 64 instrument records ahead of the patterns, cells
// of note, instrument, effect and parameter with Protracker-numbered
// effects, and signed 8-bit samples after the patterns.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"

namespace {

// Loading runs straight through the file: a fixed-size header block, then the patterns, then the
// sample data back to back. validate is shared by the quick test, which reads only 32 bytes, and
// by the load, which reads the whole header. setup_instruments must run before the samples are
// read, because their lengths decide how far each one reaches in the stream.
constexpr int HEADER_SIZE = 2662;
constexpr int CHANNELS = 8;
constexpr int ROWS = 64;
constexpr int CELL = 4;
constexpr int PATTERN_BYTES = ROWS * CHANNELS * CELL;
constexpr int INSTRUMENT_AREA = 294;
constexpr int INSTRUMENT_SIZE = 37;
// The header block has room for exactly this many: 294 + 64 * 37 = 2662, which is HEADER_SIZE.
constexpr int MAX_ASYLUM_INSTRUMENTS = 64; // records stored before the patterns
constexpr uint32_t MAX_SAMPLE_BYTES = 0x7FFFFFFF;

bool validate(byte_view v) {
    if (!v.tag(0, "ASYLUM Music Format V1.0")) return false;
    // The tag is 24 characters long and the eight bytes after it must be zero.
    for (int i = 24; i < 32; i++)
        if (v.at(i) != 0) return false;
    return true;
}

int asylum_test(data_handle *h, char *title, int start) {
    if (!validate(read_view(h, start, 32).view())) return -1;
    if (title) title[0] = 0; // no title is stored
    return 0;
}

// Keeps the cast to int from going negative for sizes of 2 GB and more.
int clamp_size(uint32_t v) {
    return static_cast<int>(std::min(v, MAX_SAMPLE_BYTES));
}

int setup_instruments(module_record &mod, byte_view v) {
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        long at = INSTRUMENT_AREA + long{i} * INSTRUMENT_SIZE;
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        // The low nibble moves to the top of a signed byte: 7 becomes 112, 8 becomes -128 and 15
        // becomes -16.
        sub->finetune = static_cast<int8_t>(v.at(at + 22) << 4);
        sub->volume = v.at(at + 23);
        sub->transpose = static_cast<int8_t>(v.at(at + 24));
        sample &s = mod.samples[i];
        s.length = clamp_size(v.le32(at + 25));
        s.loop_start = clamp_size(v.le32(at + 29));
        // Added in 64 bits, since start and length can together exceed 32 bits; the sum is clamped
        // afterwards.
        int64_t end = int64_t{s.loop_start} + v.le32(at + 33);
        s.loop_end = static_cast<int>(std::min<int64_t>(end, MAX_SAMPLE_BYTES));
        s.flags = s.loop_end >= 3 ? SAMPLE_LOOP : 0;
        char name[22];
        v.copy(at, name, sizeof name);
        set_instrument_name(mod, i, name, sizeof name);
        // Samples of 0 or 1 byte leave the instrument without a playable sub-instrument, matching
        // the sizes asylum_load does not load.
        mod.instruments[i].num_subs = s.length > 1 ? 1 : 0;
    }
    return 0;
}

// Effects beyond Protracker's sixteen have no meaning here and are dropped.
void decode_cell(const uint8_t *b, note_event &e) {
    if (b[0]) {
        // A stored 1 becomes 14 and 108 becomes 121, the highest kept; anything above gives 0.
        int note = b[0] + 13;
        e.note = note <= 121 ? static_cast<uint8_t>(note) : 0;
    }
    e.instrument = b[1];
    if (b[2] <= 0x0F) {
        e.fx_type = b[2];
        e.fx_param = b[3];
    }
}

int asylum_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    byte_view v = head.view();
    if (!validate(v) || v.needs(HEADER_SIZE)) return -1;
    module_record &mod = m.mod;
    // More records than this would reach past the header block that was read.
    if (v.at(34) > MAX_ASYLUM_INSTRUMENTS) return -1;
    set_module_type(mod, "Asylum Music Format v1.0");
    mod.initial_speed = v.at(32);
    mod.initial_bpm = v.at(33);
    mod.num_instruments = mod.num_samples = v.at(34);
    mod.num_patterns = v.at(35);
    mod.num_channels = CHANNELS;
    // The length byte allows at most 255 orders, so the list ends by offset 293, just before the
    // instrument records.
    set_orders(mod, v.data + 38, v.at(36), NO_MARKER, NO_MARKER);
    if (setup_instruments(mod, v) < 0) return -1;

    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    // Patterns start after all 64 record slots, even when fewer instruments are used.
    cursor c = cursor::over(h, start + HEADER_SIZE);
    std::vector<uint8_t> raw(PATTERN_BYTES);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
        for (int row = 0; row < ROWS; row++)
            for (int ch = 0; ch < CHANNELS; ch++)
                if (note_event *e = cell(mod, p, row, ch))
                    decode_cell(raw.data() + (row * CHANNELS + ch) * CELL, *e);
    }
    // Samples have no stored offsets, so each is read from where the previous one left this
    // handle.
    data_handle *samples = c.handle_here();
    if (!samples) return -1;
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        if (s.length > 1) {
            if (load_sample(&m, samples, 0, s, nullptr) < 0) return -1;
        } else if (s.length > 0) {
            // Without this step every later sample would start one byte early.
            handle_seek(samples, s.length, SEEK_CUR); // a single stored byte
            s.length = s.loop_start = s.loop_end = s.flags = 0;
        }
    }
    return 0;
}

} // namespace

extern const loader_entry asylum_loader = {"Asylum Music Format v1.0", asylum_test, asylum_load};
