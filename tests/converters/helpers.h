// SPDX-License-Identifier: MIT
// Running one converter of the table on bytes in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "converters/converters.h"
#include "fixtures/mod_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

inline const module_converter &converter(const char *name) {
    for (int i = 0; module_converters[i]; i++)
        if (strcmp(module_converters[i]->name, name) == 0) return *module_converters[i];
    ADD_FAILURE() << "no converter " << name;
    return *module_converters[0];
}

inline int run_test(const char *name, const bytes &data, char *title = nullptr) {
    byte_view b{data.data(), static_cast<long>(data.size())};
    return converter(name).test(b, title);
}

// Runs the named converter's test on `data` and checks the result: 0
// (recognised) or -1 (refused) exactly, any count above 0 for `expected` 1
// ("needs more bytes"). A failure names the converter and `what`.
inline void expect_test_result(const char *name, const bytes &data, int expected,
                               const char *what) {
    int result = run_test(name, data);
    if (expected > 0)
        EXPECT_GT(result, 0) << name << ": " << what;
    else
        EXPECT_EQ(result, expected) << name << ": " << what;
}

// Converts `packed` with the named converter; the written module, or empty
// when the conversion or a read failed.
inline bytes convert(const char *name, const bytes &packed) {
    FILE *f = tmpfile();
    if (!f) return {};
    data_handle *h = handle_open_memory(packed.data(), static_cast<int>(packed.size()));
    converter_output out{};
    output_init(out.stream, f);
    int result = converter(name).convert(h, out);
    bool ok = result == 0 && handle_error(h) == 0 && !out.failed && output_flush(out.stream) == 0;
    handle_close(h);
    bytes written;
    if (ok) {
        long size = ftell(f);
        written.resize(static_cast<size_t>(size));
        rewind(f);
        if (fread(written.data(), 1, written.size(), f) != written.size()) written.clear();
    }
    fclose(f);
    return written;
}

// `converted` is `original` byte for byte; the first difference is named.
inline void expect_same(const bytes &converted, const bytes &original) {
    ASSERT_EQ(converted.size(), original.size());
    for (size_t at = 0; at < original.size(); at++)
        ASSERT_EQ(converted[at], original[at]) << "byte " << at;
}

// The named converter recognises `packed` and gives back `original`.
inline void expect_round_trip(const char *name, const bytes &packed, const bytes &original) {
    ASSERT_EQ(run_test(name, packed), 0) << name;
    expect_same(convert(name, packed), original);
}

// Adds one cell to a Protracker module description.
inline void put_cell(mod_writer_spec &s, int p, int row, int ch, int period, int ins, int fx,
                     int param) {
    s.cells.push_back({p, row, ch, period, ins, fx, param});
}

// Pattern 0 of The Player's round-trip modules: notes at both ends of the
// period table, the effects whose parameters the packers code (a slide up
// stored negative, by instrument `high`, whose bit 4 is set) and four
// repeated cells.
inline void put_player_pattern0(mod_writer_spec &s, int high) {
    put_cell(s, 0, 0, 0, 856, 1, 0, 0);
    put_cell(s, 0, 0, 1, 428, 17, 0xC, 0x20);
    put_cell(s, 0, 1, 1, 0, 0, 0, 0x37);        // arpeggio
    put_cell(s, 0, 2, 2, 113, high, 0xA, 0x30); // slide up: stored negative
    put_cell(s, 0, 3, 2, 0, 0, 0xA, 0x03);      // slide down
    put_cell(s, 0, 4, 3, 240, 2, 5, 0x20);
    put_cell(s, 0, 5, 3, 0, 0, 6, 0x04);
    put_cell(s, 0, 6, 3, 0, 0, 0xE, 0x11);
    put_cell(s, 0, 7, 0, 0, 0, 0xF, 0x06);
    for (int r = 10; r < 14; r++) put_cell(s, 0, r, 0, 320, 3, 1, 0x10); // repeated
}

// `b` with the bytes at `at` replaced by `values`.
inline bytes with(bytes b, size_t at, std::vector<uint8_t> values) {
    for (size_t i = 0; i < values.size(); i++) b[at + i] = values[i];
    return b;
}

} // namespace
