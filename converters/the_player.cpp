// SPDX-License-Identifier: MIT
// The Player 6.1a: a demo replayer's packed module. Tracks are byte-coded
// with run lengths, repeats and back-references into earlier track data;
// sample entries may share another entry's data and samples may be
// delta-coded. Patterns end early where a channel breaks or jumps.
// The Player 4.x: a tagged header of file addresses, 16-byte sample entries
// at addresses in the sample data, four track addresses per position and
// tracks of four-byte cells (the 5.0a cell and a signed packing byte).
// 5.0a and 6.0a are in the_player_50a.cpp.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "converters/converters.h"
#include "converters/the_player.h"

namespace {

constexpr int ENTRY = 6;
constexpr int NO_LOOP = 0xFFFF;

int p61a_walk_tracks(const byte_view &b, long from, long to, int n) {
    long pos = from;
    while (pos < to) {
        int e = b.at(pos), next = b.at(pos + 1);
        if (e == 0xFF) {
            switch (next & 0xC0) {
            case 0x00: pos += 2; break;
            case 0x40: pos += 3; break;
            case 0xC0: pos += 4; break;
            default:
                if ((next & 0x1F) > n) return -1;
                pos += 3;
                break;
            }
        } else if (e == 0x7F) {
            pos += 1;
        } else if (e >= 0x70 && (e & 0x70) == 0x70) {
            if ((next & 0x1F) > n) return -1;
            pos += e >= 0xF0 ? 3 : 2;
        } else if ((e & 0x70) == 0x60) {
            pos += e >= 0xE0 ? 3 : 2;
        } else {
            if ((e & 1) * 16 + (next >> 4) > n) return -1;
            pos += e >= 0x80 ? 4 : 3;
        }
    }
    return 0;
}

int p61a_test(const byte_view &b, char *) {
    int a = b.at(2), n = b.at(3) & 0x3F;
    if (a == 0 || a > 127 || n == 0 || n > 31) return -1;
    for (int i = 0; i < n; i++) {
        long e = 4 + ENTRY * i;
        long length = b.be16(e), loop_start = b.be16(e + 4);
        if (b.at(e + 2) > 15 || b.at(e + 3) > 64) return -1;
        if (length == 0 || (length > 0x8000 && length < 0xFFDF)) return -1;
        if (length >= 0xFFDF && 0xFFFF - length > n) return -1;
        if (loop_start != NO_LOOP && loop_start >= length) return -1;
    }
    long o = 4 + ENTRY * n + 8L * a, d = b.be16(0);
    if (d < o) return -1;
    for (int k = 0; k < 4 * a; k++)
        if (o + static_cast<long>(b.be16(4 + ENTRY * n + 2 * k)) > d) return -1;
    if (long more = b.needs(o)) return static_cast<int>(more);
    int j = 0;
    while (j < 128 && b.at(o + j) != 0xFF) {
        if (b.at(o + j) > a - 1) return -1;
        j++;
    }
    if (o + j > d || j == 0 || j == 128) return -1;
    if (long more = b.needs(d + 1)) return static_cast<int>(more);
    return p61a_walk_tracks(b, o + j + 1, d, n);
}

// One decoded form of a track.
struct p61a_form {
    int empty_rows = 0; // an empty-row form: how many rows it covers
    int copy_count = 0; // a back-reference: how many cells, from how far back
    long copy_distance = 0;
    bool has_note = false, has_effect = false;
    int note = 0, instrument = 0, effect = 0, param = 0;
    int packing = 0x80; // 0x80: none
};

p61a_form read_form(data_handle *in) {
    p61a_form f;
    int e = handle_read8(in);
    if (e == 0x7F) {
        f.empty_rows = 1;
    } else if (e == 0xFF) {
        int x = handle_read8(in);
        if (x < 0x40) {
            f.empty_rows = x + 1;
        } else if (x < 0xC0) {
            f.copy_count = x - 0x40 + 1;
            f.copy_distance = handle_read8(in);
        } else {
            f.copy_count = x - 0xC0 + 1;
            f.copy_distance = static_cast<long>(handle_read16b(in));
        }
    } else if ((e & 0x70) == 0x70) {
        int z = handle_read8(in);
        f.has_note = true;
        f.note = (e & 0x0F) * 8 + (z >> 5);
        f.instrument = z & 0x1F;
    } else if ((e & 0x70) == 0x60) {
        f.has_effect = true;
        f.effect = e & 0x0F;
        f.param = handle_read8(in);
    } else {
        int c = e & 0x7F, bb = handle_read8(in);
        f.has_note = f.has_effect = true;
        f.note = c >> 1;
        f.instrument = (c & 1) * 16 + (bb >> 4);
        f.effect = bb & 0x0F;
        f.param = handle_read8(in);
    }
    if (e >= 0x80 && e != 0xFF) f.packing = handle_read8(in);
    return f;
}

struct p61a_pattern {
    uint8_t cells[64][4][4] = {};
    int limit = 63;
};

void converted_cell(const p61a_form &f, uint8_t out[4]) {
    std::fill_n(out, 4, 0);
    if (f.has_note) {
        // Indexes past the table do not occur in packed files; they play no note.
        int period = f.note <= 36 ? converter_periods[f.note] : 0;
        out[0] = static_cast<uint8_t>((f.instrument & 0x10) | period >> 8);
        out[1] = static_cast<uint8_t>(period);
        out[2] = static_cast<uint8_t>((f.instrument & 0x0F) << 4);
    }
    if (f.has_effect) {
        int fx = f.effect, param = f.param;
        if (fx == 8) fx = 0;
        if ((fx == 5 || fx == 6 || fx == 0xA) && param > 0x7F) param = (param * 0xF0) & 0xFF;
        out[2] |= static_cast<uint8_t>(fx);
        out[3] = static_cast<uint8_t>(param);
    }
}

// Places one cell form at `row`; false when the channel ends there.
bool place_cell(p61a_pattern &pat, int ch, int &row, const p61a_form &f) {
    uint8_t cell[4];
    converted_cell(f, cell);
    std::copy_n(cell, 4, pat.cells[row][ch]);
    if (f.has_effect && (f.effect == 0xB || f.effect == 0xD)) {
        pat.limit = row;
        return false;
    }
    if (f.packing < 0x80) {
        row += f.packing;
    } else if (f.packing > 0x80) {
        int repeats = f.packing - 0x80;
        for (int k = 1; k <= repeats && row + k <= 63; k++)
            std::copy_n(cell, 4, pat.cells[row + k][ch]);
        row += repeats;
    }
    row++;
    return true;
}

// Decodes the cells of a back-reference; false when the channel ends or
// the track data cannot be followed.
bool follow_copy(data_handle *in, p61a_pattern &pat, int ch, int &row, const p61a_form &copy,
                 bool &failed) {
    long after = handle_tell(in);
    if (after < 0 || copy.copy_distance > after ||
        handle_seek(in, after - copy.copy_distance, SEEK_SET) < 0) {
        failed = true;
        return false;
    }
    bool going = true;
    for (int k = 0; k < copy.copy_count && row <= pat.limit && going; k++) {
        p61a_form f = read_form(in);
        if (f.copy_count) f = p61a_form{}, f.empty_rows = 1; // not followed twice
        if (f.empty_rows)
            row += f.empty_rows;
        else
            going = place_cell(pat, ch, row, f);
    }
    if (handle_seek(in, after, SEEK_SET) < 0) failed = true;
    return going && !failed;
}

int decode_channel(data_handle *in, p61a_pattern &pat, int ch, long start) {
    if (handle_seek(in, start, SEEK_SET) < 0) return -1;
    int row = 0;
    bool failed = false;
    while (row <= pat.limit) {
        p61a_form f = read_form(in);
        if (handle_error(in)) return -1;
        if (f.empty_rows) {
            row += f.empty_rows;
        } else if (f.copy_count) {
            if (!follow_copy(in, pat, ch, row, f, failed)) break;
        } else if (!place_cell(pat, ch, row, f)) {
            break;
        }
    }
    return failed ? -1 : 0;
}

// Instrument headers; the samples' spans within the sample data, which
// starts at `data_offset`.
int read_instruments(data_handle *in, pt_image &image, int n, long data_offset, bool delta) {
    long stored = 0;
    for (int i = 0; i < n; i++) {
        pt_image_instrument &ins = image.instruments[i];
        int length = handle_read16b(in);
        pt_sample_span s{data_offset + stored, 2L * length, delta};
        if (length <= 0xFF00) {
            stored += s.length;
        } else {
            int j = 0xFFFF - length;
            // Only an entry already read can lend its data.
            if (j >= i) return -1;
            s = image.samples[j];
            length = static_cast<int>(s.length / 2);
        }
        image.samples.push_back(s);
        ins.length = length;
        ins.finetune = handle_read8(in) & 0x3F;
        ins.volume = handle_read8(in);
        int loop_start = handle_read16b(in);
        if (loop_start != NO_LOOP) {
            ins.loop_start = loop_start;
            ins.loop_length = (s.length / 2 - loop_start) & 0xFFFF;
        }
    }
    return 0;
}

// Every sample must start inside the file and be there to its end.
bool samples_there(data_handle *in, const pt_image &image) {
    long size = handle_size(in);
    for (const pt_sample_span &s : image.samples)
        if (size >= 0 && (s.offset > size || s.offset + s.length > size)) return false;
    return true;
}

int p61a_convert(data_handle *in, converter_output &out) {
    long data_offset = handle_read16b(in);
    int a = handle_read8(in), flags = handle_read8(in);
    int n = flags & 0x3F;
    bool delta = flags & 0x80;
    if (a >= 128 || a == 0 || flags & 0x40 || n == 0 || n > 31) return -1;
    pt_image image;
    if (read_instruments(in, image, n, data_offset, delta) < 0) return -1;
    std::vector<uint16_t> offsets(4 * a);
    for (uint16_t &t : offsets) t = static_cast<uint16_t>(handle_read16b(in));
    int count = 0, highest = 0;
    while (count < 128) {
        int order = handle_read8(in);
        if (order == 0xFF) break;
        if (order >= a) return -1;
        image.orders[count++] = static_cast<uint8_t>(order);
        highest = std::max(highest, order);
    }
    image.song_length = count;
    if (handle_error(in)) return -1;
    long base = handle_tell(in);
    if (base < 0) return -1;
    // Patterns no order names are left out: the reader counts patterns by
    // the orders, and would take the extra ones for sample data.
    for (int p = 0; p <= highest; p++) {
        p61a_pattern pat;
        for (int ch = 0; ch < 4; ch++)
            if (decode_channel(in, pat, ch, base + offsets[p * 4 + ch]) < 0) return -1;
        std::memcpy(image.add_pattern(), pat.cells, sizeof pat.cells);
    }
    if (!samples_there(in, image)) {
        // Saved apart from its samples: they come from the sample file beside
        // the song, or stay silent.
        long stored = 0;
        for (const pt_sample_span &s : image.samples)
            stored = std::max(stored, s.offset + s.length - data_offset);
        std::unique_ptr<data_handle, handle_closer> smp(open_sample_companion(out, stored));
        for (pt_sample_span &s : image.samples)
            s = smp ? pt_sample_span{s.offset - data_offset, s.length, s.delta}
                    : pt_sample_span{0, 0};
        return write_pt_image(image, smp ? smp.get() : in, out);
    }
    return write_pt_image(image, in, out);
}

// ---- The Player 4.x ---------------------------------------------------------

constexpr long P4_ENTRIES = 0x14;
constexpr int P4_ENTRY = 16;
constexpr int P4_FINETUNE_STEP = 74; // one 37-word period table per finetune

// Where the parts of a 4.x song are. The header's addresses count from the
// end of the tag; the track table's entries from the track data, the sample
// entries' addresses from the sample data.
struct player4_layout {
    int positions = 0, samples = 0;
    long tracks = 0, table = 0, data = 0;
};

player4_layout player4_read_layout(const byte_view &b) {
    player4_layout l;
    l.positions = b.at(5);
    l.samples = b.at(6);
    l.tracks = b.be32(8) + 4L;
    l.table = b.be32(12) + 4L;
    l.data = b.be32(16) + 4L;
    return l;
}

bool player4_entries_ok(const byte_view &b, const player4_layout &l) {
    for (int i = 0; i < l.samples; i++) {
        long e = P4_ENTRIES + P4_ENTRY * i, size = b.be16(e + 4);
        long address = b.be32(e), loop = b.be32(e + 6), finetune = b.be16(e + 12);
        if (b.at(e + 14) != 0 || b.at(e + 15) > 64 || size > 0x8000) return false;
        if (finetune % P4_FINETUNE_STEP || finetune / P4_FINETUNE_STEP > 15) return false;
        if (loop < address || !loop_fits(size, (loop - address) / 2, b.be16(e + 10))) return false;
    }
    return true;
}

int player4_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 4)) return more;
    if (!b.tag(0, "P40A") && !b.tag(0, "P40B") && !b.tag(0, "P41A")) return -1;
    if (int more = needs_answer(b, P4_ENTRIES)) return more;
    player4_layout l = player4_read_layout(b);
    if (b.at(4) == 0 || b.at(7) != 0 || l.positions == 0 || l.positions > 128) return -1;
    if (l.samples == 0 || l.samples > 31) return -1;
    long table_end = l.table + 8L * l.positions;
    if (l.table < P4_ENTRIES + P4_ENTRY * l.samples || l.tracks < table_end + 2 ||
        l.data < l.tracks)
        return -1;
    if (int more = needs_answer(b, table_end + 2)) return more;
    if (!player4_entries_ok(b, l) || b.be16(table_end) != 0xFFFF) return -1;
    for (long at = l.table; at < table_end; at += 2)
        if (l.tracks + static_cast<long>(b.be16(at)) >= l.data) return -1;
    return 0;
}

