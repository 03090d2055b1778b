// SPDX-License-Identifier: MIT
// Deflate data (RFC 1951) inflated by zlib straight through the capped
// writer, in pieces, so a bomb stops at the cap. Shared by the ZIP, gzip and
// MUSE unpackers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "depackers/bounded_output.h"
#include "loading/byte_view.h"

struct inflate_result {
    uint32_t crc;     // CRC-32 of the bytes written
    uint64_t written; // bytes written
    long consumed;    // input bytes the deflate stream took
};

// Inflates the raw deflate stream at the start of `in`. 0 when the stream
// ended properly; -1 on corrupt or truncated data or at the cap.
int inflate_raw(byte_view in, bounded_output &out, inflate_result &r);

// CRC-32 (the ZIP and gzip one) of `length` bytes.
uint32_t crc32_of(const uint8_t *data, size_t length);
