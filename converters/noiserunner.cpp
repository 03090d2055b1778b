// SPDX-License-Identifier: MIT
// NoiseRunner: a Protracker "M.K." module overwritten in place. The title
// and the names give way to 31 16-byte sample entries (0, volume, the
// sample's memory address, length, the loop's memory address, loop length,
// a finetune code), the song and "M.K." stay where they were, and each cell
// is re-coded as effect code, parameter, note index × 2 and instrument × 8.
// The sample data stays after the patterns in instrument order.
#include <cstring>

#include "converters/converters.h"

namespace {

constexpr long PATTERNS = 1084;
constexpr int HIGHEST_NOTE_BYTE = 72; // note 36 × 2
constexpr int LAST_EFFECT_CODE = 0x3C;
constexpr int FINETUNE_CODE = 0xF0; // a finetune byte below this is left-over data

// The Protracker effect of a stored effect code (a multiple of 4). 0x0C is
// "no effect" and so effect 0: with a parameter, arpeggio.
constexpr uint8_t EFFECTS[16] = {3, 1, 2, 0, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};

bool entries_ok(const byte_view &b) {
    for (int i = 0; i < 31; i++) {
        long e = 16 * i, address = b.be32(e + 2), loop = b.be32(e + 8);
        if (b.at(e) != 0 || b.at(e + 1) > 64 || loop < address) return false;
        if (!loop_fits(b.be16(e + 6), (loop - address) / 2, b.be16(e + 12))) return false;
    }
    return true;
}

int noiserunner_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1500)) return more;
    if (!b.tag(1080, "M.K.")) return -1;
    // The sizes where the module's headers were: the first half lies in the
    // new entries, the rest in the untouched old headers.
    long sizes = 0;
    for (int i = 0; i < 31; i++) sizes += b.be16(42 + 30 * i);
    int highest = 0;
    if (sizes == 0 || !entries_ok(b) || !song_ok(b, 950, 952, 0, highest)) return -1;
    long cells = 256L * (highest + 1);
    if (int more = needs_answer(b, PATTERNS + 4 * cells)) return more;
    for (long j = 0; j < cells; j++) {
        long c = PATTERNS + 4 * j;
        int code = b.at(c), note = b.at(c + 2);
        if (code % 4 || code > LAST_EFFECT_CODE || note > HIGHEST_NOTE_BYTE || note % 2 ||
            b.at(c + 3) % 8)
            return -1;
    }
    return 0;
}

int noiserunner_convert(data_handle *in, converter_output &out) {
    view_buffer head = read_view(in, 0, PATTERNS);
    const byte_view h = head.view();
    int highest = 0;
    if (!song_ok(h, 950, 952, 0, highest)) return -1;
    long end = PATTERNS + 1024L * (highest + 1);
    view_buffer buffer = read_view(in, 0, end);
    const byte_view b = buffer.view();
    if (noiserunner_test(b, nullptr) != 0) return -1;
    pt_image image;
    for (int i = 0; i < 31; i++) {
        long e = 16 * i;
        pt_image_instrument &ins = image.instruments[i];
        ins.volume = b.at(e + 1);
        ins.length = static_cast<int>(b.be16(e + 6));
        ins.loop_start = static_cast<int>((b.be32(e + 8) - b.be32(e + 2)) / 2);
        ins.loop_length = static_cast<int>(b.be16(e + 12));
        if (b.at(e + 14) >= FINETUNE_CODE) ins.finetune = b.at(e + 14) & 0x0F;
    }
    image.song_length = b.at(950);
    std::memcpy(image.orders, buffer.bytes.data() + 952, sizeof image.orders);
    for (int p = 0; p <= highest; p++) {
        uint8_t *pattern = image.add_pattern();
        for (int j = 0; j < 256; j++) {
            long c = PATTERNS + 1024L * p + 4 * j;
            pt_cell(pattern + 4 * j, b.at(c + 3) / 8, b.at(c + 2) / 2, EFFECTS[b.at(c) / 4],
                    b.at(c + 1));
        }
    }
    if (handle_seek(in, end, SEEK_SET) < 0) return -1;
    return write_pt_image_samples_here(image, in, out);
}

} // namespace

extern const module_converter noiserunner_converter = {"NoiseRunner", noiserunner_test,
                                                       noiserunner_convert};
