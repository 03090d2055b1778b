// SPDX-License-Identifier: MIT
// The converter table's records and what every converter builds on: the view
// of the packed file a test routine inspects (loading/byte_view.h: the first
// bytes of the file, zeros beyond them), the capped output the conversion
// writes the Protracker module into, and the shared period table.
#pragma once

#include <cstdint>

#include "depackers/bounded_output.h"
#include "loading/byte_view.h"
#include "loading/data_handle.h"

// Output of a conversion. A write that fails (the cap, the stream) latches
// `failed`; the framework then fails the load.
struct converter_output {
    bounded_output stream;
    bool failed;
};

void put8(converter_output &out, int value);
void put16(converter_output &out, int value); // big-endian
void put_bytes(converter_output &out, const void *data, long length);
void put_zeros(converter_output &out, long length);
// Copies `length` bytes from the input, stopping early at its end.
void copy_input(converter_output &out, data_handle *in, long length);
// The empty instrument header that pads the table to 31 entries.
void put_empty_instruments(converter_output &out, int count);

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
