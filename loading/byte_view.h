// SPDX-License-Identifier: MIT
// A read-only view of bytes in which every byte past the end reads as zero,
// so a format test is a pure function of the first bytes of a file and can
// say how many more it needs instead of reading out of bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "loading/bytes.h"
#include "loading/data_handle.h"

struct byte_view {
    const uint8_t *data;
    long size;

    uint8_t at(long offset) const { return offset >= 0 && offset < size ? data[offset] : 0; }
    uint32_t be16(long offset) const { return uint32_t(at(offset)) << 8 | at(offset + 1); }
    uint32_t le16(long offset) const { return uint32_t(at(offset + 1)) << 8 | at(offset); }
    uint32_t be24(long offset) const { return uint32_t(at(offset)) << 16 | be16(offset + 1); }
    uint32_t le24(long offset) const { return uint32_t(at(offset + 2)) << 16 | le16(offset); }
    uint32_t be32(long offset) const { return be16(offset) << 16 | be16(offset + 2); }
    uint32_t le32(long offset) const { return le16(offset + 2) << 16 | le16(offset); }
    // 0 when `bytes` are there, else how many more are needed.
    long needs(long bytes) const { return bytes > size ? bytes - size : 0; }
    // True when the bytes at `offset` are `text` (its length, no terminator).
    bool tag(long offset, const char *text) const {
        for (long i = 0; text[i]; i++)
            if (at(offset + i) != uint8_t(text[i])) return false;
        return true;
    }
    // Copies `length` bytes (zeros past the end) into `dst`.
    void copy(long offset, void *dst, long length) const {
        auto *out = static_cast<uint8_t *>(dst);
        for (long i = 0; i < length; i++) out[i] = at(offset + i);
    }
    // The bytes from `offset` on (an empty view past the end).
    byte_view from(long offset) const {
        if (offset < 0 || offset >= size) return {data, 0};
        return {data + offset, size - offset};
    }
};

// The first bytes of a handle read once into memory, for a test to inspect
// as a view. The handle is read from `start`; fewer bytes than asked for is
// not an error (the view is just shorter), and the handle is put back where
// it was.
struct view_buffer {
    std::vector<uint8_t> bytes;
    byte_view view() const { return {bytes.data(), static_cast<long>(bytes.size())}; }
};

inline view_buffer read_view(data_handle *h, long start, long length) {
    view_buffer b;
    if (length <= 0) return b;
    long here = handle_tell(h);
    int error = h->error; // a short read here is no failure of the handle
    int size = handle_size(h);
    if (size >= 0) {
        long left = size - start;
        if (left < length) length = left > 0 ? left : 0;
    }
    b.bytes.resize(static_cast<size_t>(length));
    if (length > 0 && handle_seek(h, start, SEEK_SET) == 0)
        b.bytes.resize(handle_read(b.bytes.data(), 1, b.bytes.size(), h));
    else
        b.bytes.clear();
    handle_seek(h, here, SEEK_SET);
    h->error = error;
    return b;
}
