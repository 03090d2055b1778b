// SPDX-License-Identifier: MIT
// What the fuzz targets share: a FILE that swallows every byte written to it
// (unpackers and converters write through a capped stream; the fuzzers only
// care that they get there safely) and an input view over memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// A write-only stream that discards its bytes but keeps track of the
// position, so seeks and flushes behave as on a real file.
FILE *open_null_stream();

// A read-only stream over `size` bytes at `data`; `size` must not be 0
// (fmemopen refuses empty buffers, so callers skip empty inputs).
inline FILE *open_input_stream(const uint8_t *data, size_t size) {
    return fmemopen(const_cast<uint8_t *>(data), size, "rb");
}
