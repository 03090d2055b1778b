// SPDX-License-Identifier: MIT
// Loads through each of the three entry points from one byte vector: the
// path and stream loads go through a temporary file written for the case.
#include "robustness/three_loads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "qel.h"

namespace {

constexpr int RATE = 44100;
constexpr int PCM_BYTES = RATE * 4;   // one second of 16-bit stereo
constexpr size_t MIN_PATH_SIZE = 256; // shorter files are refused by path

// A temporary file holding `data`, removed when it goes out of scope.
struct temp_copy {
    std::string path;
    explicit temp_copy(const std::vector<uint8_t> &data) {
        char name[] = "/tmp/qel_agree_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return;
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
        path = name;
    }
    ~temp_copy() {
        if (!path.empty()) unlink(path.c_str());
    }
};

int load(qel_context ctx, const std::vector<uint8_t> &data, load_way way) {
    if (way == load_way::memory)
        return qel_load_module_from_memory(ctx, data.data(), long(data.size()));
    temp_copy copy(data);
    if (copy.path.empty()) return -QEL_ERR_SYSTEM;
    if (way == load_way::path) return qel_load_module(ctx, copy.path.c_str());
    FILE *f = fopen(copy.path.c_str(), "rb");
    if (!f) return -QEL_ERR_SYSTEM;
    int result = qel_load_module_from_file(ctx, f);
    fclose(f);
    return result;
}

} // namespace

load_outcome load_outcome_of(const std::vector<uint8_t> &data, load_way way) {
    load_outcome out;
    qel_context ctx = qel_create_context();
    if (!ctx) {
        out.result = -QEL_ERR_SYSTEM;
        return out;
    }
    out.result = load(ctx, data, way);
    if (out.result == 0) {
        qel_module_info_record info{};
        qel_get_module_info(ctx, &info);
        out.duration = info.num_sequences > 0 && info.sequences ? info.sequences[0].duration : 0;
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

load_outcome expect_three_loads_agree(const std::string &label, const std::vector<uint8_t> &data) {
    load_outcome memory = load_outcome_of(data, load_way::memory);
    for (load_way way : {load_way::path, load_way::stream}) {
        const char *name = way == load_way::path ? "path" : "stream";
        load_outcome other = load_outcome_of(data, way);
        if (way == load_way::path && data.size() < MIN_PATH_SIZE) {
            // A file this short is no module file, whatever a block of it is.
            EXPECT_EQ(other.result, -QEL_ERR_FORMAT) << label << ": short path";
            continue;
        }
        EXPECT_EQ(other.result, memory.result) << label << ": " << name << " vs memory";
        EXPECT_EQ(other.duration, memory.duration) << label << ": " << name << " vs memory";
        EXPECT_TRUE(other.pcm == memory.pcm) << label << ": " << name << " PCM vs memory";
    }
    return memory;
}
