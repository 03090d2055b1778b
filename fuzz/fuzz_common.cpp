// SPDX-License-Identifier: MIT
#include "fuzz_common.h"

#include <sys/types.h>

namespace {

// Only two numbers stand in for the file. Writing 10 bytes, seeking back to 4 and writing 2 more
// leaves position 6 and end 10, so SEEK_END still counts from the furthest byte written.
struct null_sink {
    off64_t position = 0;
    off64_t end = 0;
};

ssize_t sink_write(void *cookie, const char *, size_t size) {
    auto *s = static_cast<null_sink *>(cookie);
    s->position += static_cast<off64_t>(size);
    if (s->position > s->end) s->end = s->position;
    return static_cast<ssize_t>(size);
}

ssize_t sink_read(void *, char *, size_t) {
    return 0;
}

int sink_seek(void *cookie, off64_t *offset, int whence) {
    auto *s = static_cast<null_sink *>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->end;
    // A target before the start fails and leaves the position as it was.
    if (base + *offset < 0) return -1;
    s->position = base + *offset;
    *offset = s->position;
    return 0;
}

int sink_close(void *cookie) {
    // Reached through fclose, which thereby frees the sink allocated in open_null_stream.
    delete static_cast<null_sink *>(cookie);
    return 0;
}

} // namespace

FILE *open_null_stream() {
    cookie_io_functions_t io = {sink_read, sink_write, sink_seek, sink_close};
    return fopencookie(new null_sink, "w+", io);
}
