// SPDX-License-Identifier: MIT
// Polly Tracker: the whole file is one run-length coded 64 KiB memory image
// of the tracker, with the patterns, the order list, the title, the sample
// table and the sample data at fixed places. One byte per cell: a note of
// the single octave and an instrument, or a pattern break.
#include <cstdint>
#include <vector>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

constexpr int POLLY_IMAGE = 65536;
constexpr int POLLY_MARK = 0xAE;
constexpr int POLLY_ORDERS = 0x1F00;
constexpr int POLLY_ORDER_COUNT = 128;
constexpr int POLLY_STARTS = 8065;
constexpr int POLLY_LENGTHS = 8081;
constexpr int POLLY_TITLE = 0x1FA0;
constexpr int POLLY_TITLE_LENGTH = 16;
constexpr int POLLY_TEMPO = 8129;
constexpr int POLLY_SAMPLE_AREA = 8192;
constexpr int POLLY_INSTRUMENTS = 15;
constexpr int POLLY_ROWS = 64;
constexpr int POLLY_CHANNELS = 4;

// The image from the bytes after the mark: 0xAE, c stands for c copies of
// the next byte, except that c = 1 is one 0xAE itself. Stops at the end of
// the data or of the image; returns how many image bytes were decoded.
int decode_image(cursor &c, std::vector<uint8_t> &image) {
    image.assign(POLLY_IMAGE, 0);
    int at = 0;
    while (at < POLLY_IMAGE && !c.at_end()) {
        const int b = c.u8();
        if (b != POLLY_MARK) {
            image[at++] = static_cast<uint8_t>(b);
            continue;
        }
        const int count = c.u8();
        if (!c.ok()) break;
        if (count == 1) {
            image[at++] = POLLY_MARK;
            continue;
        }
        const int value = c.u8();
        for (int k = 0; k < count && at < POLLY_IMAGE; k++)
            image[at++] = static_cast<uint8_t>(value);
    }
    return at;
}

bool validate(const std::vector<uint8_t> &image) {
    for (int i = 0; i < POLLY_ORDER_COUNT; i++) {
        const int o = image[POLLY_ORDERS + i];
        if (o && o < 0xE0) return false;
    }
    return true;
}

// Reads the mark and decodes the image; false when this is no Polly file.
// `decoded` gets the number of image bytes the file really holds.
bool read_image(data_handle *h, int start, std::vector<uint8_t> &image, int *decoded = nullptr) {
    cursor c = chunked_source(h, start);
    if (c.u8() != POLLY_MARK || !c.ok()) return false;
    const int n = decode_image(c, image);
    if (decoded) *decoded = n;
    return validate(image);
}

void copy_title(char *dst, const std::vector<uint8_t> &image) {
    copy_clean_name(dst, reinterpret_cast<const char *>(image.data() + POLLY_TITLE),
                    POLLY_TITLE_LENGTH);
}

int polly_test(data_handle *h, char *title, int start) {
    const long here = handle_tell(h);
    std::vector<uint8_t> image;
    const bool ok = read_image(h, start, image);
    handle_seek(h, here, SEEK_SET);
    if (!ok) return -1;
    if (title) copy_title(title, image);
    return 0;
}

int read_orders(module_record &mod, const std::vector<uint8_t> &image) {
    int n = 0;
    for (; n < POLLY_ORDER_COUNT && image[POLLY_ORDERS + n]; n++)
        mod.orders[n] = static_cast<uint8_t>(image[POLLY_ORDERS + n] + 32);
    mod.length = n;
    return patterns_named(mod, 256);
}

void read_patterns(module_record &mod, const std::vector<uint8_t> &image) {
    for (int p = 0; p < mod.num_patterns; p++)
        for (int r = 0; r < POLLY_ROWS; r++)
            for (int ch = 0; ch < POLLY_CHANNELS; ch++) {
                const int b = image[p * 256 + r * POLLY_CHANNELS + ch];
                note_event &e = *cell(mod, p, r, ch);
                if (b == 0xF0) {
                    e.fx_type = EFFECT_PATTERN_BREAK;
                    continue;
                }
                if (b & 15) e.note = static_cast<uint8_t>(48 + (b & 15));
                e.instrument = static_cast<uint8_t>(b >> 4);
            }
}

// Samples live in the image from page 16 on; one reaching past the image
// is cut at its end, and past the bytes the file decoded to (a cut file
// leaves the rest of the image empty: no sample data is made up).
int read_samples(loaded_module &m, std::vector<uint8_t> &image, int decoded) {
    module_record &mod = m.mod;
    for (int i = POLLY_SAMPLE_AREA; i < POLLY_IMAGE; i++)
        image[i] = static_cast<uint8_t>(image[i] * 4);
    for (int i = 0; i < POLLY_INSTRUMENTS; i++) {
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        mod.instruments[i].fadeout = 4095;
        const int page = image[POLLY_STARTS + i];
        if (page <= 15) continue;
        const int from = 4096 + 256 * page;
        int length = image[POLLY_LENGTHS + i] * 256;
        if (length > decoded - from) length = decoded > from ? decoded - from : 0;
        sample &s = mod.samples[i];
        s.length = length;
        if (length > 0 &&
            load_sample(&m, nullptr, LOAD_FROM_BUFFER | LOAD_UNSIGNED, s, image.data() + from) < 0)
            return -1;
    }
    return 0;
}

int polly_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    std::vector<uint8_t> image;
    int decoded = 0;
    if (!read_image(h, start, image, &decoded)) return -1;
    copy_title(mod.name, image);
    set_module_type(mod, "Polly Tracker");
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    m.c4_rate = 8287;
    mod.num_channels = POLLY_CHANNELS;
    mod.initial_speed = 3;
    mod.initial_bpm = image[POLLY_TEMPO] * 125 / 136;
    for (int c = 0; c < POLLY_CHANNELS; c++) mod.channels[c].pan = 128;
    mod.num_patterns = read_orders(mod, image);
    mod.num_instruments = mod.num_samples = POLLY_INSTRUMENTS;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (alloc_pattern_grid(mod, POLLY_ROWS) < 0) return -1;
    read_patterns(mod, image);
    return read_samples(m, image, decoded);
}

} // namespace

extern const loader_entry polly_loader = {"Polly Tracker", polly_test, polly_load};
