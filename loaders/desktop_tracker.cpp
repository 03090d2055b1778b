// SPDX-License-Identifier: MIT
// Desktop Tracker (Acorn Archimedes, "DskT"): a little-endian header with
// tables of pattern offsets and row counts, patterns of 32-bit cells that
// carry up to two commands (a second word holds both parameters), and
// samples in the sound chip's logarithmic bytes.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"

namespace {

// The last header field read is the 32-bit word at 164, so the header ends at 168 and the order
// list starts right behind it.
constexpr int DSKT_HEADER = 168;
constexpr int DSKT_TITLE = 64;
// Titles fill 64 bytes; the name buffers hold 63 characters and the end.
constexpr int DSKT_TITLE_KEPT = 63;
constexpr int DSKT_RECORD = 64;
constexpr uint32_t DSKT_MAX_CHANNELS = 64;
// Sizes the order, offset and row arrays in dskt_load. It has to stay a multiple of 4, because
// those lists are read at their padded size: 253 entries read 256 bytes, which still just fits.
constexpr uint32_t DSKT_MAX_LIST = 256; // orders and patterns
constexpr uint32_t DSKT_MAX_INSTRUMENTS = 255;

bool validate(byte_view v) {
    return v.tag(0, "DskT");
}

int dskt_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 4 + DSKT_TITLE);
    if (!validate(b.view())) return -1;
    if (title) {
        char raw[DSKT_TITLE];
        b.view().copy(4, raw, DSKT_TITLE);
        copy_clean_name(title, raw, DSKT_TITLE_KEPT);
    }
    return 0;
}

// Rounds up to a multiple of 4: 5 gives 8, while 8 stays 8.
int round4(int n) {
    return (n + 3) & ~3;
}

// Reads one 64-byte record at the cursor and hands back the position of its data in offset;
// dskt_load fetches the data itself later.
int read_sample_record(module_record &mod, cursor &c, int i, uint32_t &offset) {
    uint8_t r[DSKT_RECORD];
    c.read(r, sizeof r);
    if (!c.ok()) return -1;
    const byte_view v{r, DSKT_RECORD};
    sample &s = mod.samples[i];
    const uint32_t loop_start = v.le32(16), loop_length = v.le32(20), length = v.le32(24);
    // Lengths past 16 MiB cannot be in a file this loader reads; the sample
    // loader cuts what is left to the data really there.
    constexpr uint32_t LIMIT = 1u << 24;
    // The limit is applied while the values are unsigned, so one of 2^31 or more cannot turn
    // negative in the cast. The loop end is then at most 2^25.
    s.length = static_cast<int>(length < LIMIT ? length : LIMIT);
    s.loop_start = static_cast<int>(loop_start < LIMIT ? loop_start : LIMIT);
    s.loop_end = s.loop_start + static_cast<int>(loop_length < LIMIT ? loop_length : LIMIT);
    if (loop_length >= 1) s.flags |= SAMPLE_LOOP;
    set_instrument_name(mod, i, reinterpret_cast<const char *>(r + 28), 31);
    offset = v.le32(60);
    // An empty sample keeps its name but gets no sub-instrument here; offset is already set by
    // then.
    if (s.length == 0) return 0;
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    // Halves the stored byte, so 255 becomes 127.
    sub->volume = r[1] >> 1;
    return 0;
}

