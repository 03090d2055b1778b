// SPDX-License-Identifier: MIT
// Byte sources over files, open streams and memory blocks, with endian
// readers that return all-ones on a short read and latch an error in the
// handle instead of failing loudly.
//
// Every kind of handle follows one rule at and past its end, so a module
// loads the same from a path, a memory block or a stream:
// - A seek to a position from 0 to the size (the end itself included)
//   succeeds. A seek before the start or past the end returns -1, leaves
//   the position where it was and latches nothing: the caller checks the
//   result. SEEK_END needs a known size.
// - A fixed-width read that finds fewer bytes than its width returns
//   all-ones of its width (-1 from handle_read8s), leaves the position at
//   the end and latches -1 (a system error number on an I/O failure).
// - handle_read returns the whole elements read; the bytes of a partial
//   element are consumed, and a short read latches as above.
// - handle_eof is true when the position is at the end.
// An unbounded memory block (size -1) has no end: only seeks before its
// start fail, and its caller vouches for every read.
// Path and stream handles hold at most MAX_HANDLE_SIZE bytes.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int HANDLE_FILE = 0;
constexpr int HANDLE_MEMORY = 1;
// The largest file or block a handle accepts (positions stay an int).
constexpr long MAX_HANDLE_SIZE = 0x7FFFFFFF;

struct memory_block {
    const uint8_t *data; // not owned
    int position;
    int size; // negative = unbounded
};

struct data_handle {
    int kind;
    int size;     // -1 = unknown
    void *source; // FILE* or memory_block*
    int error;
};

// Opens a regular file for reading without following it into anything
// else: the open does not block (a named pipe would wait for a writer), the
// descriptor is checked to be a regular file and is not inherited by child
// processes. Every path the library opens goes through it. Null otherwise.
FILE *open_regular_file(const char *path);

data_handle *handle_open_path(const char *path);
data_handle *handle_open_stream(FILE *stream);
data_handle *handle_open_memory(const void *data, int size);
int handle_close(data_handle *h);

uint8_t handle_read8(data_handle *h);
int8_t handle_read8s(data_handle *h);
uint32_t handle_read16l(data_handle *h);
uint32_t handle_read16b(data_handle *h);
uint32_t handle_read24l(data_handle *h);
uint32_t handle_read24b(data_handle *h);
uint32_t handle_read32l(data_handle *h);
uint32_t handle_read32b(data_handle *h);
size_t handle_read(void *buffer, size_t element_size, size_t count, data_handle *h);
int handle_seek(data_handle *h, long offset, int whence);
long handle_tell(data_handle *h);
int handle_size(data_handle *h);
int handle_eof(data_handle *h);
int handle_error(data_handle *h);

// Stream readers. `err` may be null.
uint8_t stream_read8(FILE *f, int *err);
uint32_t stream_read32l(FILE *f, int *err);
uint32_t stream_read32b(FILE *f, int *err);

// Memory-block primitives
size_t memory_read(void *buffer, size_t element_size, size_t count, memory_block *m);
int memory_seek(memory_block *m, long offset, int whence);

// RAII owner for loader and pipeline code.
struct handle_closer {
    void operator()(data_handle *h) const {
        if (h) handle_close(h);
    }
};