// Decodes one track into channel `ch`. Every cell is four bytes: the three
// cell bytes and a signed packing byte v (above 0: v empty rows follow;
// below 0: the cell repeats −v more times; 0: neither). A first byte with
// bit 7 set is a form nobody has described: the track cannot be read.
bool player4_track(const byte_view &b, long pos, long end, int samples, player_pattern &pat,
                   int ch) {
    int row = 0;
    while (row <= pat.limit) {
        if (pos + 4 > end) return false;
        int first = b.at(pos), second = b.at(pos + 1), packing = b.at(pos + 3);
        if (first > 73 || (first & 1) * 16 + (second >> 4) > samples) return false;
        // 0x80 repeats the cell 128 times: as 0x81, past the track's end.
        if (packing == 0x80) packing = 0x81;
        if (!place_player_cell(pat, ch, row, {first, second, b.at(pos + 2), packing})) break;
        pos += 4;
    }
    return true;
}

void player4_instruments(const byte_view &b, const player4_layout &l, long size, pt_image &image) {
    for (int i = 0; i < l.samples; i++) {
        long e = P4_ENTRIES + P4_ENTRY * i, address = b.be32(e);
        pt_image_instrument &ins = image.instruments[i];
        ins.length = static_cast<int>(b.be16(e + 4));
        ins.finetune = static_cast<int>(b.be16(e + 12) / P4_FINETUNE_STEP);
        ins.volume = b.at(e + 15);
        ins.loop_start = static_cast<int>((b.be32(e + 6) - address) / 2);
        ins.loop_length = std::max(1, static_cast<int>(b.be16(e + 10)));
        pt_sample_span s{l.data + address, 2L * ins.length};
        fit_sample_to_file(ins, s, size);
        image.samples.push_back(s);
    }
}

