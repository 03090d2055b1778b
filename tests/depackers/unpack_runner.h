// SPDX-License-Identifier: MIT
// Runs an unpacker over bytes in memory and returns what it wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The input is copied into a block of exactly its size, so a read past its
// end shows up under the address sanitizer.
inline unpack_result run_unpacker(int (*unpack)(byte_view, bounded_output &),
                                  const std::vector<uint8_t> &input,
                                  uint64_t limit = DEPACK_OUTPUT_LIMIT) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    if (!input.empty()) memcpy(exact.get(), input.data(), input.size());
    static bounded_output writer; // large; tests run one at a time
    output_init_memory(writer, limit);
    int status = unpack(byte_view{exact.get(), long(input.size())}, writer);
    unpack_result r{status, std::move(writer.memory)};
    writer.memory = {};
    return r;
}
