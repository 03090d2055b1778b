// SPDX-License-Identifier: MIT
// Aley Keptr (ALM): the module file holds only the song and four-channel
// patterns of note and instrument bytes; each of the 31 samples is a
// companion file of its own beside the module ("name.1" to "name.31"),
// unsigned 8-bit, optionally behind a 5-byte loop header.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"

namespace {

constexpr int ALM_HEADER = 138;
constexpr int ALM_ROWS = 64;
constexpr int ALM_CHANNELS = 4;
constexpr int ALM_SAMPLES = 31;
constexpr int ALM_LOOP_HEADER = 5;

bool validate(byte_view v) {
    return v.tag(0, "ALEYMOD") || v.tag(0, "ALEY MO");
}

// Only files: the samples are files beside the module.
int alm_test(data_handle *h, char *title, int start) {
    if (h->kind != HANDLE_FILE) return -1;
    view_buffer b = read_view(h, start, 7);
    if (!validate(b.view())) return -1;
    if (title) title[0] = 0;
    return 0;
}

note_event cell_of(uint8_t n, uint8_t instrument) {
    note_event e{};
    if (n == 37) { // '%'
        e.note = 97;
    } else if (n) {
        e.note = n + 48 <= MAX_KEYS ? static_cast<uint8_t>(n + 48) : 0;
    }
    e.instrument = instrument;
    return e;
}

// The companion name of sample n: the module's file name up to its first
// "." (of the name, never of a folder), then ".n+1".
std::string companion_name(const char *base_name, int n) {
    std::string name(base_name);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + "." + std::to_string(n + 1);
}

// Sample n from its file; a missing file leaves the instrument empty.
int load_companion(loaded_module &m, int n) {
    if (!m.dir_name || !m.base_name) return 0; // a stream or memory load
    FILE *f = open_companion_file(m.dir_name, companion_name(m.base_name, n).c_str());
    if (!f) return 0;
    data_handle *h = handle_open_stream(f);
    if (!h) {
        std::fclose(f);
        return 0;
    }
    module_record &mod = m.mod;
    cursor c = cursor::over(h, 0);
    sample &s = mod.samples[n];
    int result = add_sample_instrument(mod, n, n) ? 0 : -1;
    if (result == 0 && c.left() > 0) {
        cursor head = c;
        if (head.u8() == 0) {
            const int loop_start = static_cast<int>(head.le16());
            const int loop_end = static_cast<int>(head.le16());
            if (head.ok()) {
                s.loop_start = loop_start;
                s.loop_end = loop_end;
                if (loop_start < loop_end) s.flags |= SAMPLE_LOOP;
            }
            c.skip(ALM_LOOP_HEADER); // a file shorter than the header has no sample
        }
        const int64_t left = c.left();
        s.length = static_cast<int>(left < (1 << 24) ? left : (1 << 24));
        result = load_sample_in(m, c, LOAD_UNSIGNED, s);
    }
    handle_close(h);
    return result;
}

int alm_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[ALM_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, ALM_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    set_module_type(mod, "Aley's Module");
    m.c4_rate = 8363;
    if (head.tag(0, "ALEYMOD") && raw[7] >> 1) mod.initial_speed = raw[7] >> 1;
    set_orders(mod, raw + 10, raw[8] < 128 ? raw[8] : 128, NO_MARKER, NO_MARKER);
    mod.restart = raw[9];
    mod.num_channels = ALM_CHANNELS;
    mod.num_patterns = patterns_named(mod, 256);
    mod.num_instruments = mod.num_samples = ALM_SAMPLES;
    for (int ch = 0; ch < ALM_CHANNELS; ch++) {
        const int s = ch % 2;
        mod.channels[ch].pan = 128 + ((s * 255 - 128) * m.default_pan) / 100;
    }
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (alloc_pattern_grid(mod, ALM_ROWS) < 0) return -1;
    // Cells past the end of the data stay empty.
    for (int p = 0; p < mod.num_patterns && !c.at_end(); p++)
        for (int r = 0; r < ALM_ROWS; r++)
            for (int ch = 0; ch < ALM_CHANNELS; ch++) {
                uint8_t b[2];
                c.read(b, sizeof b);
                *cell(mod, p, r, ch) = cell_of(b[0], b[1]);
            }
    for (int n = 0; n < ALM_SAMPLES; n++)
        if (load_companion(m, n) < 0) return -1;
    return 0;
}

} // namespace

extern const loader_entry aley_loader = {"Aley Keptr (ALM)", alm_test, alm_load};