int player4_convert(data_handle *in, converter_output &out) {
    view_buffer head = read_view(in, 0, P4_ENTRIES);
    player4_layout l = player4_read_layout(head.view());
    // The header and tracks lie before the sample data; tracks cut off by
    // the end of the file fail.
    view_buffer buffer = read_view(in, 0, std::min(l.data, 1L << 22));
    const byte_view b = buffer.view();
    if (player4_test(b, nullptr) != 0) return -1;
    pt_image image;
    player4_instruments(b, l, handle_size(in), image);
    // Each distinct set of four tracks is one pattern, in order of first use.
    std::vector<uint64_t> patterns;
    for (int k = 0; k < l.positions; k++) {
        uint64_t set = 0;
        for (int ch = 0; ch < 4; ch++) set = set << 16 | b.be16(l.table + 8L * k + 2 * ch);
        auto found = std::find(patterns.begin(), patterns.end(), set);
        image.orders[k] = static_cast<uint8_t>(found - patterns.begin());
        if (found != patterns.end()) continue;
        patterns.push_back(set);
        player_pattern pat;
        for (int ch = 0; ch < 4; ch++) {
            long at = l.tracks + static_cast<long>(b.be16(l.table + 8L * k + 2 * ch));
            if (!player4_track(b, at, std::min(l.data, b.size), l.samples, pat, ch)) return -1;
        }
        std::memcpy(image.add_pattern(), pat.cells, sizeof pat.cells);
    }
    image.song_length = l.positions;
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter player61a_converter = {"The Player 6.1a", p61a_test, p61a_convert};
extern const module_converter player4_converter = {"The Player 4.x", player4_test, player4_convert};
