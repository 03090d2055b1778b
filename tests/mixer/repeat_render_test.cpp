// SPDX-License-Identifier: MIT
// Renders are repeatable: the same corpus file gives identical bytes twice in
// one process and in two threads at once, with every interpolation. Skips
// when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qel.h"

namespace {

namespace fs = std::filesystem;

// Takes one module from each format directory, plays it through the library's C interface and
// reduces the output to a hash and a byte count. The test compares a first render with a second
// one, then with two running concurrently. Each render creates and frees its own context, so the
// two threads share only the path and settings, which they read.
std::vector<std::string> sample_files() {
    std::vector<std::string> picked;
    const fs::path root = fs::path(QEL_CORPUS_DIR) / "files";
    // With an error code, a directory that can't be opened gives an empty range instead of
    // throwing, so that format is left out.
    std::error_code ec;
    for (const char *format : {"mod", "xm", "s3m", "it"}) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(root / format, ec))
            if (e.is_regular_file()) names.push_back(e.path().string());
        // Directory order is unspecified; sorting keeps the middle pick stable, index 2 for four
        // or five names.
        std::sort(names.begin(), names.end());
        if (!names.empty()) picked.push_back(names[names.size() / 2]);
    }
    return picked;
}

struct render_result {
    uint64_t hash = 1469598103934665603ull; // FNV-1a over every byte
    long bytes = 0;
    bool loaded = false;
};

render_result render(const std::string &path, int interp, int seconds) {
    render_result r;
    qel_context ctx = qel_create_context();
    if (!ctx) return r;
    if (qel_load_module(ctx, path.c_str()) == 0 && qel_start_player(ctx, 44100, 0) == 0) {
        r.loaded = true;
        qel_set_player(ctx, QEL_PARAM_INTERPOLATION, interp);
        qel_frame_info_record fi;
        // At 4 bytes per frame, 20 seconds is 3528000 bytes. The limit is tested before each
        // buffer, so the total can run past it.
        while (r.bytes < 44100L * 4 * seconds && qel_play_frame(ctx) == 0) {
            qel_get_frame_info(ctx, &fi);
            // Leaves before hashing, so the buffer that first reports a loop isn't counted.
            if (fi.loop_count > 0) break;
            const auto *b = static_cast<const uint8_t *>(fi.buffer);
            for (int i = 0; i < fi.buffer_size; ++i) r.hash = (r.hash ^ b[i]) * 1099511628211ull;
            r.bytes += fi.buffer_size;
        }
        qel_end_player(ctx);
    }
    qel_free_context(ctx);
    return r;
}

TEST(RepeatRender, SameBytesTwiceAndInTwoThreads) {
    const std::vector<std::string> files = sample_files();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << QEL_CORPUS_DIR;
    for (const std::string &path : files) {
        for (int interp : {QEL_INTERP_NEAREST, QEL_INTERP_LINEAR, QEL_INTERP_SPLINE}) {
            SCOPED_TRACE(path + " interpolation " + std::to_string(interp));
            const render_result first = render(path, interp, 20);
            if (!first.loaded) continue; // a format without a loader yet
            // Two empty renders would both keep the seed hash and compare equal, proving nothing.
            ASSERT_GT(first.bytes, 0);
            const render_result second = render(path, interp, 20);
            EXPECT_EQ(second.bytes, first.bytes);
            EXPECT_EQ(second.hash, first.hash);
            render_result a, b;
            // Each thread writes its own result, read only after both joins.
            std::thread ta([&] { a = render(path, interp, 20); });
            std::thread tb([&] { b = render(path, interp, 20); });
            ta.join();
            tb.join();
            EXPECT_EQ(a.hash, first.hash);
            EXPECT_EQ(b.hash, first.hash);
            EXPECT_EQ(a.bytes, first.bytes);
            EXPECT_EQ(b.bytes, first.bytes);
        }
    }
}

} // namespace
