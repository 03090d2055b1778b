// SPDX-License-Identifier: MIT
// Runs an unpacker over bytes in memory and returns what it wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "depackers/unpackers.h"

struct unpack_result {
    int status;
    std::vector<uint8_t> output;
};

inline std::vector<uint8_t> read_whole_stream(FILE *f) {
    std::vector<uint8_t> bytes;
    fseek(f, 0, SEEK_SET);
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

inline unpack_result run_unpacker(int (*unpack)(FILE *, bounded_output &),
                                  std::vector<uint8_t> input,
                                  uint64_t limit = DEPACK_OUTPUT_LIMIT) {
    if (input.empty()) input.resize(1); // fmemopen refuses an empty buffer
    FILE *in = fmemopen(input.data(), input.size(), "rb");
    FILE *out = tmpfile();
    static bounded_output writer; // large; tests run one at a time
    output_init(writer, out, limit);
    int status = unpack(in, writer);
    if (status >= 0 && output_flush(writer) != 0) status = -100;
    unpack_result r{status, read_whole_stream(out)};
    fclose(in);
    fclose(out);
    return r;
}
