// SPDX-License-Identifier: MIT
// Graoumf Tracker (GTK) versions 1 to 4, from the Atari Falcon: a fixed
// header, sample headers (48 bytes in version 1, 64 later), an order list of
// 256 words, patterns of one row count for the whole song with 4-byte cells
// (5 bytes, with a volume, from version 4), then signed sample data. The
// effect numbers are the tracker's own and are translated.
#include <algorithm>
#include <cstdint>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

// The last header field is the 16-bit word at offset 204, so the header ends at byte 206.
constexpr int HEADER_SIZE = 206;
constexpr int V1_SAMPLE_SIZE = 48, SAMPLE_SIZE = 64;
constexpr int GTK_ORDERS = 256;
// A pattern cell names its instrument in one byte, which cannot go above 255.
constexpr int MAX_GTK_SAMPLES = 255;

struct gtk_header {
    int version;
    char title[33];
    int samples, rows, channels, length, restart;
};

// Shared by test and load. Counts that the model cannot hold (or an order
// length beyond the 256 stored entries) are refused here, before anything
// is allocated.
bool read_header(byte_view v, gtk_header &hdr, bool counts) {
    // The size check comes first because the reads below use fixed offsets into the view.
    if (v.needs(HEADER_SIZE) || !v.tag(0, "GTK") || v.at(3) > 4) return false;
    hdr.version = v.at(3);
    hdr.title[32] = 0;
    v.copy(4, hdr.title, 32);
    hdr.samples = static_cast<int>(v.be16(196));
    hdr.rows = static_cast<int>(v.be16(198));
    hdr.channels = static_cast<int>(v.be16(200));
    hdr.length = static_cast<int>(v.be16(202));
    hdr.restart = static_cast<int>(v.be16(204));
    // The test stops here, so a file whose counts are out of range is still recognised but then
    // fails to load.
    if (!counts) return true;
    // The lower bound on the length also keeps the search for the highest pattern number from
    // running over an empty range.
    return hdr.samples <= MAX_GTK_SAMPLES && hdr.rows >= 1 && hdr.rows <= MAX_ROWS &&
           hdr.channels >= 1 && hdr.channels <= MAX_CHANNELS && hdr.length >= 1 &&
           hdr.length <= GTK_ORDERS;
}

int gtk_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    gtk_header hdr;
    if (!read_header(b.view(), hdr, false)) return -1;
    if (title) copy_clean_name(title, hdr.title, 32);
    return 0;
}

// The loop is stored as a length: 1 or 2 is no loop.
void set_loop(sample &s, uint32_t loop_start, uint32_t loop_length) {
    // Masking off the top bit keeps the values from turning negative as int. A start of 100 and a
    // length of 50 give a loop end of 149. With both zero the subtraction wraps and the end
    // becomes 0x7FFFFFFF, but SAMPLE_LOOP stays clear.
    s.loop_start = static_cast<int>(loop_start & 0x7FFFFFFF);
    s.loop_end = static_cast<int>((loop_start + loop_length - 1) & 0x7FFFFFFF);
    if (loop_length >= 3) s.flags |= SAMPLE_LOOP;
}

// Both branches must consume exactly what remains of their header after the 28 name bytes: 20
// bytes in version 1, 36 in later ones. Instrument i always plays sample i.
int read_sample_header(module_record &mod, cursor &c, int version, int i) {
    char name[29];
    c.text(name, 28);
    sample &s = mod.samples[i];
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    if (version == 1) {
        c.skip(4);
        s.length = static_cast<int>(c.be32() & 0x7FFFFFFF);
        uint32_t loop_start = c.be32(), loop_length = c.be32();
        c.skip(4);
        set_loop(s, loop_start, loop_length);
        sub->volume = 255;
    } else {
        c.skip(16);
        int frame_bytes = static_cast<int>(c.be16());
        int rate = static_cast<int>(c.be16());
        s.length = static_cast<int>(c.be32() & 0x7FFFFFFF);
        uint32_t loop_start = c.be32(), loop_length = c.be32();
        sub->volume = static_cast<int>(c.be16());
        c.skip(1);
        int finetune = c.s8();
        // Only the transpose is taken from the rate; the finetune is the signed byte stored in the
        // header.
        note_and_finetune_of_rate(rate, &sub->transpose, nullptr);
        sub->finetune = finetune;
        set_loop(s, loop_start, loop_length);
        // Length and loop points are in bytes up to here, so this has to follow set_loop. A length
        // of 1000 with a loop from 100 to 149 becomes 500 frames with a loop from 50 to 74.
        if (frame_bytes > 1) {
            s.flags |= SAMPLE_16BIT;
            s.length /= 2;
            s.loop_start /= 2;
            s.loop_end /= 2;
        }
    }
    set_instrument_name(mod, i, name, 28);
    // An empty sample keeps its slot, so the instrument numbers in the cells still match.
    mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    return c.ok() ? 0 : -1;
}

