// SPDX-License-Identifier: MIT
// What the converters share: the Protracker image and its writer (the one
// way a conversion writes its output), the period table and the checks most
// tests make.
#include <algorithm>
#include <cstring>

#include "converters/converters.h"

namespace {

constexpr long BLOCK = 1024;
constexpr size_t PATTERN_BYTES = 1024;

// A failed write sets out.failed, and later calls then write nothing, so callers need not check
// each write. A zero or negative length is no failure.
void put_bytes(converter_output &out, const void *data, long length) {
    if (out.failed || length <= 0) return;
    if (output_write(out.stream, data, static_cast<size_t>(length)) != 0) out.failed = true;
}

void put8(converter_output &out, int value) {
    uint8_t byte = static_cast<uint8_t>(value);
    put_bytes(out, &byte, 1);
}

// High byte first, as the Protracker header stores its words; bits above the low 16 are lost.
void put16(converter_output &out, int value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    put_bytes(out, bytes, 2);
}

// Copies `length` input bytes, stopping early at the end of the input. With
// `delta` the bytes are differences: the first is kept, each later one
// becomes the running value minus the stored byte.
void copy_span(converter_output &out, data_handle *in, long length, bool delta) {
    uint8_t block[BLOCK];
    // The running value starts at 0, not at the first byte, and wraps at eight bits: stored 10, 3,
    // 250 comes out as 10, 253, 3.
    uint8_t value = 0;
    size_t from = 1; // the first byte of a delta span is kept as it is
    int earlier = handle_error(in);
    while (length > 0 && !out.failed) {
        size_t want = static_cast<size_t>(length < BLOCK ? length : BLOCK);
        size_t got = handle_read(block, 1, want, in);
        if (delta)
            for (size_t k = from; k < got; k++) block[k] = value = uint8_t(value - block[k]);
        // Only the first block of a span holds the exempt byte; value carries on across blocks.
        from = 0;
        put_bytes(out, block, static_cast<long>(got));
        if (got < want) {
            // The end of the input ends the copy and is no error; a failing
            // stream still is.
            int e = handle_error(in);
            if (e != -1) earlier = earlier ? earlier : e;
            break;
        }
        length -= static_cast<long>(got);
    }
    // An error found before the copy wins over a later one, so the first failure stays on the
    // handle.
    in->error = earlier ? earlier : in->error;
}

} // namespace

