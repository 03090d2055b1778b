// SPDX-License-Identifier: MIT
// MultiTracker (MTM). Patterns do not hold their cells: each names one stored
// 64-row track per channel, and tracks are shared between patterns. Track
// number 0 is the empty track. Samples are unsigned, 8- or 16-bit for the
// whole file.
#include <cstdint>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 66;
constexpr int STORED_CHANNELS = 32; // pans and track numbers per pattern
constexpr int ROWS = 64;
constexpr int TRACK_BYTES = ROWS * 3;
constexpr int SAMPLE_ENTRY = 37;
constexpr int ORDER_BYTES = 128;
constexpr int MAX_SAMPLES_MTM = 63;
// Checked before the length is cast to int: 1 << 28 is 268,435,456, which fits, while a raw 32-bit
// length could turn negative.
constexpr uint32_t MAX_SAMPLE_LENGTH = 1u << 28;

struct header_mtm {
    int version;
    int tracks, patterns, length, comment_length, samples, attributes, rows, channels;
    uint8_t pans[STORED_CHANNELS];
};

// Only 32 pans and 32 track numbers per pattern are stored, so a channel
// count above 32 cannot be built whatever the header says.
bool read_header(byte_view v, header_mtm &hdr) {
    if (!v.tag(0, "MTM") || v.at(3) != 0x10 || v.needs(HEADER_SIZE)) return false;
    hdr.version = v.at(3);
    hdr.tracks = static_cast<int>(v.le16(24));
    // The byte holds the last pattern's index, so 0 means one pattern and 255 means 256. The order
    // count below works the same way.
    hdr.patterns = v.at(26) + 1;
    hdr.length = v.at(27) + 1;
    // A stored byte of 200 gives 201 orders, but the table has 128 entries and load_mtm's buffer
    // is no larger.
    if (hdr.length > ORDER_BYTES) hdr.length = ORDER_BYTES;
    hdr.comment_length = static_cast<int>(v.le16(28));
    hdr.samples = v.at(30);
    hdr.attributes = v.at(31);
    hdr.rows = v.at(32);
    hdr.channels = v.at(33);
    v.copy(34, hdr.pans, STORED_CHANNELS);
    return hdr.rows == ROWS && hdr.channels >= 1 && hdr.channels <= STORED_CHANNELS &&
           hdr.samples <= MAX_SAMPLES_MTM;
}

// Accepts a file by the same read_header check that load_mtm repeats, so neither depends on the
// other having run.
int test_mtm(data_handle *h, char *title, int start) {
    header_mtm hdr;
    if (!read_header(read_view(h, start, HEADER_SIZE).view(), hdr)) return -1;
    if (handle_seek(h, start + 4, SEEK_SET) < 0) return -1;
    read_title(h, title, 20);
    return 0;
}

int read_sample_entries(module_record &mod, cursor &c, bool wide) {
    for (int i = 0; i < mod.num_samples; i++) {
        char name[23];
        c.text(name, 22);
        // The reads must stay in this order. Name, three 32-bit values and three single bytes make
        // 22 + 12 + 3 = 37 bytes, which is SAMPLE_ENTRY.
        uint32_t length = c.le32(), loop_start = c.le32(), loop_end = c.le32();
        int finetune = c.u8(), volume = c.u8();
        c.u8(); // attribute: the width is the file's
        if (!c.ok() || length > MAX_SAMPLE_LENGTH) return -1;
        sample &s = mod.samples[i];
        s.length = static_cast<int>(length);
        s.loop_start = static_cast<int>(loop_start);
        s.loop_end = static_cast<int>(loop_end);
        s.flags = loop_end ? SAMPLE_LOOP : 0;
        // The entry counts bytes, the sample counts frames: 1001 bytes become 500 frames, the odd
        // byte being dropped.
        if (wide) {
            s.length /= 2;
            s.loop_start /= 2;
            s.loop_end /= 2;
            s.flags |= SAMPLE_16BIT;
        }
        set_instrument_name(mod, i, name, 22);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sub->volume = volume;
        sub->finetune = finetune;
        // An empty sample keeps its slot and name, so later instrument numbers don't shift, but it
        // has no sub-instrument to play.
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    }
    return 0;
}

