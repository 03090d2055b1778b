// SPDX-License-Identifier: MIT
// The sequential reader: bounds first, then the source. A handle is sought to
// the cursor's own position before each read, so several cursors (a parent and
// its children) can share one handle.
#include "loading/cursor.h"

#include <cstring>
#include <limits>

#include "loading/loader_helpers.h"

cursor cursor::over(data_handle *h, int64_t start) {
    cursor c;
    c.h = h;
    c.pos = start < 0 ? 0 : start;
    int size = h ? handle_size(h) : 0;
    // A negative size means unknown; the end then stays open until a short read in `read` pulls it
    // in.
    c.end = size >= 0 ? size : std::numeric_limits<int64_t>::max();
    if (!h) c.end = 0;
    return c;
}

cursor cursor::over(byte_view v) {
    cursor c;
    c.data = v.data;
    c.end = v.size > 0 ? v.size : 0;
    return c;
}

size_t cursor::read(void *dst, size_t n) {
    auto *out = static_cast<uint8_t *>(dst);
    size_t want = n;
    if (static_cast<uint64_t>(left()) < want) want = static_cast<size_t>(left());
    size_t got = 0;
    if (want > 0) {
        if (data) {
            std::memcpy(out, data + pos, want);
            // Seeks only when another user of the handle has moved it, so sequential reads cost no
            // seek. A failed seek leaves `got` at 0 and is treated as a short read.
            got = want;
        } else if (h && pos <= std::numeric_limits<long>::max() &&
                   (handle_tell(h) == pos ||
                    handle_seek(h, static_cast<long>(pos), SEEK_SET) == 0)) {
            got = handle_read(out, 1, want, h);
        }
    }
    pos += static_cast<int64_t>(got);
    if (got < n) {
        // Zeroing the tail keeps the integer readers defined: be32 with only 12 34 (hex) left
        // yields 0x12340000.
        std::memset(out + got, 0, n - got);
        failed = true;
        // Makes at_end() true, so loops over a handle of unknown size stop.
        if (got < want) end = pos; // the source ended before its stated size
    }
    return got;
}

uint8_t cursor::u8() {
    if (data && pos < end) return data[pos++];
    uint8_t b = 0;
    read(&b, 1);
    return b;
}

uint32_t cursor::be16() {
    uint8_t b[2];
    read(b, 2);
    // The `::` is needed: the member be16 hides the free decoder of the same name.
    return ::be16(b);
}

uint32_t cursor::le16() {
    uint8_t b[2];
    read(b, 2);
    return ::le16(b);
}

uint32_t cursor::be24() {
    uint8_t b[3];
    read(b, 3);
    return ::be24(b);
}

uint32_t cursor::le24() {
    uint8_t b[3];
    read(b, 3);
    return ::le24(b);
}

uint32_t cursor::be32() {
    uint8_t b[4];
    read(b, 4);
    return ::be32(b);
}

uint32_t cursor::le32() {
    uint8_t b[4];
    read(b, 4);
    return ::le32(b);
}

bool cursor::skip(int64_t n) {
    if (n < 0 || n > left()) {
        // Skipping 10 with 4 left moves 4 and fails; a negative n fails without moving.
        if (n > 0) pos = end;
        failed = true;
        return false;
    }
    pos += n;
    return true;
}

bool cursor::seek(int64_t position) {
    if (position < 0 || position > end) {
        failed = true;
        return false;
    }
    pos = position;
    return true;
}

void cursor::text(char *dst, int n) {
    if (n < 0) n = 0;
    char raw[256];
    if (n > 255) n = 255;
    read(raw, static_cast<size_t>(n));
    copy_clean_name(dst, raw, n);
}

cursor cursor::sub(int64_t n) {
    cursor child = *this;
    child.failed = false;
    if (n < 0) n = 0;
    // Comparing n with left() avoids overflow in pos + n. At pos 100 and end 120, sub(50) gives a
    // child over 100..120 and leaves the parent at 120.
    child.end = n < left() ? pos + n : end;
    pos = child.end;
    return child;
}

data_handle *cursor::handle_here() {
    if (!h || pos > std::numeric_limits<long>::max()) return nullptr;
    // The handle knows nothing of `end`, so a direct reader can run past a child's bound, and
    // `pos` does not follow what it reads.
    if (handle_tell(h) != pos && handle_seek(h, static_cast<long>(pos), SEEK_SET) != 0)
        return nullptr;
    return h;
}