// Entry 0 stands for no note, and 1 to 36 are three octaves: twelve entries on, the period halves,
// as 856, 428, 214 at 1, 13 and 25.
const uint16_t converter_periods[37] = {
    0,   856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

view_buffer read_input(data_handle *in) {
    int size = handle_size(in);
    // Reads at most 4 MiB; a zero or negative size gives an empty view.
    return read_view(in, 0, size > 0 ? std::min(size, 1 << 22) : 0);
}

void pt_image_instrument::read_entry(const byte_view &b, long at) {
    length = static_cast<int>(b.be16(at));
    finetune = b.at(at + 2);
    volume = b.at(at + 3);
    loop_start = static_cast<int>(b.be16(at + 4));
    loop_length = static_cast<int>(b.be16(at + 6));
}

// The new pattern is zeroed, so rows a converter skips stay empty. The pointer holds only until
// the next call, since the resize may move the data.
uint8_t *pt_image::add_pattern() {
    patterns.resize(patterns.size() + PATTERN_BYTES, 0);
    return patterns.data() + patterns.size() - PATTERN_BYTES;
}

// Needs 1080 readable bytes: 30-byte entries from 20, then the song length at 950 and the orders
// from 952.
void pt_image::read_header(const uint8_t *header) {
    std::memcpy(title, header, sizeof title);
    for (int i = 0; i < 31; i++) {
        const uint8_t *e = header + 20 + 30 * i;
        pt_image_instrument &ins = instruments[i];
        std::memcpy(ins.name, e, sizeof ins.name);
        ins.length = static_cast<int>(be16(e + 22));
        ins.finetune = e[24];
        ins.volume = e[25];
        ins.loop_start = static_cast<int>(be16(e + 26));
        ins.loop_length = static_cast<int>(be16(e + 28));
    }
    song_length = header[950];
    restart = header[951];
    std::memcpy(orders, header + 952, sizeof orders);
}

// Instrument lengths are in words, hence the doubling.
long pt_image::sample_bytes() const {
    long total = 0;
    for (const pt_image_instrument &ins : instruments) total += 2L * ins.length;
    return total;
}

// Each span is sought on its own, so samples may lie anywhere in the input, but must be listed in
// instrument order. Returns -1 only when a seek fails, by which time the header and patterns are
// written; a failed write shows only in out.failed.
int write_pt_image(const pt_image &image, data_handle *in, converter_output &out) {
    put_bytes(out, image.title, sizeof image.title);
    for (const pt_image_instrument &ins : image.instruments) {
        put_bytes(out, ins.name, sizeof ins.name);
        put16(out, ins.length);
        put8(out, ins.finetune);
        put8(out, ins.volume);
        put16(out, ins.loop_start);
        put16(out, ins.loop_length);
    }
    put8(out, image.song_length);
    put8(out, image.restart);
    put_bytes(out, image.orders, sizeof image.orders);
    put_bytes(out, "M.K.", 4);
    put_bytes(out, image.patterns.data(), static_cast<long>(image.patterns.size()));
    for (const pt_sample_span &s : image.samples) {
        if (handle_seek(in, s.offset, SEEK_SET) < 0) return -1;
        copy_span(out, in, s.length, s.delta);
    }
    return 0;
}

// Cuts to whole words: offset 1000, length 400 and size 1301 leave 150 words, a span of 300 bytes.
// A span starting at or past the end becomes empty, and a negative size changes nothing.
void fit_sample_to_file(pt_image_instrument &ins, pt_sample_span &s, long size) {
    if (size < 0 || s.offset + s.length <= size) return;
    long words = s.offset < size ? (size - s.offset) / 2 : 0;
    s = words ? pt_sample_span{s.offset, 2 * words, s.delta} : pt_sample_span{0, 0};
    ins.length = static_cast<int>(words);
    if (!loop_fits(words, ins.loop_start, ins.loop_length)) ins.loop_start = 0, ins.loop_length = 1;
}

// Adds no terminator. The title may be null, as when a conversion reruns its test.
void copy_title(const byte_view &b, char *title, long at, int length) {
    if (title)
        for (int i = 0; i < length; i++) title[i] = static_cast<char>(b.at(at + i));
}

// The total is in bytes, and is only partial when the result is false.
bool instruments_ok(const byte_view &b, long at, int count, long &total, long stride) {
    total = 0;
    for (int i = 0; i < count; i++) {
        long e = at + stride * i, length = b.be16(e);
        if (b.at(e + 2) > 15 || b.at(e + 3) > 64) return false;
        if (!loop_fits(length, b.be16(e + 4), b.be16(e + 6))) return false;
        total += 2 * length;
    }
    return true;
}

bool song_ok(const byte_view &b, long length_at, long orders_at, int zero_from, int &highest) {
    int length = b.at(length_at);
    if (length == 0 || length > 127) return false;
    highest = 0;
    for (int k = 0; k < 128; k++) {
        int order = b.at(orders_at + k);
        if (order >= 0x80) return false;
        // With length 10 and zero_from 3, orders 10 to 12 are free and those from 13 must be 0; a
        // negative zero_from turns this off.
        if (zero_from >= 0 && k >= length + zero_from && order != 0) return false;
        // Orders past the song length count too, so callers size the pattern data by all 128.
        highest = std::max(highest, order);
    }
    return true;
}

// The input must stand at the first sample byte, with the samples packed in instrument order, as
// one span covers them all.
int write_pt_image_samples_here(pt_image &image, data_handle *in, converter_output &out) {
    long here = handle_tell(in);
    if (here < 0) return -1;
    image.samples.push_back({here, image.sample_bytes()});
    return write_pt_image(image, in, out);
}
