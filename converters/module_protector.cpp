// SPDX-License-Identifier: MIT
// Module Protector: the Protracker song in 8-byte sample entries, with the
// tag "TRK1" in front or, in the noID variant, without one: the entries,
// the song length and 0x7F, the 128 orders, 1024-byte Protracker patterns
// and the sample data. Some files keep 4 zero bytes before the patterns;
// the file size tells which.
#include <algorithm>

#include "converters/converters.h"

namespace {

int module_protector_test(const byte_view &b, char *) {
    if (!b.tag(0, "TRK1")) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(6 + 8 * i) > 15) return -1;
    int highest = 0;
    if (!song_ok(b, 252, 254, -1, highest)) return -1;
    long cells = 256L * (highest + 1);
    if (int more = needs_answer(b, 382 + 4 * cells)) return more;
    for (long j = 0; j < cells; j++)
        if (b.at(382 + 4 * j) > 19) return -1;
    return 0;
}

int module_protector_noid_test(const byte_view &b, char *) {
    long total = 0;
    if (!instruments_ok(b, 0, 31, total) || total <= 2) return -1;
    int highest = 0;
    if (!song_ok(b, 248, 250, 3, highest)) return -1;
    if (int more = needs_answer(b, 1402 + 1024L * highest)) return more;
    for (long j = 0; j < 256L * (highest + 1); j++) {
        long c = 378 + 4 * j;
        int first = b.at(c), period = (first & 0x0F) << 8 | b.at(c + 1);
        if (first >= 20 && first != 0x4A) return -1;
        if (period != 0 && period <= 112) return -1;
    }
    return 0;
}

struct mp_variant {
    long at; // where the layout starts: 4 past the tag
};

constexpr mp_variant with_id = {4};
constexpr mp_variant without_id = {0};

int mp_convert(data_handle *in, converter_output &out, const mp_variant &v) {
    view_buffer buffer = read_view(in, 0, v.at + 0x17A + 4);
    const byte_view b = buffer.view().from(v.at);
    pt_image image;
    for (int i = 0; i < 31; i++) image.instruments[i].read_entry(b, 8L * i);
    image.song_length = b.at(0xF8);
    b.copy(0xFA, image.orders, 128);
    int patterns = 1 + *std::max_element(image.orders, image.orders + 128);
    long patterns_at = v.at + 0x17A;
    // Four zero bytes before the patterns when the size leaves room for them.
    long size = handle_size(in), samples = image.sample_bytes();
    if (b.be32(0x17A) == 0 && size == patterns_at + 4 + 1024L * patterns + samples)
        patterns_at += 4;
    if (handle_seek(in, patterns_at, SEEK_SET) < 0) return -1;
    for (int p = 0; p < patterns; p++)
        if (handle_read(image.add_pattern(), 1, 1024, in) != 1024) return -1;
    return write_pt_image_samples_here(image, in, out);
}

} // namespace

extern const module_converter module_protector_converter = {
    "Module Protector", module_protector_test, variant_convert<with_id, mp_convert>};
extern const module_converter module_protector_noid_converter = {
    "Module Protector noID", module_protector_noid_test, variant_convert<without_id, mp_convert>};
