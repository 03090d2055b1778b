// SPDX-License-Identifier: MIT
// The Player 5.0a and 6.0a: the header of The Player 6.1a, optionally after
// a "P50A"/"P60A" tag, with an older track coding. A cell is three bytes
// (note index × 2 with the instrument's bit 4, then the instrument's low
// bits with the effect, then the parameter); a first byte above 0x80 is the
// complement of such a byte and one packing byte follows the cell (below
// 0x80: that many empty rows follow; above: the cell repeats 0x100 − k more
// times); 0x80, then a count c and a 16-bit distance w, decodes c + 1 cells
// found w bytes before the byte after w. 5.0a orders are twice the pattern.
// The sample data may sit in a file of its own beside the song. The placing
// of a cell is shared with The Player 4.x (the_player.h).
#include <algorithm>
#include <cstring>
#include <memory>

#include "converters/converters.h"
#include "converters/the_player.h"

namespace {

struct player5_variant {
    const char *tag;
    bool even_orders; // orders stored as twice the pattern number
};

constexpr player5_variant player50a = {"P50A", true};
constexpr player5_variant player60a = {"P60A", false};

constexpr int ENTRY = 6;
constexpr int NO_LOOP = 0xFFFF;
constexpr int COPY = 0x80;
constexpr int HIGHEST_NOTE_BYTE = 73; // note 36 × 2 with the instrument's bit 4

// Where the parts of a packed song are; offsets from the file's start.
struct player5_layout {
    long header = 0;  // 4 past a tag, else 0
    int patterns = 0; // stored patterns
    int samples = 0;
    bool delta = false, packed = false;
    long entries = 0, track_table = 0, orders = 0;
    long data = 0; // sample data
};

// The header's layout, or false when it is not this variant's. The other
// variant's tag rejects.
bool read_layout(const byte_view &b, const player5_variant &v, player5_layout &l) {
    if (b.tag(0, v.tag))
        l.header = 4;
    else if (b.tag(0, "P50A") || b.tag(0, "P60A") || b.tag(0, "P61A"))
        return false;
    const byte_view h = b.from(l.header);
    int flags = h.at(3);
    l.patterns = h.at(2);
    l.samples = flags & 0x3F;
    l.packed = flags & 0x40;
    l.delta = flags & 0x80;
    if (l.patterns == 0 || l.patterns > 127 || flags & 0x20 || l.samples == 0) return false;
    // Packed samples put their unpacked size first.
    l.entries = l.header + 4 + (l.packed ? 4 : 0);
    l.track_table = l.entries + ENTRY * l.samples;
    l.orders = l.track_table + 8L * l.patterns;
    l.data = l.header + static_cast<long>(h.be16(0));
    return true;
}

bool entries_ok(const byte_view &b, const player5_layout &l) {
    for (int i = 0; i < l.samples; i++) {
        long e = l.entries + ENTRY * i, size = b.be16(e);
        if (b.at(e + 2) > 15 || b.at(e + 3) > 64) return false;
        if (size == 0 || (size >= 0x8001 && size <= 0xFFDE)) return false;
        if (size > 0xFF00 && 0xFFFF - size >= i) return false; // only earlier entries lend
    }
    return true;
}

// The pattern an order entry names, or -1 when the variant cannot store it.
int order_pattern(int stored, const player5_variant &v, int patterns) {
    if (v.even_orders) return stored % 2 || stored / 2 >= patterns ? -1 : stored / 2;
    return stored < patterns ? stored : -1;
}

// The bytes of the form starting with `e`.
int form_size(int e) {
    return e < 0x80 ? 3 : 4;
}

// Every cell between `from` and `to` holds a note of the table and an
// instrument of the song. A form cut by `to` is not looked at.
bool tracks_ok(const byte_view &b, long from, long to, int samples) {
    for (long pos = from; pos + form_size(b.at(pos)) <= to; pos += form_size(b.at(pos))) {
        int e = b.at(pos);
        if (e == COPY) continue;
        int first = e < 0x80 ? e : 0xFF - e;
        if (first > HIGHEST_NOTE_BYTE) return false;
        if ((first & 1) * 16 + (b.at(pos + 1) >> 4) > samples) return false;
    }
    return true;
}

int player5_test(const byte_view &b, char *, const player5_variant &v) {
    if (int more = needs_answer(b, 8)) return more;
    player5_layout l;
    if (!read_layout(b, v, l)) return -1;
    if (int more = needs_answer(b, l.orders)) return more;
    if (!entries_ok(b, l) || l.data < l.orders) return -1;
    for (int k = 0; k < 4 * l.patterns; k++)
        if (l.orders + static_cast<long>(b.be16(l.track_table + 2 * k)) > l.data) return -1;
    int j = 0;
    for (; j < 128 && b.at(l.orders + j) != 0xFF; j++) {
        if (int more = needs_answer(b, l.orders + j + 1)) return more;
        if (order_pattern(b.at(l.orders + j), v, l.patterns) < 0) return -1;
    }
    if (j == 0 || j == 128 || l.orders + j >= l.data) return -1;
    if (int more = needs_answer(b, l.data)) return more;
    return tracks_ok(b, l.orders + j + 1, l.data, l.samples) ? 0 : -1;
}

// ---- Conversion -------------------------------------------------------------

player_cell cell_at(const byte_view &b, long pos) {
    int e = b.at(pos);
    if (e < 0x80) return {e, b.at(pos + 1), b.at(pos + 2), 0x80};
    return {0xFF - e, b.at(pos + 1), b.at(pos + 2), b.at(pos + 3)};
}

// Decodes one channel of a pattern from `pos`, within the track data
// [`base`, `end`). False when a back-reference leaves the track data.
bool decode_channel(const byte_view &b, long base, long end, long pos, player_pattern &pat,
                    int ch) {
    int row = 0;
    while (row <= pat.limit && pos < end) {
        if (b.at(pos) != COPY) {
            bool going = place_player_cell(pat, ch, row, cell_at(b, pos));
            pos += form_size(b.at(pos));
            if (!going) return true;
            continue;
        }
        int count = b.at(pos + 1) + 1;
        long after = pos + 4, from = after - static_cast<long>(b.be16(pos + 2));
        if (from < base || from >= after) return false;
        for (int k = 0; k < count && row <= pat.limit && from < end; k++) {
            int e = b.at(from);
            from += form_size(e);
            if (e == COPY) { // a reference inside a copy is not followed
                row++;
                continue;
            }
            if (!place_player_cell(pat, ch, row, cell_at(b, from - form_size(e)))) return true;
        }
        pos = after;
    }
    return true;
}

// Instrument headers and each sample's span, relative to the sample data.
void read_samples(const byte_view &b, const player5_layout &l, pt_image &image, long &stored) {
    stored = 0;
    for (int i = 0; i < l.samples; i++) {
        long e = l.entries + ENTRY * i;
        int length = static_cast<int>(b.be16(e));
        pt_sample_span s{stored, 2L * length, l.delta};
        if (length <= 0xFF00)
            stored += s.length;
        else // an earlier entry's data (the test checked the number)
            s = image.samples[static_cast<size_t>(0xFFFF - length)];
        image.samples.push_back(s);
        pt_image_instrument &ins = image.instruments[i];
        ins.length = static_cast<int>(s.length / 2);
        ins.finetune = b.at(e + 2) & 0x0F;
        ins.volume = b.at(e + 3);
        int loop_start = static_cast<int>(b.be16(e + 4));
        if (loop_start != NO_LOOP) {
            ins.loop_start = loop_start;
            ins.loop_length = (ins.length - loop_start) & 0xFFFF;
        }
    }
}

// Writes the image with its samples from the song file when they are there,
// else from the sample file beside it; silent samples when neither holds them.
int write_with_samples(pt_image &image, const player5_layout &l, long stored, data_handle *in,
                       converter_output &out) {
    long size = handle_size(in);
    bool inside = size >= 0 && l.data + stored <= size;
    if (!inside) {
        std::unique_ptr<data_handle, handle_closer> smp(open_sample_companion(out, stored));
        if (smp) return write_pt_image(image, smp.get(), out);
    }
    // Unpacking packed samples is not known: they stay silent. So do spans
    // outside the file; one cut by its end keeps what is there.
    for (pt_sample_span &s : image.samples) {
        s.offset += l.data;
        if (l.packed || size < 0 || s.offset >= size) s = {0, 0};
    }
    return write_pt_image(image, in, out);
}

int player5_convert(data_handle *in, converter_output &out, const player5_variant &v) {
    // The header and tracks lie before the sample data, at most 64 KiB in.
    view_buffer buffer = read_view(in, 0, 4 + 4 + 0x10000);
    const byte_view b = buffer.view();
    player5_layout l;
    if (player5_test(b, nullptr, v) != 0 || !read_layout(b, v, l)) return -1;
    pt_image image;
    long stored = 0;
    read_samples(b, l, image, stored);
    int highest = 0;
    for (int j = 0; j < 128 && b.at(l.orders + j) != 0xFF; j++) {
        int p = order_pattern(b.at(l.orders + j), v, l.patterns);
        image.orders[j] = static_cast<uint8_t>(p);
        image.song_length = j + 1;
        highest = std::max(highest, p);
    }
    long base = l.orders + image.song_length + 1;
    // Patterns no order names are left out: the reader counts patterns by
    // the orders.
    for (int p = 0; p <= highest; p++) {
        player_pattern pat;
        for (int ch = 0; ch < 4; ch++) {
            long at = base + static_cast<long>(b.be16(l.track_table + 8L * p + 2 * ch));
            if (!decode_channel(b, base, l.data, at, pat, ch)) return -1;
        }
        std::memcpy(image.add_pattern(), pat.cells, sizeof pat.cells);
    }
    return write_with_samples(image, l, stored, in, out);
}

} // namespace

bool place_player_cell(player_pattern &pat, int ch, int &row, const player_cell &c) {
    int effect = c.second & 0x0F, param = c.param;
    int written = effect == 8 ? 0 : effect;
    if ((effect == 5 || effect == 6 || effect == 0xA) && param > 0x7F)
        param = (param * 0xF0) & 0xFF;
    uint8_t *o = pat.cells[row][ch];
    pt_cell(o, (c.first & 1) << 4 | c.second >> 4, c.first >> 1, written, param);
    if (effect == 0xB || effect == 0xD) {
        pat.limit = row;
        return false;
    }
    if (c.packing < 0x80) {
        row += c.packing;
    } else if (c.packing > 0x80) {
        int repeats = 0x100 - c.packing;
        for (int k = 1; k <= repeats && row + k <= 63; k++)
            std::copy_n(o, 4, pat.cells[row + k][ch]);
        row += repeats;
    }
    row++;
    return true;
}

extern const module_converter player50a_converter = {"The Player 5.0a",
                                                     variant_test<player50a, player5_test>,
                                                     variant_convert<player50a, player5_convert>};
extern const module_converter player60a_converter = {"The Player 6.0a",
                                                     variant_test<player60a, player5_test>,
                                                     variant_convert<player60a, player5_convert>};
