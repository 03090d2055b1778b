// SPDX-License-Identifier: MIT
// Byte sources over files, open streams and memory blocks, with endian
// readers that return all-ones on a short read and latch an error in the
// handle instead of failing loudly.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int HANDLE_FILE = 0;
constexpr int HANDLE_MEMORY = 1;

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
