// SPDX-License-Identifier: MIT
// Reading a whole module file into memory, for the peer render tools
// (peer_pcm, peer_render).
#pragma once

#include <cstdio>
#include <vector>

// The bytes of `path` in `data`; false when it cannot be opened or is empty.
inline bool read_file(const char *path, std::vector<char> &data) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    return !data.empty();
}
