// SPDX-License-Identifier: MIT
// One input, three ways in: loaded from memory, from an open stream on a
// temporary file holding the same bytes, and (when a file of that size is a
// module file and no unpacker claims it) by the temporary file's path. The
// three must agree on the result, the first sequence's duration and the
// first half second of sound; a disagreement aborts.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel.h"

namespace {

constexpr int RATE = 22050;
constexpr int PCM_BYTES = RATE * 2; // half a second of 16-bit stereo
constexpr size_t MIN_PATH_SIZE = 256;

struct outcome {
    int result = 0;
    int duration = 0;
    std::vector<uint8_t> pcm;
    bool operator==(const outcome &o) const {
        return result == o.result && duration == o.duration && pcm == o.pcm;
    }
};

outcome finish(qel_context ctx, int result) {
    outcome out;
    out.result = result;
    if (result == 0) {
        qel_module_info_record info{};
        qel_get_module_info(ctx, &info);
        out.duration = info.num_sequences > 0 ? info.sequences[0].duration : 0;
        if (qel_start_player(ctx, RATE, 0) == 0) {
            out.pcm.resize(PCM_BYTES);
            if (qel_play_buffer(ctx, out.pcm.data(), PCM_BYTES, 0) < 0) out.pcm.clear();
            qel_end_player(ctx);
        }
        qel_release_module(ctx);
    }
    qel_free_context(ctx);
    return out;
}

// The process's temporary file, rewritten for every input.
const std::string &temp_path() {
    static std::string path = [] {
        char name[] = "/tmp/qel_agree_fuzz_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

bool write_temp(const uint8_t *data, size_t size) {
    FILE *f = std::fopen(temp_path().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Size 0 means "unknown size" to the memory loader; never pass it.
    if (size == 0 || size > INT_MAX / 2) return 0;
    if (!write_temp(data, size)) return 0;
    qel_context ctx = qel_create_context();
    if (!ctx) return 0;
    const outcome memory = finish(ctx, qel_load_module_from_memory(ctx, data, long(size)));

    FILE *f = std::fopen(temp_path().c_str(), "rb");
    if (!f) return 0;
    ctx = qel_create_context();
    if (!ctx) {
        std::fclose(f);
        return 0;
    }
    const outcome stream = finish(ctx, qel_load_module_from_file(ctx, f));
    std::fclose(f);
    if (!(stream == memory)) {
        std::fprintf(stderr, "stream load %d (%d ms) vs memory load %d (%d ms)\n", stream.result,
                     stream.duration, memory.result, memory.duration);
        std::abort();
    }

    // Every load unpacks alike; only files shorter than a module are refused
    // by path.
    if (size >= MIN_PATH_SIZE) {
        ctx = qel_create_context();
        if (!ctx) return 0;
        const outcome path = finish(ctx, qel_load_module(ctx, temp_path().c_str()));
        if (!(path == memory)) {
            std::fprintf(stderr, "path load %d (%d ms) vs memory load %d (%d ms)\n", path.result,
                         path.duration, memory.result, memory.duration);
            std::abort();
        }
    }
    return 0;
}