// Three bytes hold 6 bits of note, 6 of instrument, 4 of effect and 8 of parameter. For 61 2C 40
// (hex) the note is 24 + 37 = 61, the instrument 1 * 16 + 2 = 18, the effect 0xC and the parameter
// 0x40. A note field of 0 leaves e.note untouched.
void decode_cell(note_event &e, const uint8_t *b) {
    if (b[0] >> 2) e.note = static_cast<uint8_t>((b[0] >> 2) + 37);
    e.instrument = static_cast<uint8_t>((b[0] & 3) * 16 + (b[1] >> 4));
    e.fx_type = b[1] & 0x0F;
    e.fx_param = b[2];
    if (e.fx_type == EFFECT_EXTENDED && (b[2] >> 4) == 8) {
        e.fx_type = EFFECT_SET_PAN;
        // The cast drops the high nibble: 0x8A * 16 is 0x8A0, stored as pan 0xA0.
        e.fx_param = static_cast<uint8_t>(b[2] * 16);
    }
}

// Track 0 is the empty track; stored track t becomes track t.
int read_tracks(module_record &mod, cursor &c, int stored) {
    if (alloc_track(mod, 0, ROWS) < 0) return -1;
    uint8_t data[TRACK_BYTES];
    // The bound is inclusive because load_mtm sets num_tracks to one more than the stored count.
    for (int t = 1; t <= stored; t++) {
        c.read(data, TRACK_BYTES);
        if (!c.ok() || alloc_track(mod, t, ROWS) < 0) return -1;
        for (int r = 0; r < ROWS; r++) decode_cell(mod.tracks[t]->events[r], data + r * 3);
    }
    return 0;
}

// A track number past the stored tracks plays the empty track.
int read_patterns(module_record &mod, cursor &c) {
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern(mod, p) < 0) return -1;
        pattern *pat = mod.patterns[p];
        pat->rows = ROWS;
        // All 32 numbers are read even for a 4-channel song, where 28 are discarded; stopping
        // early would misalign the next pattern.
        for (int ch = 0; ch < STORED_CHANNELS; ch++) {
            int t = static_cast<int>(c.le16());
            if (ch < mod.num_channels) pat->track_index[ch] = t < mod.num_tracks ? t : 0;
        }
    }
    return c.ok() ? 0 : -1;
}

int load_mtm(loaded_module &m, data_handle *h, int start) {
    header_mtm hdr;
    view_buffer b = read_view(h, start, HEADER_SIZE);
    if (!read_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(b.view().data + 4), 20);
    set_module_type(mod, "MultiTracker %d.%02d MTM", hdr.version >> 4, hdr.version & 0x0F);
    mod.num_channels = hdr.channels;
    mod.num_patterns = hdr.patterns;
    mod.num_tracks = hdr.tracks + 1;
    mod.num_instruments = mod.num_samples = hdr.samples;
    for (int ch = 0; ch < hdr.channels; ch++) {
        // Pan 8 becomes 128 and 15 becomes 240; from 16 up the product passes 255 and is capped.
        int pan = hdr.pans[ch] * 16;
        mod.channels[ch].pan = pan < 255 ? pan : 255;
    }

    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE);
    // Checked before allocating, so a short file can't trigger allocations for entries it doesn't
    // hold.
    if (c.left() < int64_t{SAMPLE_ENTRY} * hdr.samples) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_sample_entries(mod, c, hdr.attributes & 1) < 0) return -1;
    uint8_t orders[ORDER_BYTES];
    c.read(orders, ORDER_BYTES);
    if (!c.ok()) return -1;
    set_orders(mod, orders, hdr.length, NO_MARKER, NO_MARKER);

    // Each track takes 192 bytes and each pattern 64 bytes of track numbers. The sum is done in 64
    // bits and tested before the arrays are allocated.
    if (c.left() < int64_t{TRACK_BYTES} * hdr.tracks + int64_t{2 * STORED_CHANNELS} * hdr.patterns)
        return -1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    if (read_tracks(mod, c, hdr.tracks) < 0) return -1;
    if (read_patterns(mod, c) < 0) return -1;
    // Sample data follows the comment. A comment length beyond the end of the file is cut to what
    // is left.
    c.skip(hdr.comment_length < c.left() ? hdr.comment_length : c.left());
    return load_samples_in_order(m, c, LOAD_UNSIGNED);
}

} // namespace

extern const loader_entry mtm_loader = {"Multitracker", test_mtm, load_mtm};
