// SPDX-License-Identifier: MIT
// Capped, buffered output stream shared by every unpacker.
#include "depackers/bounded_output.h"

#include <cstring>

namespace {

int drain(bounded_output &out) {
    if (out.pending == 0) return 0;
    size_t n = out.pending;
    out.pending = 0;
    return fwrite(out.buffer, 1, n, out.stream) == n ? 0 : -1;
}

} // namespace

void output_init(bounded_output &out, FILE *stream, uint64_t limit) {
    out.stream = stream;
    out.limit = limit;
    out.position = 0;
    out.pending = 0;
}

int output_write(bounded_output &out, const void *data, size_t length) {
    if (length > out.limit || out.position > out.limit - length) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out.position += length;
    while (length > 0) {
        if (out.pending == sizeof out.buffer && drain(out) != 0) return -1;
        size_t n = sizeof out.buffer - out.pending;
        if (n > length) n = length;
        memcpy(out.buffer + out.pending, bytes, n);
        out.pending += n;
        bytes += n;
        length -= n;
    }
    return 0;
}

int output_write8(bounded_output &out, uint8_t value) {
    if (out.position >= out.limit) return -1;
    if (out.pending == sizeof out.buffer && drain(out) != 0) return -1;
    out.buffer[out.pending++] = value;
    out.position++;
    return 0;
}

int output_write16l(bounded_output &out, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value & 0xFF), uint8_t(value >> 8)};
    return output_write(out, bytes, 2);
}

int output_seek(bounded_output &out, uint64_t offset) {
    if (offset > out.limit) return -1;
    if (offset == out.position) return 0;
    if (drain(out) != 0) return -1;
    // The cap keeps the offset far below the range of long on every target.
    if (fseek(out.stream, long(offset), SEEK_SET) != 0) return -1;
    out.position = offset;
    return 0;
}

int output_flush(bounded_output &out) {
    if (drain(out) != 0) return -1;
    return fflush(out.stream) == 0 ? 0 : -1;
}
