// SPDX-License-Identifier: MIT
// The AdLib (OPL2) modules of the corpus: each one sounds through the FM
// synthesizer, two RAD files whose order list and pattern offsets need care
// play the way their tracker played them, and the HSC loader, whose test has
// no signature to go by, takes no file of another format.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corpus/corpus_files.h"
#include "qel.h"

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 8000;

std::string folder_of(const std::string &relative) {
    return fs::path(relative).begin()->string();
}

std::string full_path(const std::string &relative) {
    return (fs::path(QEL_CORPUS_DIR) / "files" / relative).string();
}

std::vector<std::string> adlib_files() {
    std::vector<std::string> out;
    for (const std::string &f : corpus_files())
        if (!f.empty() &&
            (folder_of(f) == "rad" || folder_of(f) == "hsc" || folder_of(f) == "amusic_amd"))
            out.push_back(f);
    if (out.empty()) out.push_back("");
    return out;
}

struct heard {
    int peak = 0;
    std::set<int> patterns;
    int position_after_loop = -1;
};

// Plays a file to its loop point (or `max_ticks`), noting the loudest
// sample, the patterns played and the order it loops back to.
heard listen(const std::string &path, int max_ticks) {
    heard h;
    std::unique_ptr<qel_engine_context, context_closer> ctx(qel_create_context());
    if (!ctx || qel_load_module(ctx.get(), path.c_str()) != 0) return h;
    if (qel_start_player(ctx.get(), RATE, 0) != 0) return h;
    qel_frame_info_record fi{};
    for (int t = 0; t < max_ticks && qel_play_frame(ctx.get()) == 0; t++) {
        qel_get_frame_info(ctx.get(), &fi);
        if (fi.loop_count > 0) {
            h.position_after_loop = fi.position;
            break;
        }
        h.patterns.insert(fi.pattern);
        const auto *s = static_cast<const int16_t *>(fi.buffer);
        for (int i = 0; i < fi.buffer_size / 2; i++) h.peak = std::max(h.peak, std::abs(int{s[i]}));
    }
    qel_end_player(ctx.get());
    return h;
}

class AdlibCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(AdlibCorpus, SoundsThroughTheSynthesizer) {
    if (GetParam().empty()) GTEST_SKIP() << "no AdLib modules in the corpus";
    heard h = listen(full_path(GetParam()), 4000);
    EXPECT_GT(h.peak, 1000) << "silent or nearly: " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Files, AdlibCorpus, ::testing::ValuesIn(adlib_files()), corpus_test_name);

bool corpus_has(const std::string &relative) {
    std::error_code ec;
    return fs::is_regular_file(full_path(relative), ec);
}

// Pattern 4 has no offset but pattern 9, which the orders use, has one.
TEST(AdlibCorpusSongs, RadPatternAfterAMissingOnePlays) {
    const std::string file = "rad/sxiii_b6aa759e.rad";
    if (!corpus_has(file)) GTEST_SKIP() << file << " not found";
    heard h = listen(full_path(file), 200000);
    EXPECT_TRUE(h.patterns.count(9));
    EXPECT_GE(h.position_after_loop, 0);
}

// The order list ends with a jump to order 4.
TEST(AdlibCorpusSongs, RadClosingJumpIsTheLoopPoint) {
    const std::string file = "rad/sxiii_a378fdf5.rad";
    if (!corpus_has(file)) GTEST_SKIP() << file << " not found";
    std::unique_ptr<qel_engine_context, context_closer> ctx(qel_create_context());
    ASSERT_EQ(qel_load_module(ctx.get(), full_path(file).c_str()), 0);
    qel_module_info_record mi{};
    qel_get_module_info(ctx.get(), &mi);
    EXPECT_EQ(mi.mod->restart, 4);
    heard h = listen(full_path(file), 200000);
    EXPECT_EQ(h.position_after_loop, 4);
}

// In registry order every file of the three folders goes to its own
// loader, and the HSC loader takes no file outside its folder.
TEST(AdlibCorpusSongs, EachFileGoesToItsFoldersLoader) {
    const std::vector<std::string> files = corpus_files();
    if (files.front().empty()) GTEST_SKIP() << "corpus absent";
    const struct {
        const char *folder, *format;
    } owners[] = {{"rad", "Reality Adlib Tracker"},
                  {"hsc", "HSC-Tracker"},
                  {"amusic_amd", "Amusic Adlib Tracker"}};
    for (const std::string &f : files) {
        qel_test_info info{};
        const bool accepted = qel_test_module(full_path(f).c_str(), &info) == 0;
        const std::string type = accepted ? info.type : "";
        for (const auto &o : owners) {
            if (folder_of(f) == o.folder)
                EXPECT_EQ(type, o.format) << f;
            else
                EXPECT_NE(type, o.format) << f;
        }
    }
}

} // namespace
