// SPDX-License-Identifier: MIT
// Data handles over standard I/O streams and memory blocks. Readers never fail
// loudly: a short read returns all-ones of its width and latches an error in
// the handle, which loaders inspect together with sizes and magic values.
// Memory handles never read outside their block and refuse seeks outside it.
#include "loading/data_handle.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace {

// The error of a failing stream operation: the system's number when the
// stream reports one, end of file (-1) or a plain short read (-2).
int stream_failure(FILE *f) {
    if (ferror(f)) return errno ? errno : EIO;
    return feof(f) ? -1 : -2;
}

// Reads `width` bytes; true when all arrived. Consumed bytes stay consumed.
bool stream_bytes(FILE *f, uint8_t *out, int width, int *err) {
    for (int i = 0; i < width; i++) {
        int c = getc(f);
        if (c == EOF) {
            if (err) *err = stream_failure(f);
            return false;
        }
        out[i] = static_cast<uint8_t>(c);
    }
    if (err) *err = 0;
    return true;
}

uint32_t little(const uint8_t *b, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | b[i];
    return v;
}

uint32_t big(const uint8_t *b, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; i++) v = v << 8 | b[i];
    return v;
}

bool bounded(const memory_block *m) {
    return m->size >= 0;
}

long remaining(const memory_block *m) {
    if (m->position < 0) return 0;
    return static_cast<long>(m->size) - m->position;
}

// Copies `width` bytes at the position and advances, or, when they are not
// all there, moves to the end (for widths above one byte) and fails.
bool memory_bytes(memory_block *m, uint8_t *out, int width) {
    if (bounded(m) && (m->position < 0 || remaining(m) < width)) {
        if (width > 1 && m->position >= 0) m->position = m->size;
        return false;
    }
    memcpy(out, m->data + m->position, width);
    m->position += width;
    return true;
}

FILE *stream_of(data_handle *h) {
    return static_cast<FILE *>(h->source);
}
memory_block *block_of(data_handle *h) {
    return static_cast<memory_block *>(h->source);
}

// One integer read through a handle, in the given width and byte order.
// `memory_fail` is the value a short read from memory gives, `stream_fail`
// the one from a stream (they differ only for 24 bits).
uint32_t handle_integer(data_handle *h, int width, bool big_endian, uint32_t stream_fail,
                        uint32_t memory_fail) {
    if (!h) return 0;
    uint8_t b[4];
    if (h->kind == HANDLE_FILE) {
        int err = 0;
        if (!stream_bytes(stream_of(h), b, width, &err)) {
            h->error = err;
            return stream_fail;
        }
    } else if (h->kind == HANDLE_MEMORY) {
        if (!memory_bytes(block_of(h), b, width)) {
            h->error = -1;
            return memory_fail;
        }
    } else {
        return 0;
    }
    return big_endian ? big(b, width) : little(b, width);
}

// Size of a stream: remembers the position, seeks to the end, tells and
// seeks back. -1 when the stream cannot tell or seek, or is above 2 GiB.
long stream_size(FILE *f) {
    long here = ftell(f);
    if (here < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
    long end = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0) return -1;
    return end < 0 || end > INT_MAX ? -1 : end;
}

data_handle *new_handle(int kind, int size, void *source) {
    data_handle *h = new (std::nothrow) data_handle;
    if (h) *h = {kind, size, source, 0};
    return h;
}

} // namespace

// Stream readers

uint8_t stream_read8(FILE *f, int *err) {
    uint8_t b[1];
    return stream_bytes(f, b, 1, err) ? b[0] : 0xFF;
}
uint32_t stream_read32l(FILE *f, int *err) {
    uint8_t b[4];
    return stream_bytes(f, b, 4, err) ? little(b, 4) : 0xFFFFFFFF;
}
uint32_t stream_read32b(FILE *f, int *err) {
    uint8_t b[4];
    return stream_bytes(f, b, 4, err) ? big(b, 4) : 0xFFFFFFFF;
}

// Memory-block primitives

size_t memory_read(void *buffer, size_t element_size, size_t count, memory_block *m) {
    if (!m || element_size == 0 || count == 0) return 0;
    size_t wanted = count > SIZE_MAX / element_size ? SIZE_MAX : element_size * count;
    size_t bytes = wanted;
    if (bounded(m)) {
        long left = remaining(m);
        if (left <= 0) return 0;
        if (static_cast<size_t>(left) < bytes) bytes = static_cast<size_t>(left);
    } else if (bytes > static_cast<size_t>(INT_MAX - m->position)) {
        bytes = static_cast<size_t>(INT_MAX - m->position); // the position stays an int
    }
    // Bit readers fetch one byte at a time: that case skips the copy call.
    if (bytes == 1)
        *static_cast<uint8_t *>(buffer) = m->data[m->position];
    else
        memcpy(buffer, m->data + m->position, bytes);
    m->position += static_cast<int>(bytes);
    return bytes / element_size;
}

