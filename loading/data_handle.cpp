// SPDX-License-Identifier: MIT
// Data handles over standard I/O streams and memory blocks. Readers never fail
// loudly: a short read returns all-ones of its width and latches an error in
// the handle, which loaders inspect together with sizes and magic values.
// Memory handles never read outside their block; every kind refuses seeks
// outside 0..size (the rule is in the header).
#include "loading/data_handle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <unistd.h>
#endif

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

// One integer read through a handle, in the given width and byte order;
// all-ones of the width on a short read from either kind of handle.
uint32_t handle_integer(data_handle *h, int width, bool big_endian) {
    if (!h) return 0;
    const uint32_t all_ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint8_t b[4];
    if (h->kind == HANDLE_FILE) {
        int err = 0;
        if (!stream_bytes(stream_of(h), b, width, &err)) {
            h->error = err;
            return all_ones;
        }
    } else if (h->kind == HANDLE_MEMORY) {
        if (!memory_bytes(block_of(h), b, width)) {
            h->error = -1;
            return all_ones;
        }
    } else {
        return 0;
    }
    return big_endian ? big(b, width) : little(b, width);
}

// Size of a stream: remembers the position, seeks to the end, tells and
// seeks back. -1 when the stream cannot tell or seek, -2 when it holds more
// than MAX_HANDLE_SIZE bytes.
long stream_size(FILE *f) {
    long here = ftell(f);
    if (here < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
    long end = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0) return -1;
    if (end < 0) return -1;
    return end > MAX_HANDLE_SIZE ? -2 : end;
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

FILE *open_regular_file(const char *path) {
    if (!path) return nullptr;
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path, &st) != 0 || !(st.st_mode & _S_IFREG)) return nullptr;
    return fopen(path, "rb");
#else
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
#endif
}

data_handle *handle_open_path(const char *path) {
    FILE *f = open_regular_file(path);
    if (!f) return nullptr;
    long size = stream_size(f);
    data_handle *h = size < 0 ? nullptr : new_handle(HANDLE_FILE, static_cast<int>(size), f);
    if (!h) fclose(f);
    return h;
}

// A stream too large for a handle is refused, as a path of that size is.
data_handle *handle_open_stream(FILE *stream) {
    if (!stream) return nullptr;
    long size = stream_size(stream);
    if (size < -1) return nullptr;
    return new_handle(HANDLE_FILE, static_cast<int>(size), stream);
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
    return static_cast<uint8_t>(handle_integer(h, 1, false));
}

int8_t handle_read8s(data_handle *h) {
    return static_cast<int8_t>(handle_integer(h, 1, false));
}

uint32_t handle_read16l(data_handle *h) {
    return handle_integer(h, 2, false);
}
uint32_t handle_read16b(data_handle *h) {
    return handle_integer(h, 2, true);
}
uint32_t handle_read24l(data_handle *h) {
    return handle_integer(h, 3, false);
}
uint32_t handle_read24b(data_handle *h) {
    return handle_integer(h, 3, true);
}
uint32_t handle_read32l(data_handle *h) {
    return handle_integer(h, 4, false);
}
uint32_t handle_read32b(data_handle *h) {
    return handle_integer(h, 4, true);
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

// A seek outside 0..size is refused alike for both kinds and latches
// nothing; only a failing system call on a stream latches its error.
int handle_seek(data_handle *h, long offset, int whence) {
    if (!h) return -1;
    if (h->kind == HANDLE_MEMORY) return memory_seek(block_of(h), offset, whence);
    if (h->kind != HANDLE_FILE) return -1;
    FILE *f = stream_of(h);
    long base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR:
        base = ftell(f);
        if (base < 0) return -1;
        break;
    case SEEK_END:
        if (h->size < 0) return -1;
        base = h->size;
        break;
    default: return -1;
    }
    if (offset < -base || offset > MAX_HANDLE_SIZE - base) return -1;
    long target = base + offset;
    if (h->size >= 0 && target > h->size) return -1;
    if (fseek(f, target, SEEK_SET) == 0) return 0;
    h->error = errno ? errno : EINVAL;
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
    if (h->kind == HANDLE_FILE) {
        FILE *f = stream_of(h);
        if (h->size < 0) return feof(f) ? 1 : 0;
        long here = ftell(f);
        return here < 0 || here >= h->size ? 1 : 0;
    }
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
