// SPDX-License-Identifier: MIT
// Shared pieces of the chunked loaders: a bounded source and sample data read
// through a bounded reader.
#include "loaders/chunked_common.h"

#include <vector>

cursor chunked_source(data_handle *h, int start) {
    if (!h || handle_size(h) < 0) {
        cursor none;
        none.failed = true;
        return none;
    }
    return cursor::over(h, start);
}

int load_sample_in(loaded_module &m, cursor &c, int load_flags, sample &s) {
    if (s.length <= 0) return 0;
    const int width = s.flags & SAMPLE_16BIT ? 2 : 1;
    const int64_t frames_there = c.left() / width;
    if (s.length > frames_there) s.length = static_cast<int>(frames_there);
    if (s.length <= 0) {
        s.length = 0;
        return 0;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(s.length) * width);
    c.read(bytes.data(), bytes.size());
    return load_sample(&m, nullptr, load_flags | LOAD_FROM_BUFFER, s, bytes.data());
}
