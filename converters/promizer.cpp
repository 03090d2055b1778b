// SPDX-License-Identifier: MIT
// Promizer 1.8a and 1.0c: the module follows the packer's 68000 replay
// code, recognised by its first instructions and its version byte. After
// the code: the sample data's distance, the pattern data's size, 8-byte
// sample entries, the song length × 4, one 32-bit pattern offset per
// position, the patterns as 16-bit indexes into a table of distinct
// Protracker cells (a pattern ends after the row of a break or jump), the
// table, the sample data. Periods are stored finetuned. 1.8a's layout sits
// 4 bytes further on.
#include <algorithm>
#include <cmath>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr uint8_t promizer_start[16] = {0x60, 0x38, 0x60, 0x00, 0x00, 0xA0, 0x60, 0x00,
                                        0x01, 0x3E, 0x60, 0x00, 0x01, 0x0C, 0x48, 0xE7};

// The two versions differ in the replay code's version byte at 21 and two
// bytes of it at 36 and 37.
struct promizer_variant {
    int id, at36, at37;
    long shift; // of the whole layout past the replay code
};

constexpr promizer_variant promizer18a = {0xD2, 0x11, 0x00, 4};
constexpr promizer_variant promizer10c = {0xCE, 0x10, 0xFC, 0};

constexpr long SAMPLES_DISTANCE = 0x1164, PATTERN_SIZE = 0x1168, ENTRIES = 0x116C;
constexpr long SONG = 0x1264, OFFSETS = 0x1266, PATTERNS = 0x1466;

int promizer_test(const byte_view &b, char *, const promizer_variant &v) {
    if (int more = needs_answer(b, 22)) return more;
    if (!std::equal(promizer_start, promizer_start + 16, b.data) || b.at(21) != v.id) return -1;
    if (int more = needs_answer(b, 4714)) return more;
    if (b.at(4713) % 4 || b.at(36) != v.at36 || b.at(37) != v.at37) return -1;
    return 0;
}

// The note index whose period, tuned by `finetune` (-8..7, eighths of a
// semitone), is nearest to `period`; 0 for no period.
int note_of_tuned_period(int period, int finetune) {
    if (period == 0) return 0;
    int best = 1;
    double nearest = 1e9;
    for (int i = 1; i <= 36; i++) {
        double tuned = converter_periods[i] * std::pow(2.0, -finetune / 96.0);
        if (std::fabs(tuned - period) < nearest) nearest = std::fabs(tuned - period), best = i;
    }
    return best;
}

// Writes a table cell with its period put back to finetune 0.
void untuned_cell(const uint8_t *c, const pt_image &image, uint8_t *o) {
    int instrument = (c[0] & 0xF0) | c[2] >> 4;
    int period = (c[0] & 0x0F) << 8 | c[1];
    int finetune =
        instrument >= 1 && instrument <= 31 ? image.instruments[instrument - 1].finetune : 0;
    int signed_finetune = (finetune & 0x0F) >= 8 ? (finetune & 0x0F) - 16 : finetune & 0x0F;
    pt_cell(o, instrument, note_of_tuned_period(period, signed_finetune), c[2] & 0x0F, c[3]);
}

int promizer_convert(data_handle *in, converter_output &out, const promizer_variant &v) {
    view_buffer buffer = read_input(in);
    const byte_view b = buffer.view().from(v.shift);
    pt_image image;
    for (int i = 0; i < 31; i++) image.instruments[i].read_entry(b, ENTRIES + 8L * i);
    image.song_length = static_cast<int>(b.be16(SONG) / 4);
    if (image.song_length == 0 || image.song_length > 128) return -1;
    long pattern_size = b.be32(PATTERN_SIZE), table = PATTERNS + pattern_size;
    if (pattern_size > b.size) return -1;
    // One pattern per distinct offset, in order of first use.
    std::vector<long> offsets;
    for (int k = 0; k < image.song_length; k++) {
        long offset = b.be32(OFFSETS + 4L * k);
        auto found = std::find(offsets.begin(), offsets.end(), offset);
        image.orders[k] = static_cast<uint8_t>(found - offsets.begin());
        if (found == offsets.end()) offsets.push_back(offset);
    }
    for (long offset : offsets) {
        if (offset < 0 || offset >= pattern_size) return -1;
        uint8_t *pattern = image.add_pattern();
        long pos = PATTERNS + offset;
        bool ends = false;
        for (int row = 0; row < 64 && !ends; row++)
            for (int ch = 0; ch < 4; ch++, pos += 2) {
                const long index = b.be16(pos);
                uint8_t cell[4];
                b.copy(table + 4 * index, cell, 4);
                untuned_cell(cell, image, pattern + 16 * row + 4 * ch);
                int effect = cell[2] & 0x0F;
                if (effect == 0xB || effect == 0xD) ends = true;
            }
    }
    long samples = v.shift + PATTERN_SIZE + static_cast<long>(b.be32(SAMPLES_DISTANCE));
    image.samples.push_back({samples, image.sample_bytes()});
    return write_pt_image(image, in, out);
}

} // namespace

extern const module_converter promizer18a_converter = {
    "Promizer 1.8a", variant_test<promizer18a, promizer_test>,
    variant_convert<promizer18a, promizer_convert>};
extern const module_converter promizer10c_converter = {
    "Promizer 1.0c", variant_test<promizer10c, promizer_test>,
    variant_convert<promizer10c, promizer_convert>};
