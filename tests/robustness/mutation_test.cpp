// SPDX-License-Identifier: MIT
// Deterministic mutations of real modules and fixtures: each input cut at 16
// points and damaged by 8 sets of bit flips, every case loaded from memory
// and rendered for 2 seconds. A case must not crash, trip a sanitizer or run
// past its time limit, and its heap peak stays within 64 times its size
// plus 32 MiB; loaded from a path and from an open stream it gives the
// memory load's result, duration and first second of sound. One test per
// input, so ctest spreads them over the cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "corpus/corpus_files.h"
#include "fixtures/small_modules_writer.h"
#include "fixtures/file_bytes.h"
#include "qel.h"
#include "robustness/case_watch.h"
#include "robustness/heap_counter.h"
#include "robustness/three_loads.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int RATE = 44100;
constexpr int RENDER_BYTES = RATE * 4 * 2; // 2 seconds of 16-bit stereo
constexpr int CASE_SECONDS = 60;           // generous: sanitizer builds are slow
constexpr int64_t HEAP_SLACK = int64_t(32) << 20;

std::string corpus_path(const std::string &relative) {
    return std::string(QEL_CORPUS_DIR) + "/files/" + relative;
}

struct source {
    std::string name; // "fixture/..." or a corpus path
};

std::vector<source> sources() {
    std::vector<source> list;
    for (const named_module &m : small_format_modules())
        list.push_back({std::string("fixture/") + m.name});
    list.push_back({"fixture/demo"});
    for (const std::string &path : corpus_files())
        if (!path.empty()) list.push_back({path});
    return list;
}

bytes source_bytes(const source &s) {
    if (s.name == "fixture/demo")
        return read_file(std::string(QEL_SOURCE_DIR) + "/examples/demo.mod");
    for (named_module &m : small_format_modules())
        if (s.name == std::string("fixture/") + m.name) return std::move(m.bytes);
    return read_file(corpus_path(s.name));
}

// 16 lengths below the full size: the short cuts every header check meets,
// then cuts spread over the whole file.
std::vector<size_t> cut_points(size_t size) {
    std::vector<size_t> cuts;
    for (size_t at : {1, 5, 20, 64, 300, 1100})
        if (at < size) cuts.push_back(at);
    const size_t spread = 16 - cuts.size();
    for (size_t k = 1; k <= spread; ++k) {
        size_t at = size * k / (spread + 1);
        cuts.push_back(at > 0 ? at : 1);
    }
    return cuts;
}

uint32_t name_hash(const std::string &name) {
    uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

// Set k of 8 flips 2^k bits; the first four stay in the first 2 KiB, where
// the headers and tables are, the others land anywhere.
bytes flipped(const bytes &original, const std::string &name, int k) {
    bytes data = original;
    std::mt19937 rng(name_hash(name) + uint32_t(k));
    const size_t span = k < 4 && data.size() > 2048 ? 2048 : data.size();
    for (int i = 0; i < 1 << k; ++i) {
        const size_t at = rng() % span;
        data[at] ^= uint8_t(1u << (rng() % 8));
    }
    return data;
}

uint8_t render_buffer[4410 * 4 + 3];

// The load's result.
int load_and_render(const uint8_t *data, size_t size) {
    qel_context ctx = qel_create_context();
    if (!ctx) return -QEL_ERR_SYSTEM;
    const int loaded = qel_load_module_from_memory(ctx, data, static_cast<long>(size));
    if (loaded == 0) {
        if (qel_start_player(ctx, RATE, 0) == 0) {
            for (int done = 0; done < RENDER_BYTES; done += int(sizeof render_buffer))
                if (qel_play_buffer(ctx, render_buffer, sizeof render_buffer, 0) < 0) break;
            qel_end_player(ctx);
        }
        qel_release_module(ctx);
    }
    qel_free_context(ctx);
    return loaded;
}

int run_case(const std::string &label, const uint8_t *data, size_t size) {
    const int64_t before = heap_in_use();
    heap_reset_peak();
    watch_case(label.c_str(), CASE_SECONDS);
    const int loaded = load_and_render(data, size);
    end_case();
    if (heap_counting()) {
        const int64_t used = heap_peak() - before;
        EXPECT_LE(used, 64 * int64_t(size) + HEAP_SLACK) << label << ": heap peak " << used;
    }
    watch_case((label + " three ways").c_str(), CASE_SECONDS);
    const load_outcome memory = expect_three_loads_agree(label, bytes(data, data + size));
    end_case();
    EXPECT_EQ(memory.result, loaded) << label;
    return loaded;
}

void PrintTo(const source &s, std::ostream *out) {
    *out << s.name;
}

class Mutation : public ::testing::TestWithParam<source> {};

TEST_P(Mutation, CutsAndBitFlipsLoadAndRenderWithinLimits) {
    const source &s = GetParam();
    const bytes original = source_bytes(s);
    ASSERT_FALSE(original.empty()) << s.name;
    const int whole = run_case(s.name + " whole", original.data(), original.size());
    // The fixtures are plain modules: mutations of them start from a load.
    if (s.name.compare(0, 8, "fixture/") == 0) {
        EXPECT_EQ(whole, 0) << s.name;
    }
    for (size_t cut : cut_points(original.size()))
        run_case(s.name + " cut at " + std::to_string(cut), original.data(), cut);
    for (int k = 0; k < 8; ++k) {
        const bytes data = flipped(original, s.name, k);
        run_case(s.name + " flip set " + std::to_string(k), data.data(), data.size());
    }
}

std::string source_test_name(const ::testing::TestParamInfo<source> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Mutation, ::testing::ValuesIn(sources()), source_test_name);

} // namespace
