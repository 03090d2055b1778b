// SPDX-License-Identifier: MIT
// OXM: FastTracker II modules whose sample data are Ogg Vorbis streams
// (after 4 bytes of their own). The rewrite decodes each stream and stores
// it as ordinary XM delta samples, so the XM loader reads the result. A
// stream of several channels keeps its first; the frame count gives the
// new length.
#include <cstring>

#include "depackers/unpackers.h"
#include "depackers/vorbis.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace {

// Walks the module front to back by a 64-bit offset that moves past the patterns and then past one
// instrument after another. The unpacking call copies everything up to the end of the patterns
// unchanged and rewrites each instrument in turn. Sample headers come before the sample data and
// carry its length, so an instrument's samples are all converted in memory before its headers go
// out. Ogg data has its comment header checked before stb_vorbis opens it. The test walks the same
// layout, writes nothing and stops at the first Ogg sample.
constexpr int64_t SAMPLE_HEADER = 40;
constexpr uint32_t MAX_PATTERNS = 256, MAX_INSTRUMENTS = 128;

// Offset just past the patterns (64-bit: the sizes add up), or -1.
int64_t patterns_end(byte_view in, uint32_t &instruments) {
    if (in.size < 80 || !in.tag(0, "Extended Module:")) return -1;
    uint32_t patterns = in.le16(70);
    instruments = in.le16(72);
    if (patterns > MAX_PATTERNS || instruments > MAX_INSTRUMENTS) return -1;
    int64_t at = 60 + int64_t(in.le32(60));
    for (uint32_t i = 0; i < patterns; i++) {
        if (at + 9 > in.size) return -1;
        // A pattern takes its header length (first 4 bytes) plus its packed size (2 bytes at
        // offset 7), hence the 9 bytes required above.
        at += int64_t(in.le32(long(at))) + in.le16(long(at) + 7);
    }
    return at <= in.size ? at : -1;
}

bool is_ogg(byte_view in, int64_t data, uint32_t length) {
    // Eight bytes are the 4-byte prefix plus the signature itself.
    return length >= 8 && in.tag(long(data) + 4, "OggS");
}

// The new data of one sample: decoded Ogg as deltas, or the stored bytes
// moved down over their 4-byte prefix.
int convert_sample(byte_view in, int64_t data, uint32_t length, uint8_t type, uint64_t room,
                   std::vector<uint8_t> &result) {
    result.clear();
    const uint8_t *p = in.data + data;
    if (!is_ogg(in, data, length)) {
        // The length stays as it was, so the last 4 bytes are zero: 10 stored bytes give 6 moved
        // down and 4 zeros. With 4 or fewer, all are zero.
        result.assign(length, 0);
        if (length > 4) memcpy(result.data(), p + 4, length - 4);
        return 0;
    }
    bool wide = type & 0x10;
    std::vector<int16_t> pcm;
    // The cap counts values, not bytes: a 16-bit sample needs two bytes for each, so a room of 101
    // bytes allows 50 values.
    if (vorbis_first_channel(p + 4, length - 4, size_t(wide ? room / 2 : room), pcm) != 0)
        return -1;
    result.resize(pcm.size() * (wide ? 2 : 1));
    int16_t previous = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        if (wide) {
            // The difference wraps modulo 65536, and the loader's sum wraps back: from 32767 to
            // -32768 the delta is 1.
            uint16_t d = uint16_t(pcm[i] - previous);
            result[2 * i] = uint8_t(d & 0xFF);
            result[2 * i + 1] = uint8_t(d >> 8);
            previous = pcm[i];
        } else {
            // An 8-bit sample keeps the high byte only, and `previous` then holds that byte, not
            // the 16-bit value.
            int8_t high = int8_t(pcm[i] >> 8);
            result[i] = uint8_t(high - int8_t(previous));
            previous = high;
        }
    }
    return 0;
}

// Rewrites one instrument at `at` (moved past it). 0 or -1.
int rewrite_instrument(byte_view in, int64_t &at, bounded_output &out) {
    if (at + 4 > in.size) return -1;
    uint32_t header = in.le32(long(at));
    if (header > 1024 || at + header > in.size) return -1;
    long h = long(at);
    uint32_t samples = header >= 29 ? in.le16(h + 27) : 0;
    uint32_t sample_header = header >= 33 ? in.le32(h + 29) : 0;
    if (samples > 16 || sample_header > 256) return -1;
    if (output_write(out, in.data + h, header) != 0) return -1;
    at += header;
    if (at + SAMPLE_HEADER * samples > in.size) return -1;
    // A copy, because the input is read-only and the lengths are patched below.
    std::vector<uint8_t> headers(in.data + at, in.data + at + SAMPLE_HEADER * samples);
    at += SAMPLE_HEADER * samples;
    std::vector<std::vector<uint8_t>> data(samples);
    // Counts the output as if the pending headers and samples were already written, so that `room`
    // shrinks with each converted sample.
    uint64_t written = out.position;
    for (uint32_t s = 0; s < samples; s++) {
        uint8_t *sh = headers.data() + SAMPLE_HEADER * s;
        uint32_t length = le32(sh);
        if (length > 0x10000000 || length > in.size - at) return -1;
        written += SAMPLE_HEADER;
        uint64_t room = out.limit > written ? out.limit - written : 0;
        if (convert_sample(in, at, length, sh[14], room, data[s]) != 0) return -1;
        if (data[s].size() > room) return -1;
        written += data[s].size();
        uint32_t n = uint32_t(data[s].size());
        // The new length in bytes, little-endian: 5000 values of 16 bits make 10000, stored as 10
        // 27 00 00 in hex.
        sh[0] = uint8_t(n), sh[1] = uint8_t(n >> 8), sh[2] = uint8_t(n >> 16),
        sh[3] = uint8_t(n >> 24);
        at += length;
    }
    if (output_write(out, headers.data(), headers.size()) != 0) return -1;
    for (const auto &d : data)
        if (output_write(out, d.data(), d.size()) != 0) return -1;
    return 0;
}

