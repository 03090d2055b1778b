// SPDX-License-Identifier: MIT
// A sequential reader over a data handle or a byte view. Reads past the end
// (of the source, or of a bounded child made by `sub`) come back short or as
// zeros and latch `failed`, so a loader reads a whole record and checks once.
// Positions are 64-bit: a size field of 0xFFFFFFF8 can never turn into a
// backwards seek.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loading/byte_view.h"
#include "loading/data_handle.h"

struct cursor {
    data_handle *h = nullptr;      // the source, or
    const uint8_t *data = nullptr; // the bytes of a view (position 0 = data[0])
    int64_t pos = 0;               // absolute position in the source
    int64_t end = 0;               // reads stop here (INT64_MAX when unknown)
    bool failed = false;

    // Over a handle from `start` to its end (unbounded if its size is unknown).
    static cursor over(data_handle *h, int64_t start);
    // Over the bytes of a view.
    static cursor over(byte_view v);

    int64_t left() const { return end > pos ? end - pos : 0; }
    bool at_end() const { return pos >= end; }
    bool ok() const { return !failed; }

    // Copies up to n bytes; returns how many were there (the rest of `dst`
    // is zeroed and the cursor fails when fewer than n were).
    size_t read(void *dst, size_t n);
    uint8_t u8();
    int8_t s8() { return static_cast<int8_t>(u8()); }
    uint32_t be16();
    uint32_t le16();
    uint32_t be24();
    uint32_t le24();
    uint32_t be32();
    uint32_t le32();
    // Moves n bytes on (fails past the end; the position stops at the end).
    bool skip(int64_t n);
    // Moves to an absolute position inside 0..end (fails otherwise).
    bool seek(int64_t position);
    // Reads an n-byte text field (n <= 255) into dst (n + 1 bytes), cleaned
    // as every name is (copy_clean_name: stops at a zero, unprintable bytes
    // become '.', trailing spaces are cut).
    void text(char *dst, int n);
    // A child reader over the next n bytes (fewer if the parent ends first,
    // which is no failure of the parent); the parent moves past them whatever
    // the child reads, and the child can never read beyond them.
    cursor sub(int64_t n);
    // The handle positioned at the cursor, for routines that read a handle
    // directly (load_sample); null for a view.
    data_handle *handle_here();
};
