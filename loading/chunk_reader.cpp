// SPDX-License-Identifier: MIT
// The chunk walk: read an id (the sequence ends where one cannot be read
// whole), step over a nested RIFF header when asked, read and adjust the size,
// hand a bounded child reader to the handler, and move to the chunk's end.
#include "loading/chunk_reader.h"

uint32_t chunk_id(const char *id, int id_size) {
    uint32_t v = 0;
    bool ended = false;
    for (int i = 0; i < id_size; i++) {
        uint8_t c = ended ? 0 : static_cast<uint8_t>(id[i]);
        if (!c) ended = true;
        v = v << 8 | c;
    }
    return v;
}

void chunk_reader::on(const char *id, chunk_handler handler) {
    handlers.push_back({chunk_id(id, id_size), handler});
}

namespace {

bool read_id(cursor &c, int id_size, uint32_t &id) {
    if (c.left() < id_size) return false;
    id = 0;
    for (int i = 0; i < id_size; i++) id = id << 8 | c.u8();
    return c.ok();
}

// The stored size adjusted by the flags; false when it is invalid.
bool adjust_size(uint32_t stored, int flags, int id_size, uint32_t &size) {
    uint64_t s = stored;
    if (flags & CHUNK_PAD_2) {
        if (stored == 0xFFFFFFFF) return false;
        s = (s + 1) & ~uint64_t(1);
    }
    if (flags & CHUNK_PAD_4) {
        if (stored > 0xFFFFFFFC) return false;
        s = (s + 3) & ~uint64_t(3);
    }
    if (flags & CHUNK_SIZE_HAS_HEADER) {
        uint64_t header = static_cast<uint64_t>(id_size) + 4;
        if (s < header) return false;
        s -= header;
    }
    size = static_cast<uint32_t>(s);
    return true;
}

} // namespace

int chunk_reader::read(cursor &c, void *state, void *extra) const {
    int width = id_size < 1 ? 1 : id_size > 4 ? 4 : id_size;
    const uint32_t riff = chunk_id("RIFF", width);
    while (!c.at_end()) {
        uint32_t id;
        if (!read_id(c, width, id)) return 0;
        if ((flags & CHUNK_STEP_RIFF) && width == 4 && id == riff) {
            if (!c.skip(8) || !read_id(c, width, id)) return 0;
        }
        uint32_t stored = (flags & CHUNK_LITTLE_ENDIAN) ? c.le32() : c.be32();
        uint32_t size;
        if (!c.ok() || !adjust_size(stored, flags, width, size)) return -1;
        if (size > CHUNK_MAX_SIZE) return -1;
        cursor data = c.sub(size);
        for (const entry &e : handlers) {
            if (e.id != id) continue;
            if (e.handler(state, size, data, extra) < 0) return -1;
            break;
        }
    }
    return 0;
}