// The first `count` packets of an Ogg stream, each cut at `limit` bytes,
// assembled from the pages' segments. False when a page is cut short.
bool first_packets(const uint8_t *data, size_t length, size_t count,
                   std::vector<std::vector<uint8_t>> &packets) {
    packets.assign(1, {});
    size_t at = 0;
    while (packets.size() <= count) {
        // `at` never passes `length`, so the subtraction cannot wrap.
        if (length - at < 27 || memcmp(data + at, "OggS", 4) != 0) return false;
        size_t segments = data[at + 26], body = at + 27 + segments;
        if (body > length) return false;
        for (size_t i = 0; i < segments; i++) {
            size_t n = data[at + 27 + i];
            if (n > length - body) return false;
            packets.back().insert(packets.back().end(), data + body, data + body + n);
            body += n;
            // A segment of 255 bytes means the packet goes on, possibly in the next page; a
            // shorter one ends it. 600 bytes are stored as 255, 255, 90, and 510 as 255, 255, 0.
            if (n < 255) {
                if (packets.size() == count) return true;
                packets.emplace_back();
            }
        }
        at = body;
    }
    return true;
}

// The comment header's lengths must fit its packet: the decoder allocates
// by them before reading, and mishandles a failed allocation.
bool comments_fit(const uint8_t *data, size_t length) {
    std::vector<std::vector<uint8_t>> packets;
    if (!first_packets(data, length, 2, packets) || packets.size() < 2) return false;
    const std::vector<uint8_t> &c = packets[1];
    byte_view v{c.data(), long(c.size())};
    if (v.at(0) != 3 || !v.tag(1, "vorbis")) return false;
    uint64_t at = 7, size = c.size();
    auto take = [&](uint64_t n) {
        // Compared by subtraction, as `at` stays within `size`; a huge `n` cannot overflow a sum.
        if (n > size - at) return false;
        at += n;
        return true;
    };
    uint64_t vendor = v.le32(long(at));
    if (!take(4) || !take(vendor) || !take(4)) return false;
    // The count was just stepped over, hence the 4 back. With an empty vendor string `at` goes 7,
    // 11, 15 and the count is read at 11.
    uint64_t comments = v.le32(long(at - 4));
    // Each comment needs at least its 4-byte length, so 20 bytes left allow 5 comments at most.
    // This also bounds the loop.
    if (comments > (size - at) / 4) return false;
    for (uint64_t i = 0; i < comments; i++) {
        uint64_t n = v.le32(long(at));
        if (!take(4) || !take(n)) return false;
    }
    return true;
}

} // namespace

int vorbis_first_channel(const uint8_t *data, size_t length, size_t max_values,
                         std::vector<int16_t> &values) {
    values.clear();
    // stb_vorbis takes the length as an int.
    if (length > size_t(INT32_MAX) || !comments_fit(data, length)) return -1;
    int error = 0;
    stb_vorbis *v = stb_vorbis_open_memory(data, int(length), &error, nullptr);
    if (!v) {
        vorbis_free_leftovers();
        return -1;
    }
    int channels = stb_vorbis_get_info(v).channels;
    std::vector<short> frame(size_t(4096) * size_t(channels));
    int status = 0;
    for (;;) {
        int n =
            stb_vorbis_get_frame_short_interleaved(v, channels, frame.data(), int(frame.size()));
        // Zero ends the loop with status 0, and the values decoded so far are kept.
        if (n <= 0) break;
        // `values` never exceeds the cap, so this cannot wrap.
        if (size_t(n) > max_values - values.size()) {
            status = -1; // past the cap
            break;
        }
        // Frames are interleaved: in stereo the first channel is at 0, 2, 4 and so on.
        for (int i = 0; i < n; i++) values.push_back(frame[size_t(i) * size_t(channels)]);
    }
    // Close first: the call after it frees every block still listed for this thread, which would
    // include those of an open decoder.
    stb_vorbis_close(v);
    vorbis_free_leftovers();
    return status;
}

int oxm_test(byte_view in) {
    uint32_t instruments;
    int64_t at = patterns_end(in, instruments);
    if (at < 0) return -1;
    for (uint32_t i = 0; i < instruments; i++) {
        if (at + 29 > in.size) return -1;
        uint32_t header = in.le32(long(at)), samples = in.le16(long(at) + 27);
        if (header > 263 || samples >= 256) return -1;
        at += header;
        std::vector<uint32_t> lengths(samples);
        // All sample headers come before the first sample's data, so the lengths are gathered
        // first.
        for (uint32_t &length : lengths) {
            if (at + SAMPLE_HEADER > in.size) return -1;
            length = in.le32(long(at));
            at += SAMPLE_HEADER;
        }
        for (uint32_t length : lengths) {
            if (at > in.size) return -1;
            if (is_ogg(in, at, length) && at + 8 <= in.size) return 0;
            at += length;
        }
    }
    // A module without an Ogg sample is refused, even if it is otherwise well formed.
    return -1;
}

int unpack_oxm(byte_view in, bounded_output &out) {
    uint32_t instruments;
    int64_t at = patterns_end(in, instruments);
    // `instruments` may be unset when `at` is negative, so this check must come before the loop.
    if (at < 0 || output_write(out, in.data, size_t(at)) != 0) return -1;
    for (uint32_t i = 0; i < instruments; i++)
        if (rewrite_instrument(in, at, out) != 0) return -1;
    return 0;
}
