// SPDX-License-Identifier: MIT
// The walker of IFF- and RIFF-style chunk sequences (id, 32-bit size, data)
// shared by the chunked formats. A loader registers a handler per chunk id;
// each handler reads its chunk through a bounded child cursor, so it can
// never run into the next chunk, and the walk moves on to the stated end of
// the chunk whatever the handler read.
#pragma once

#include <cstdint>
#include <vector>

#include "loading/cursor.h"

constexpr int CHUNK_LITTLE_ENDIAN = 0x01;   // sizes are little-endian (else big)
constexpr int CHUNK_SIZE_HAS_HEADER = 0x02; // a size counts the id and size fields
constexpr int CHUNK_PAD_2 = 0x04;           // sizes are rounded up to even
constexpr int CHUNK_PAD_4 = 0x08;           // sizes are rounded up to a multiple of 4
constexpr int CHUNK_STEP_RIFF = 0x10;       // a nested "RIFF" header is stepped over

// Chunks larger than this fail the walk, handled or not.
constexpr uint32_t CHUNK_MAX_SIZE = 0x400000;

// `size` is the chunk's size after the flags' rounding; `data` reads at most
// that many bytes (fewer when the file ends inside the chunk). 0 or negative.
using chunk_handler = int (*)(void *state, uint32_t size, cursor &data, void *extra);

struct chunk_reader {
    struct entry {
        uint32_t id;
        chunk_handler handler;
    };
    std::vector<entry> handlers;
    int id_size = 4; // 1..4 bytes
    int flags = 0;

    // Registers `handler` for the id whose first id_size characters are `id`;
    // the first registration of an id wins.
    void on(const char *id, chunk_handler handler);
    // Walks the chunks from the cursor's position to its end: 0 when the
    // sequence ended (an id that cannot be read whole, or the end of the
    // data), -1 when a size is invalid or too large or a handler failed.
    int read(cursor &c, void *state, void *extra = nullptr) const;
};

// The id_size-byte chunk id as a number (big-endian), as `on` stores it.
uint32_t chunk_id(const char *id, int id_size);