// One pattern row by row; a cell with a second command is followed by the
// word holding both parameters.
int read_pattern(module_record &mod, cursor &c, int p) {
    // The pattern must already be allocated, since its row count comes from there.
    const int rows = mod.patterns[p]->rows;
    for (int r = 0; r < rows; r++)
        for (int ch = 0; ch < mod.num_channels; ch++) {
            const uint32_t x = c.le32();
            note_event &e = *cell(mod, p, r, ch);
            // From the low end, the word holds 6 bits of instrument, 6 of note, 5 of first command
            // and 5 of second.
            e.instrument = static_cast<uint8_t>(x & 63);
            const int n = (x >> 6) & 63;
            if (n) e.note = n + 48 <= MAX_KEYS ? static_cast<uint8_t>(n + 48) : 0;
            e.fx_type = static_cast<uint8_t>((x >> 12) & 31);
            e.fx2_type = static_cast<uint8_t>((x >> 17) & 31);
            // Cells take 4 or 8 bytes, so this word must be consumed exactly when the second
            // command is nonzero, or every later cell is read out of step. A word of 0x1234 gives
            // the first command 0x34 and the second 0x12.
            if (e.fx2_type) {
                const uint32_t w = c.le32();
                e.fx_param = static_cast<uint8_t>(w & 0xFF);
                e.fx2_param = static_cast<uint8_t>((w >> 8) & 0xFF);
            }
            if (!c.ok()) return -1;
        }
    return 0;
}

int dskt_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    // Pattern and sample offsets count from the start of the module, which need not be the start
    // of the file.
    const int64_t origin = c.pos;
    uint8_t raw[DSKT_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, DSKT_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    const uint32_t channels = head.le32(136), length = head.le32(140);
    const uint32_t patterns = head.le32(160), instruments = head.le32(164);
    if (channels == 0 || channels > DSKT_MAX_CHANNELS || length > DSKT_MAX_LIST ||
        patterns > DSKT_MAX_LIST || instruments > DSKT_MAX_INSTRUMENTS)
        return -1;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(raw + 4), DSKT_TITLE_KEPT);
    set_module_type(mod, "Desktop Tracker");
    m.c4_rate = 8287;
    mod.num_channels = static_cast<int>(channels);
    mod.num_patterns = static_cast<int>(patterns);
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    mod.num_instruments = mod.num_samples = static_cast<int>(instruments);
    const uint32_t speed = head.le32(152), restart = head.le32(156);
    if (speed >= 1 && speed <= 255) mod.initial_speed = static_cast<int>(speed);
    // A restart outside the order list falls back to the first position; with an empty list that
    // is always the case.
    mod.restart = restart < length ? static_cast<int>(restart) : 0;

    uint8_t orders[DSKT_MAX_LIST];
    // The list is padded to 4 bytes, and reading the padding too leaves the cursor on the pattern
    // offsets.
    c.read(orders, static_cast<size_t>(round4(static_cast<int>(length))));
    set_orders(mod, orders, static_cast<int>(length), NO_MARKER, NO_MARKER);
    uint32_t offsets[DSKT_MAX_LIST];
    for (uint32_t p = 0; p < patterns; p++) offsets[p] = c.le32();
    uint8_t rows[DSKT_MAX_LIST];
    c.read(rows, static_cast<size_t>(round4(static_cast<int>(patterns))));
    if (!c.ok() || alloc_instruments_and_samples(mod) < 0) return -1;
    uint32_t sample_offsets[DSKT_MAX_INSTRUMENTS];
    for (int i = 0; i < mod.num_samples; i++)
        if (read_sample_record(mod, c, i, sample_offsets[i]) < 0) return -1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        // A pattern of zero rows fails the load.
        if (rows[p] == 0 || alloc_pattern_with_tracks(mod, p, rows[p]) < 0) return -1;
        // Seeking on a copy lets patterns lie anywhere without moving the shared cursor.
        cursor pc = c;
        if (!pc.seek(origin + offsets[p]) || read_pattern(mod, pc, p) < 0) return -1;
    }
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        cursor data = c;
        // Unlike a pattern, a sample whose offset cannot be reached does not fail the load: it
        // becomes empty and the rest still load.
        if (s.length == 0 || !data.seek(origin + sample_offsets[i])) {
            s.length = 0;
            continue;
        }
        if (load_sample_in(m, data, LOAD_VIDC, s) < 0) return -1;
    }
    return 0;
}

} // namespace

extern const loader_entry desktop_tracker_loader = {"Desktop Tracker", dskt_test, dskt_load};
