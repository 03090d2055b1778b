// SPDX-License-Identifier: MIT
// Guard for speed work: a few real modules rendered at 44.1 kHz, 16-bit
// stereo, with linear and spline interpolation, must hash to the digests
// recorded before any optimisation. Faster code may not change one output
// byte. Each render stops at the module's end or after 60 seconds. Skipped
// when the corpus folder is absent.
//
// When a change of playback is intended (a fixed effect, say), run
//   QEL_PRINT_DIGESTS=1 ./qel_tests --gtest_filter='RenderDigest*'
// and paste the printed rows over the table below, saying why in the commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "loading/md5.h"
#include "qel.h"

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 44100;
constexpr long MAX_FRAMES = 60L * RATE;

struct digest_case {
    const char *file; // under the corpus's files/ folder
    int interpolation;
    const char *md5; // of the little-endian 16-bit stereo PCM
};

constexpr digest_case digest_cases[] = {
#include "render_digests.inc"
};

std::string hex(const uint8_t d[16]) {
    char out[33];
    for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// Renders the file and returns the digest of its PCM, or "" when it fails
// to load or start.
std::string render_digest(const std::string &path, int interpolation, long *frames) {
    qel_context ctx = qel_create_context();
    if (!ctx) return "";
    std::string digest;
    if (qel_load_module(ctx, path.c_str()) == 0 && qel_start_player(ctx, RATE, 0) == 0) {
        qel_set_player(ctx, QEL_PARAM_INTERPOLATION, interpolation);
        md5_state md5;
        md5_init(md5);
        qel_frame_info_record fi;
        *frames = 0;
        while (*frames < MAX_FRAMES && qel_play_frame(ctx) == 0) {
            qel_get_frame_info(ctx, &fi);
            if (fi.loop_count > 0) break;
            md5_update(md5, fi.buffer, static_cast<size_t>(fi.buffer_size));
            *frames += fi.buffer_size / 4;
        }
        uint8_t d[16];
        md5_final(md5, d);
        digest = hex(d);
        qel_end_player(ctx);
    }
    qel_free_context(ctx);
    return digest;
}

const char *interp_name(int interpolation) {
    return interpolation == QEL_INTERP_SPLINE ? "QEL_INTERP_SPLINE" : "QEL_INTERP_LINEAR";
}

TEST(RenderDigest, CorpusRendersAreByteForByteUnchanged) {
    fs::path root = fs::path(QEL_CORPUS_DIR) / "files";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) GTEST_SKIP() << "corpus folder " << root << " not found";
    const bool print = getenv("QEL_PRINT_DIGESTS") != nullptr;
    for (const digest_case &c : digest_cases) {
        fs::path path = root / c.file;
        if (!fs::is_regular_file(path, ec)) {
            ADD_FAILURE() << c.file << " missing from the corpus";
            continue;
        }
        long frames = 0;
        std::string got = render_digest(path.string(), c.interpolation, &frames);
        if (print)
            printf("    {\"%s\", %s, \"%s\"},\n", c.file, interp_name(c.interpolation),
                   got.c_str());
        EXPECT_FALSE(got.empty()) << c.file << " did not load";
        EXPECT_GT(frames, RATE) << c.file << " rendered under a second";
        EXPECT_EQ(got, c.md5) << c.file << " with " << interp_name(c.interpolation)
                              << ": rendered bytes changed";
    }
}

} // namespace
