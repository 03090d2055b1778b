// SPDX-License-Identifier: MIT
// FC-M Packer: the tag "FC-M" with version 1.0, the title at 10 and 8-byte
// sample entries: a Protracker module cut into tagged pieces ("INST" the
// entries, "LONG" the song length, "PATT" the orders, "SONG" the 1024-byte
// patterns, "SAMP" the sample data).
#include <algorithm>

#include "converters/converters.h"

namespace {

int fcm_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 285)) return more;
    if (!b.tag(0, "FC-M") || b.at(4) != 1 || b.at(5) != 0) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(37 + 8 * i) > 64) return -1;
    copy_title(b, title, 10, 20);
    return 0;
}

int fcm_convert(data_handle *in, converter_output &out) {
    view_buffer buffer = read_view(in, 0, 0x124 + 128 + 4);
    const byte_view b = buffer.view();
    pt_image image;
    b.copy(10, image.title, 20);
    for (int i = 0; i < 31; i++) image.instruments[i].read_entry(b, 0x22 + 8L * i);
    image.song_length = b.at(0x11E);
    if (image.song_length == 0 || image.song_length > 128) return -1;
    b.copy(0x124, image.orders, image.song_length);
    if (!b.tag(0x124 + image.song_length, "SONG")) return -1;
    int patterns = 1 + *std::max_element(image.orders, image.orders + 128);
    if (handle_seek(in, 0x124 + image.song_length + 4, SEEK_SET) < 0) return -1;
    for (int p = 0; p < patterns; p++)
        if (handle_read(image.add_pattern(), 1, 1024, in) != 1024) return -1;
    uint8_t tag[4];
    if (handle_read(tag, 1, 4, in) != 4 || !std::equal(tag, tag + 4, "SAMP")) return -1;
    return write_pt_image_samples_here(image, in, out);
}

} // namespace

extern const module_converter fcm_converter = {"FC-M Packer", fcm_test, fcm_convert};
