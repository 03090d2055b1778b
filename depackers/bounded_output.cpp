// SPDX-License-Identifier: MIT
// Capped output shared by every unpacker and converter: into memory, or
// buffered into a stream.
#include "depackers/bounded_output.h"

#include <cstring>

namespace {

int drain(bounded_output &out) {
    if (out.pending == 0) return 0;
    size_t n = out.pending;
    out.pending = 0;
    return fwrite(out.buffer, 1, n, out.stream) == n ? 0 : -1;
}

// Memory writes overwrite what lies at the position and extend the result
// past its end (a gap left by a seek reads as zeros).
int memory_write(bounded_output &out, const uint8_t *bytes, size_t length) {
    std::vector<uint8_t> &m = out.memory;
    size_t at = size_t(out.position);
    if (m.size() < at + length) {
        if (m.capacity() < at + length) {
            // Doubling keeps byte-wise writes cheap; never reserve past the cap.
            uint64_t want = uint64_t(m.capacity()) * 2;
            if (want < at + length) want = at + length;
            if (want > out.limit) want = out.limit;
            m.reserve(size_t(want));
        }
        m.resize(at + length);
    }
    memcpy(m.data() + at, bytes, length);
    out.position += length;
    return 0;
}

} // namespace

void output_init(bounded_output &out, FILE *stream, uint64_t limit) {
    out.stream = stream;
    out.limit = limit;
    out.position = 0;
    out.pending = 0;
    out.memory.clear();
}

void output_init_memory(bounded_output &out, uint64_t limit) {
    output_init(out, nullptr, limit);
}

int output_write(bounded_output &out, const void *data, size_t length) {
    if (length > out.limit || out.position > out.limit - length) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (length == 0) return 0;
    if (!out.stream) return memory_write(out, bytes, length);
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
    if (!out.stream) {
        if (out.position == out.memory.size()) {
            out.memory.push_back(value);
            out.position++;
            return 0;
        }
        return memory_write(out, &value, 1);
    }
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
    if (!out.stream) {
        out.position = offset;
        return 0;
    }
    if (drain(out) != 0) return -1;
    // The cap keeps the offset far below the range of long on every target.
    if (fseek(out.stream, long(offset), SEEK_SET) != 0) return -1;
    out.position = offset;
    return 0;
}

int output_flush(bounded_output &out) {
    if (!out.stream) return 0;
    if (drain(out) != 0) return -1;
    return fflush(out.stream) == 0 ? 0 : -1;
}
