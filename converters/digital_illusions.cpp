// SPDX-License-Identifier: MIT
// Digital Illusions: a sample count, the file offsets of the order list, of
// the pattern data (where the orders end) and of the sample data, 8-byte
// sample entries, one 16-bit file address per pattern, the order list ended
// by 0xFF, then patterns of 64 rows of four cells: 0xFF an empty cell, a
// first byte with bit 7 set three bytes (instrument in bits 6-2, the note's
// top two bits in bits 1-0, its low four and the effect in the next byte,
// the parameter), bit 7 clear the same two bytes without a parameter.
#include <algorithm>

#include "converters/converters.h"

namespace {

int digital_illusions_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 21)) return more;
    int count = static_cast<int>(b.be16(0));
    if (count < 1 || count > 31) return -1;
    long total = 0;
    if (!instruments_ok(b, 14, count, total)) return -1;
    long orders = b.be32(2), orders_end = b.be32(6), patterns = b.be32(10);
    if (orders > orders_end || orders_end > patterns || orders_end - orders > 128) return -1;
    if (orders < 14 + 8L * count || patterns > 0xFFFF) return -1;
    if (int more = needs_answer(b, orders_end)) return more;
    if (orders_end == orders || b.at(orders_end - 1) != 0xFF) return -1;
    for (long k = orders; k < orders_end - 1; k++)
        if (b.at(k) > 128) return -1;
    return 0;
}

// Decodes pattern `p` at `pos` into `pattern`; false on a note past the table.
bool decode_pattern(const byte_view &b, long pos, uint8_t *pattern) {
    for (int cell = 0; cell < 256; cell++) {
        int e = b.at(pos);
        if (e == 0xFF) {
            pos++;
            continue;
        }
        int second = b.at(pos + 1), note = (e & 3) << 4 | second >> 4;
        int param = e & 0x80 ? b.at(pos + 2) : 0;
        pos += e & 0x80 ? 3 : 2;
        if (note > 36) return false;
        pt_cell(pattern + 4 * cell, (e >> 2) & 0x1F, note, second & 0x0F, param);
    }
    return true;
}

int digital_illusions_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_view(in, 0, 0x10000);
    const byte_view b = buffer.view();
    if (digital_illusions_test(b, nullptr) != 0) return -1;
    int count = static_cast<int>(b.be16(0));
    pt_image image;
    for (int i = 0; i < count; i++) image.instruments[i].read_entry(b, 14 + 8L * i);
    long orders = b.be32(2), orders_end = b.be32(6);
    image.song_length = static_cast<int>(orders_end - orders - 1);
    b.copy(orders, image.orders, image.song_length);
    int highest = *std::max_element(image.orders, image.orders + 128);
    long table = 14 + 8L * count;
    if (table + 2 * (highest + 1) > orders) return -1; // the addresses stop at the orders
    for (int p = 0; p <= highest; p++)
        if (!decode_pattern(b, b.be16(table + 2 * p), image.add_pattern())) return -1;
    image.samples.push_back({static_cast<long>(b.be32(10)), image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter digital_illusions_converter = {
    "Digital Illusions", digital_illusions_test, digital_illusions_convert};
