// SPDX-License-Identifier: MIT
// Loads one file three ways (path, memory block, open stream) through the
// public API and records what each gave: the result, the module's MD5 and
// type, and a digest of the first seconds of rendered PCM.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loading/md5.h"
#include "qel.h"

struct load_outcome {
    int status = -100;
    std::string md5; // hex, empty when the load failed
    std::string type;
    std::string pcm; // MD5 of two seconds at 44.1 kHz, hex
};

inline std::string hex_of(const uint8_t *bytes, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// Fills md5, type and pcm from a context that holds a module.
inline void describe_loaded(qel_context ctx, load_outcome &r) {
    qel_module_info_record info;
    qel_get_module_info(ctx, &info);
    r.md5 = hex_of(info.md5, 16);
    r.type = info.mod ? info.mod->type : "";
    if (qel_start_player(ctx, 44100, 0) != 0) return;
    std::vector<uint8_t> pcm(44100 * 4 * 2);
    int got = qel_play_buffer(ctx, pcm.data(), int(pcm.size()), 0);
    qel_end_player(ctx);
    if (got < 0) return;
    md5_state s;
    md5_init(s);
    md5_update(s, pcm.data(), pcm.size());
    uint8_t d[16];
    md5_final(s, d);
    r.pcm = hex_of(d, 16);
}

enum class load_way { path, memory, stream };

inline load_outcome load_one_way(const std::string &path, load_way way) {
    load_outcome r;
    qel_context ctx = qel_create_context();
    if (way == load_way::path) {
        r.status = qel_load_module(ctx, path.c_str());
    } else {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            qel_free_context(ctx);
            return r;
        }
        if (way == load_way::stream) {
            r.status = qel_load_module_from_file(ctx, f);
        } else {
            std::vector<uint8_t> bytes;
            uint8_t chunk[16384];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
                bytes.insert(bytes.end(), chunk, chunk + n);
            r.status = qel_load_module_from_memory(ctx, bytes.data(), long(bytes.size()));
        }
        fclose(f);
    }
    if (r.status == 0) describe_loaded(ctx, r);
    qel_free_context(ctx);
    return r;
}
