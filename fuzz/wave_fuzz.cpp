// SPDX-License-Identifier: MIT
// The WAVE reader of the sound-effect channels: the input goes into a
// private temporary file that qel_smix_load_sample reads into a slot, again
// into the loaded slot, and into a fresh one; a sound that loads is played
// over the bundled demo module for a moment.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qel.h"

namespace {

// Created once; a plain array, so the exit handler that removes the file
// never sees a destroyed object.
char wave_file[4096];

const char *wave_path() {
    if (!wave_file[0]) {
        const char *base = std::getenv("TMPDIR");
        std::snprintf(wave_file, sizeof wave_file, "%s/qel-wave-XXXXXX",
                      base && *base ? base : "/tmp");
        int fd = mkstemp(wave_file);
        if (fd < 0) std::abort();
        close(fd);
    }
    return wave_file;
}

std::vector<uint8_t> demo_module;

void play_over_module(qel_context ctx) {
    if (qel_start_player(ctx, 22050, 0) != 0) return;
    qel_smix_play_sample(ctx, 0, 60, 64, 0);
    qel_smix_play_sample(ctx, 0, 30, 64, 1);
    static uint8_t buffer[4099];
    for (int i = 0; i < 5; ++i) qel_play_buffer(ctx, buffer, sizeof buffer, 0);
    qel_end_player(ctx);
}

bool write_file(const char *path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = wave_path();
    if (!write_file(path, data, size)) return 0;
    qel_context ctx = qel_create_context();
    if (!ctx) return 0;
    const bool module = !demo_module.empty() &&
                        qel_load_module_from_memory(ctx, demo_module.data(),
                                                    static_cast<long>(demo_module.size())) == 0;
    if (qel_start_smix(ctx, 2, 2) == 0) {
        qel_smix_load_sample(ctx, 1, path);
        qel_smix_load_sample(ctx, 1, path); // a loaded slot loaded again
        qel_smix_release_sample(ctx, 1);
        if (qel_smix_load_sample(ctx, 0, path) == 0 && module) play_over_module(ctx);
    }
    qel_free_context(ctx);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit([] { unlink(wave_path()); });
    if (FILE *f = std::fopen(QEL_SOURCE_DIR "/examples/demo.mod", "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            demo_module.insert(demo_module.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return 0;
}