// GTK effect numbers to effect codes.
void translate_effect(note_event &e) {
    const int t = e.fx_type, x = e.fx_param;
    int type = 0, param = x;
    if ((t <= 7) || t == 11 || t == 13 || t == 15) {
        type = t;
    } else if (t == 9 || t == 10) {
        type = EFFECT_EXTENDED;
        // Only the low nibble of the parameter survives: effect 9 with 0x23 becomes 0xD3.
        param = (t == 9 ? 0xD0 : 0xC0) + (x & 15); // note delay, note cut
    } else if (t >= 64 && t <= 79) {
        type = EFFECT_SET_PAN;
        // The low nibble of the effect number and the parameter form a 12-bit pan, cut to its top
        // 8 bits: effect 72 with 0x50 gives 0x85.
        param = ((t & 15) << 4) + (x >> 4);
    } else if (t >= 128 && t <= 143) {
        type = EFFECT_MULTI_RETRIGGER;
    } else {
        switch (t) {
        case 16: type = EFFECT_ARPEGGIO; break;
        case 17: type = EFFECT_FINE_PITCH_SLIDE_UP; break;
        case 18: type = EFFECT_FINE_PITCH_SLIDE_DOWN; break;
        case 19: type = EFFECT_MULTI_RETRIGGER; break;
        case 20:
        case 22: type = EFFECT_VOLUME_SLIDE_UP; break;
        case 21:
        case 23: type = EFFECT_VOLUME_SLIDE_DOWN; break;
        case 32: type = EFFECT_SET_VOLUME; break;
        case 33: type = EFFECT_SET_VOLUME, param = 255; break;
        // Larger slides are clamped, not masked: 20 becomes 15 and is stored as 0xF0, where a mask
        // would leave 4.
        case 164: type = EFFECT_FINE_VOLUME_SLIDE, param = std::min(x, 15) << 4; break;
        case 165: type = EFFECT_FINE_VOLUME_SLIDE, param = std::min(x, 15); break;
        case 168: type = EFFECT_SET_SPEED; break;
        // The parameter is cleared with the type, otherwise it would be left attached to effect 0.
        default: param = 0; break; // 8, 12, 14 and the unknown ones
        }
    }
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(param);
}

int read_patterns(module_record &mod, cursor &c, const gtk_header &hdr) {
    const int cell_bytes = hdr.version >= 4 ? 5 : 4;
    const int64_t pattern_bytes = int64_t{hdr.rows} * hdr.channels * cell_bytes;
    // Comparing in 64 bits before allocating refuses counts that the file cannot back. Version 4
    // with 64 rows and 4 channels needs 1280 bytes per pattern.
    if (mod.num_patterns * pattern_bytes > c.left()) return -1;
    if (alloc_pattern_grid(mod, hdr.rows) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        for (int row = 0; row < hdr.rows; row++)
            for (int ch = 0; ch < hdr.channels; ch++) {
                // Zeroed for each cell, so the volume reads as 0 when only four bytes are stored.
                uint8_t b[5] = {};
                c.read(b, cell_bytes);
                note_event *e = cell(mod, p, row, ch);
                if (!e) return -1;
                // Byte 0 means no note, and one that would pass MAX_KEYS is dropped while the rest
                // of the cell is kept.
                if (b[0] && b[0] + 13 <= MAX_KEYS) e->note = static_cast<uint8_t>(b[0] + 13);
                e->instrument = b[1];
                e->fx_type = b[2];
                e->fx_param = b[3];
                e->volume = b[4];
                translate_effect(*e);
            }
    return c.ok() ? 0 : -1;
}

int gtk_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    gtk_header hdr;
    if (!read_header(b.view(), hdr, true)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, hdr.title, 32);
    set_module_type(mod, "Graoumf Tracker GTK v%d", hdr.version);
    m.volume_base = 256;
    mod.num_instruments = mod.num_samples = hdr.samples;
    mod.num_channels = hdr.channels;
    mod.length = hdr.length;
    mod.restart = hdr.restart;

    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE);
    const int header_size = hdr.version == 1 ? V1_SAMPLE_SIZE : SAMPLE_SIZE;
    if (int64_t{hdr.samples} * header_size > c.left()) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < hdr.samples; i++) {
        cursor one = c.sub(header_size);
        if (read_sample_header(mod, one, hdr.version, i) < 0) return -1;
    }
    uint8_t orders[GTK_ORDERS];
    // All 256 words are read whatever the song length, because the patterns start after them. Only
    // the low byte is kept.
    for (uint8_t &o : orders) o = static_cast<uint8_t>(c.be16());
    if (!c.ok()) return -1;
    for (int i = 0; i < GTK_ORDERS; i++) mod.orders[i] = orders[i];
    // Only the played entries count: orders 0, 2, 1 mean three patterns. The sample data follows
    // directly, so a wrong count would also shift every sample.
    mod.num_patterns = 1 + *std::max_element(orders, orders + hdr.length);
    if (read_patterns(mod, c, hdr) < 0) return -1;

    // The samples lie back to back from where the patterns ended and share one handle, so they
    // must be loaded in order.
    data_handle *data = c.handle_here();
    if (!data) return -1;
    for (int i = 0; i < mod.num_samples; i++)
        if (mod.samples[i].length > 0 && load_sample(&m, data, 0, mod.samples[i], nullptr) < 0)
            return -1;
    return 0;
}

} // namespace

// A const object at namespace scope has internal linkage by default; extern makes it visible to
// other source files.
extern const loader_entry gtk_loader = {"Graoumf Tracker", gtk_test, gtk_load};
