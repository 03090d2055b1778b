// SPDX-License-Identifier: MIT
// NoisePacker v1 and v2: the Protracker module with its instrument table cut
// to the samples used and each pattern a set of four shared fixed-size tracks
// of 64 three-byte cells. Some effects were stored in the replayer's own
// coding and are translated back. v1 differs from v2 in the loop start unit
// and one effect (its sample entry is v2's, the volume at byte 7; its test
// holds byte 11, the loop address's low byte, to 64 instead). v3 reorders
// the sample entry and packs the tracks: a byte with bit 7 set skips rows.
#include <algorithm>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr int ENTRY = 16;
constexpr int TRACK_BYTES = 192;

// Where a sample entry keeps its fields differs; the loop length and loop
// start are the words at 12 and 14 in every version.
struct np_variant {
    int tested_volume;          // the entry byte the test holds to 64
    int length_at, finetune_at; // the length word and the finetune byte
    int volume_at;              // the volume the conversion reads
    bool loop_start_bytes;      // v1 stores the loop start in bytes
    bool extended_offset;       // v2 stores effect 0xE's parameter plus one
    // v3: finetune, volume, 4 zero bytes, length, 4 zero bytes, loop length,
    // loop start; tracks of 1..192 bytes.
    bool v3 = false;
};

constexpr np_variant np2 = {7, 4, 6, 7, false, true};
constexpr np_variant np1 = {11, 4, 6, 7, true, false};
constexpr np_variant np3 = {1, 6, 0, 1, false, true, true};

int sample_count(const byte_view &b) {
    return (b.at(0) & 0x0F) << 4 | b.at(1) >> 4;
}

// The checks both versions share: the header, the sample entries and the
// order table. On success `tracks_at` is where the track data starts.
int header_test(const byte_view &b, const np_variant &v, long &tracks_at,
                long min_track_size = TRACK_BYTES) {
    if (long more = b.needs(10)) return static_cast<int>(more);
    int n = sample_count(b);
    long order_size = b.be16(2);
    if (order_size == 0 || order_size & 1 || order_size >= 256) return -1;
    if ((b.at(1) & 0x0F) != 0x0C || n == 0 || n >= 32) return -1;
    if (long more = b.needs(ENTRY * n + 15)) return static_cast<int>(more);
    long total = 0;
    for (int i = 0; i < n; i++) {
        long e = 8 + ENTRY * i;
        if (b.at(e + v.tested_volume) > 64) return -1;
        if (v.v3 && b.at(e) > 15) return -1;
        long length = b.be16(e + v.length_at), loop_length = b.be16(e + 12);
        long loop_start = b.be16(e + 14);
        if ((length | loop_length | loop_start) & 0x8000) return -1;
        if (2 * length + 2 < 2 * loop_start + 2 * loop_length) return -1;
        if (loop_length == 0 && loop_start != 0) return -1;
        total += 2 * length;
    }
    if (total < 5) return -1;
    long orders_at = ENTRY * n + 12;
    if (long more = b.needs(orders_at + order_size + 2)) return static_cast<int>(more);
    long highest = 0;
    for (long k = 0; k < order_size; k += 2) {
        long value = b.be16(orders_at + k);
        if (value & 7 || value > 1024) return -1;
        highest = std::max(highest, value);
    }
    long track_size = b.be16(6);
    if (track_size < min_track_size || track_size % 64) return -1;
    tracks_at = orders_at + order_size + highest + 8;
    return 0;
}

int np2_test(const byte_view &b, char *) {
    long s = 0;
    if (int r = header_test(b, np2, s)) return r;
    long track_size = b.be16(6);
    if (long more = b.needs(s + track_size + 16)) return static_cast<int>(more);
    int n = sample_count(b);
    for (long c = s; c + 3 <= s + track_size; c += 3) {
        int b0 = b.at(c), b1 = b.at(c + 1), b2 = b.at(c + 2);
        if (b0 > 73 || (b0 & 1) * 16 + (b1 >> 4) > n) return -1;
        if ((b1 & 0x0F) == 0 && b2 != 0) return -1;
    }
    return 0;
}

int np1_test(const byte_view &b, char *) {
    long s = 0;
    if (int r = header_test(b, np1, s)) return r;
    long track_size = b.be16(6);
    if (long more = b.needs(s + track_size)) return static_cast<int>(more);
    long table = ENTRY * sample_count(b) + 12 + b.be16(2); // the track table
    for (long t = table; t < s; t += 2) {
        long offset = b.be16(t);
        if (offset >= 1024 || offset & 7) return -1;
    }
    for (long c = s; c + 3 <= s + track_size; c += 3)
        if (b.at(c) > 73) return -1;
    return 0;
}

// Version 3 packs the tracks: a byte with bit 7 set skips rows, any other
// starts a 3-byte cell.
int np3_test(const byte_view &b, char *) {
    long s = 0;
    if (int r = header_test(b, np3, s, 64)) return r;
    long track_size = b.be16(6);
    if (int more = needs_answer(b, s + track_size)) return more;
    int n = sample_count(b);
    for (long c = s; c < s + track_size;) {
        int b0 = b.at(c);
        if (b0 & 0x80) {
            c++;
            continue;
        }
        int b1 = b.at(c + 1), fx = b1 & 0x0F;
        if (b0 > 73 || fx == 0xA || (fx == 0xD && b.at(c + 2) > 64)) return -1;
        if ((b0 & 1) * 16 + (b1 >> 4) > n) return -1;
        c += 3;
    }
    return 0;
}

