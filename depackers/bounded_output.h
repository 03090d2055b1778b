// SPDX-License-Identifier: MIT
// The one way unpackers and converters write their result: a writer with a
// size cap, so a small hostile file cannot grow a huge result (decompression
// bomb). It writes either into memory (the unpackers) or, buffered, into a
// stream (the converters). Every write and seek is checked against the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Largest unpacked module accepted from any unpacker or external program.
constexpr uint64_t DEPACK_OUTPUT_LIMIT = uint64_t(256) << 20;

struct bounded_output {
    FILE *stream;                // not owned; null: the bytes go to `memory`
    uint64_t limit;              // no byte may land at or beyond this offset
    uint64_t position;           // offset of the next byte written
    size_t pending;              // bytes in `buffer` not yet given to the stream
    std::vector<uint8_t> memory; // the result of a memory writer
    uint8_t buffer[8192];
};

void output_init(bounded_output &out, FILE *stream, uint64_t limit = DEPACK_OUTPUT_LIMIT);
// A writer whose result collects in `out.memory`.
void output_init_memory(bounded_output &out, uint64_t limit = DEPACK_OUTPUT_LIMIT);
// Each returns 0, or -1 when the bytes would pass the cap or the stream
// refuses them.
int output_write(bounded_output &out, const void *data, size_t length);
int output_write8(bounded_output &out, uint8_t value);
int output_write16l(bounded_output &out, uint16_t value);
// Moves the write position to `offset`; skipped ranges read back as zeros.
int output_seek(bounded_output &out, uint64_t offset);
// Hands everything buffered to the stream and flushes it (nothing to do for
// a memory writer).
int output_flush(bounded_output &out);
