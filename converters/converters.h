// SPDX-License-Identifier: MIT
// The converter table's records and what every converter builds on: the view
// of the packed file a test routine inspects (loading/byte_view.h: the first
// bytes of the file, zeros beyond them), the instrument and song checks most
// tests share, the Protracker image a conversion fills in and its writer
// into the capped output, and the shared period table.
#pragma once

#include <cstdint>
#include <vector>

#include "depackers/bounded_output.h"
#include "loading/byte_view.h"
#include "loading/data_handle.h"

// Output of a conversion, written only by write_pt_image. A write that fails
// (the cap, the stream) latches `failed`; the framework then fails the load.
struct converter_output {
    bounded_output stream;
    bool failed;
    // The packed file's folder and name on a path load, else null: where a
    // song saved apart from its samples finds them (open_sample_companion).
    const char *dir_name = nullptr, *base_name = nullptr;
};

struct module_converter {
    const char *name;
    // 0 = accept, negative = reject, n > 0 = n more bytes are needed to decide.
    // `title` (at least 21 bytes, zeroed by the caller) may be null.
    int (*test)(const byte_view &b, char *title);
    // Writes the Protracker module; 0 or negative. `in` is at offset 0.
    int (*convert)(data_handle *in, converter_output &out);
};

// Null-terminated, in the order the tests are tried: the first to accept wins.
extern const module_converter *const module_converters[];
constexpr int CONVERTER_COUNT = 43;

inline bool converter_live(const module_converter &c) {
    return c.test && c.convert;
}

// The input's first 4 MiB (all of a smaller file) as a zero-padded view:
// the converters that read a packed file in place keep below that.
view_buffer read_input(data_handle *in);

// Period of note index 0..36 (0 = no note; 1..36 = 856 down to 113).
extern const uint16_t converter_periods[37];

// A test's answer when `bytes` are needed: the count missing, or 0.
inline int needs_answer(const byte_view &b, long bytes) {
    long missing = b.needs(bytes);
    return missing > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(missing);
}

// A loop that ends at most one word past the sample (Protracker's "no loop"
// of length 1 on an empty sample included). All values in words.
inline bool loop_fits(long length, long loop_start, long loop_length) {
    return 2 * loop_start + 2 * loop_length <= 2 * length + 2;
}

// ---- Checks most tests share ------------------------------------------------

// Copies a `length`-byte title at `at` when `title` is not null.
void copy_title(const byte_view &b, char *title, long at, int length);

// `count` instrument entries from `at`, `stride` bytes apart, each a length,
// finetune, volume, loop start and loop length (sizes in words); false on an
// implausible one (finetune above 15, volume above 64, a loop past the end).
// `total` gets the sample bytes.
bool instruments_ok(const byte_view &b, long at, int count, long &total, long stride = 8);

// A song length 1..127 at `length_at` and 128 orders at `orders_at`, each
// below 0x80 and, when `zero_from` is not negative, zero from that many
// entries past the song length. `highest` gets the highest order.
bool song_ok(const byte_view &b, long length_at, long orders_at, int zero_from, int &highest);

// ---- Family variants --------------------------------------------------------

// The table routines of one variant of a family: the family's routine with
// the variant record bound, so a family writes its test and its conversion
// once and the table entries name the variants.
template <const auto &variant, auto routine> int variant_test(const byte_view &b, char *title) {
    return routine(b, title, variant);
}
template <const auto &variant, auto routine>
int variant_convert(data_handle *in, converter_output &out) {
    return routine(in, out, variant);
}

// ---- The Protracker image a conversion builds -------------------------------

// One 30-byte instrument header; sizes in words. The default is the empty
// instrument that pads the table (loop length 1: no loop).
struct pt_image_instrument {
    uint8_t name[22] = {};
    int length = 0, finetune = 0, volume = 0, loop_start = 0, loop_length = 1;

    // Reads the eight bytes that follow the name in a Protracker header,
    // stored at `at` of `b`: length, finetune, volume, loop start, loop
    // length (words big-endian).
    void read_entry(const byte_view &b, long at);
};

// Bytes of the input copied after the patterns as one sample's data.
// `delta`: the bytes are stored as differences and are summed back.
struct pt_sample_span {
    long offset, length;
    bool delta = false;
};

// The four-channel "M.K." module a converter writes: the header, the 1024-
// byte patterns in file order and where in the input the sample data is.
struct pt_image {
    uint8_t title[20] = {};
    pt_image_instrument instruments[31];
    int song_length = 0, restart = 0x7F;
    uint8_t orders[128] = {};
    std::vector<uint8_t> patterns;
    std::vector<pt_sample_span> samples;

    // Appends a pattern of empty cells; its 64 rows of four 4-byte cells.
    uint8_t *add_pattern();
    // Reads title, instruments, song length, restart and orders from the
    // 1080 bytes of a Protracker header before its tag.
    void read_header(const uint8_t *header);
    // The sample bytes of all instruments together (twice their lengths).
    long sample_bytes() const;
};

// Writes the image: the header with the tag "M.K.", the patterns, then each
// sample span read from `in` (a span cut short by the end of the input is
// no error). 0, or -1 when a span cannot be reached.
int write_pt_image(const pt_image &image, data_handle *in, converter_output &out);

// Cuts instrument `ins` and its span `s` to the sample bytes a file of
// `size` bytes holds (none when the span starts past it), dropping a loop
// that no longer fits; so a sample cut by the end of the file moves no
// later sample. A negative `size` (not known) leaves both alone.
void fit_sample_to_file(pt_image_instrument &ins, pt_sample_span &s, long size);

// The common layout: one span of every instrument's sample data starting
// where `in` is now (just past the patterns), then the image written.
int write_pt_image_samples_here(pt_image &image, data_handle *in, converter_output &out);

// Sample data saved apart from the song: the file named like the song with
// its "P60."/"P61." prefix replaced by "SMP.", in the song's folder, opened
// when it holds exactly `bytes`. Null otherwise, and always on memory and
// stream loads (no folder). Close it with handle_close.
data_handle *open_sample_companion(const converter_output &out, long bytes);

// One Protracker cell: the instrument (its high nibble goes with the period,
// its low one with the effect), the note as a period-table index
// (0 = none; an index past the table writes no note either), the effect and
// its parameter. The effect shares a byte with the instrument's low bits and
// is not masked, so a packer's stray bits come through as they were.
inline void pt_cell(uint8_t *o, int instrument, int note, int effect, int param) {
    int period = note >= 0 && note <= 36 ? converter_periods[note] : 0;
    o[0] = static_cast<uint8_t>((instrument & 0xF0) | period >> 8);
    o[1] = static_cast<uint8_t>(period);
    o[2] = static_cast<uint8_t>(instrument << 4 | effect);
    o[3] = static_cast<uint8_t>(param);
}