// Every seek lands inside 0..size of a bounded block (never before its start
// for an unbounded one); a refused seek leaves the position unchanged.
int memory_seek(memory_block *m, long offset, int whence) {
    if (!m) return -1;
    long base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m->position; break;
    case SEEK_END:
        if (!bounded(m)) return -1;
        base = m->size;
        break;
    default: return -1;
    }
    if (offset < -base || offset > INT_MAX - base) return -1;
    long target = base + offset;
    if (bounded(m) && target > m->size) return -1;
    m->position = static_cast<int>(target);
    return 0;
}

// Opening and closing

data_handle *handle_open_path(const char *path) {
    if (!path) return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    long size = stream_size(f);
    data_handle *h = size < 0 ? nullptr : new_handle(HANDLE_FILE, static_cast<int>(size), f);
    if (!h) fclose(f);
    return h;
}

data_handle *handle_open_stream(FILE *stream) {
    if (!stream) return nullptr;
    return new_handle(HANDLE_FILE, static_cast<int>(stream_size(stream)), stream);
}

data_handle *handle_open_memory(const void *data, int size) {
    memory_block *m = new (std::nothrow) memory_block{static_cast<const uint8_t *>(data), 0, size};
    if (!m) return nullptr;
    data_handle *h = new_handle(HANDLE_MEMORY, size, m);
    if (!h) delete m;
    return h;
}

int handle_close(data_handle *h) {
    if (!h) return -1;
    int result = -1;
    if (h->kind == HANDLE_FILE) {
        result = fclose(stream_of(h));
    } else if (h->kind == HANDLE_MEMORY) {
        delete block_of(h);
        result = 0;
    }
    delete h;
    return result;
}

// Reading through a handle

uint8_t handle_read8(data_handle *h) {
    return static_cast<uint8_t>(handle_integer(h, 1, false, 0xFF, 0xFF));
}

int8_t handle_read8s(data_handle *h) {
    // A short read gives 0 from a stream and -1 from memory.
    return static_cast<int8_t>(handle_integer(h, 1, false, 0x00, 0xFF));
}

uint32_t handle_read16l(data_handle *h) {
    return handle_integer(h, 2, false, 0xFFFF, 0xFFFF);
}
uint32_t handle_read16b(data_handle *h) {
    return handle_integer(h, 2, true, 0xFFFF, 0xFFFF);
}
uint32_t handle_read24l(data_handle *h) {
    return handle_integer(h, 3, false, 0x00FFFFFF, 0xFFFFFFFF);
}
uint32_t handle_read24b(data_handle *h) {
    return handle_integer(h, 3, true, 0x00FFFFFF, 0xFFFFFFFF);
}
uint32_t handle_read32l(data_handle *h) {
    return handle_integer(h, 4, false, 0xFFFFFFFF, 0xFFFFFFFF);
}
uint32_t handle_read32b(data_handle *h) {
    return handle_integer(h, 4, true, 0xFFFFFFFF, 0xFFFFFFFF);
}

size_t handle_read(void *buffer, size_t element_size, size_t count, data_handle *h) {
    if (!h || !buffer) return 0;
    if (h->kind == HANDLE_FILE) {
        FILE *f = stream_of(h);
        size_t got = fread(buffer, element_size, count, f);
        if (got < count && element_size > 0) h->error = stream_failure(f);
        return got;
    }
    if (h->kind == HANDLE_MEMORY) {
        size_t got = memory_read(buffer, element_size, count, block_of(h));
        if (got < count && element_size > 0) h->error = -1;
        return got;
    }
    return 0;
}

int handle_seek(data_handle *h, long offset, int whence) {
    if (!h) return -1;
    if (h->kind == HANDLE_FILE) {
        if (fseek(stream_of(h), offset, whence) == 0) return 0;
        h->error = errno ? errno : EINVAL;
        return -1;
    }
    if (h->kind == HANDLE_MEMORY) {
        if (memory_seek(block_of(h), offset, whence) == 0) return 0;
        h->error = EINVAL;
        return -1;
    }
    return -1;
}

long handle_tell(data_handle *h) {
    if (!h) return -1;
    if (h->kind == HANDLE_FILE) {
        long position = ftell(stream_of(h));
        if (position < 0) h->error = errno ? errno : EINVAL;
        return position;
    }
    if (h->kind == HANDLE_MEMORY) return block_of(h)->position;
    return -1;
}

int handle_size(data_handle *h) {
    return h ? h->size : -1;
}

// An unbounded block never reports the end: its caller vouches for it and
// every loader stops on its own counts.
int handle_eof(data_handle *h) {
    if (!h) return 1;
    if (h->kind == HANDLE_FILE) return feof(stream_of(h)) ? 1 : 0;
    if (h->kind == HANDLE_MEMORY) {
        memory_block *m = block_of(h);
        return bounded(m) && remaining(m) < 1 ? 1 : 0;
    }
    return 1;
}

int handle_error(data_handle *h) {
    if (!h) return 0;
    int e = h->error;
    h->error = 0;
    return e;
}