// Packed speed and slide parameters back to Protracker's.
int slide_param(int p) {
    return (p <= 0x80 ? p * 16 : 256 - p) & 0xFF;
}

void translate_effect(const np_variant &v, int &fx, int &param) {
    switch (fx) {
    case 5:
    case 6: param = slide_param(param); break;
    case 7:
        fx = 0xA;
        param = slide_param(param);
        break;
    case 8: fx = 0; break;
    case 0xB: param = (param + 4) / 2; break;
    case 0xE:
        if (v.extended_offset) param = (param - 1) & 0xFF;
        break;
    default: break;
    }
}

int read_instruments(data_handle *in, pt_image &image, const np_variant &v, int n) {
    for (int i = 0; i < n; i++) {
        uint8_t e[ENTRY];
        if (handle_read(e, 1, ENTRY, in) != ENTRY) return -1;
        pt_image_instrument &ins = image.instruments[i];
        ins.length = static_cast<int>(be16(e + v.length_at));
        ins.finetune = e[v.finetune_at];
        ins.volume = e[v.volume_at];
        ins.loop_length = static_cast<int>(be16(e + 12));
        ins.loop_start = static_cast<int>(be16(e + 14) >> (v.loop_start_bytes ? 1 : 0));
    }
    return 0;
}

// A v3 track: 3-byte cells, and bytes with bit 7 set that skip that many
// rows less 0x80 (0x80 itself is taken as one row, so a walk always moves).
bool packed_track(data_handle *in, const np_variant &v, uint8_t *pattern, int ch) {
    for (int r = 0; r < 64;) {
        int b0 = handle_read8(in);
        if (handle_error(in)) return false;
        if (b0 & 0x80) {
            r += std::max(1, b0 - 0x80);
            continue;
        }
        int b1 = handle_read8(in), param = handle_read8(in), fx = b1 & 0x0F;
        if (b0 >> 1 > 36 || handle_error(in)) return false;
        translate_effect(v, fx, param);
        pt_cell(pattern + r * 16 + ch * 4, (b0 & 1) << 4 | b1 >> 4, b0 >> 1, fx, param);
        r++;
    }
    return true;
}

int convert_patterns(data_handle *in, pt_image &image, const np_variant &v, const uint16_t *offsets,
                     int patterns, long base) {
    uint8_t cells[TRACK_BYTES];
    for (int p = 0; p < patterns; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int ch = 0; ch < 4; ch++) {
            // The track table lists channel 4 first.
            if (handle_seek(in, base + offsets[p * 4 + 3 - ch], SEEK_SET) < 0) return -1;
            if (v.v3) {
                if (!packed_track(in, v, pattern, ch)) return -1;
                continue;
            }
            if (handle_read(cells, 1, sizeof cells, in) != sizeof cells) return -1;
            for (int r = 0; r < 64; r++) {
                const uint8_t *c = cells + r * 3;
                int note = c[0] >> 1;
                if (note > 36) return -1;
                int fx = c[1] & 0x0F, param = c[2];
                translate_effect(v, fx, param);
                pt_cell(pattern + r * 16 + ch * 4, (c[0] & 1) << 4 | c[1] >> 4, note, fx, param);
            }
        }
    }
    return 0;
}

int np_convert(data_handle *in, converter_output &out, const np_variant &v) {
    int b0 = handle_read8(in), b1 = handle_read8(in);
    int n = (b0 & 0x0F) << 4 | b1 >> 4;
    if (n == 0 || n > 31) return -1;
    pt_image image; // no title
    image.song_length = handle_read16b(in) / 2;
    if (image.song_length > 128) return -1;
    if (handle_seek(in, 2, SEEK_CUR) < 0) return -1;
    long track_size = handle_read16b(in);
    if (read_instruments(in, image, v, n) < 0) return -1;
    if (handle_seek(in, 4, SEEK_CUR) < 0) return -1;
    int highest = 0;
    for (int k = 0; k < image.song_length; k++) {
        int order = handle_read16b(in) >> 3;
        if (order > 128) return -1; // past what the test accepts (order values up to 1024)
        image.orders[k] = static_cast<uint8_t>(order);
        highest = std::max(highest, order);
    }
    int patterns = highest + 1;
    std::vector<uint16_t> offsets(4 * patterns);
    int largest = 0;
    for (uint16_t &t : offsets) {
        t = static_cast<uint16_t>(handle_read16b(in));
        largest = std::max<int>(largest, t);
    }
    if (handle_error(in)) return -1;
    long base = handle_tell(in);
    if (base < 0) return -1;
    if (convert_patterns(in, image, v, offsets.data(), patterns, base) < 0) return -1;
    // v3 tracks vary in size: the samples follow the whole track data.
    long samples_at = v.v3 ? base + track_size : base + largest + TRACK_BYTES;
    image.samples.push_back({samples_at, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter noisepacker2_converter = {"NoisePacker v2", np2_test,
                                                        variant_convert<np2, np_convert>};
extern const module_converter noisepacker1_converter = {"NoisePacker v1", np1_test,
                                                        variant_convert<np1, np_convert>};
extern const module_converter noisepacker3_converter = {"NoisePacker v3", np3_test,
                                                        variant_convert<np3, np_convert>};
