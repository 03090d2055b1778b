// SPDX-License-Identifier: MIT
// Contexts are independent: eight threads, each with its own context, load
// and render a different module at once, and each produces exactly the
// bytes the same module renders alone. The thread-sanitizer build
// (tools/test-tsan.sh) runs this test to catch shared state.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus_files.h"
#include "fixtures/mod_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/xm_writer.h"
#include "fixtures/file_bytes.h"
#include "qel.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int THREADS = 8;
constexpr int RENDER_BYTES = 44100 * 4; // one second at the highest rate used

struct job {
    std::string name;
    bytes module;
    int rate;
    int interpolation;
};

bytes fixture_mod(int variant) {
    mod_writer_spec spec;
    mod_writer_instrument ins;
    ins.length = uint16_t(100 + 50 * variant);
    ins.loop_start = 10;
    ins.loop_length = uint16_t(40 + variant);
    spec.instruments = {ins, ins};
    for (int row = 0; row < 64; row += 2)
        spec.cells.push_back({0, row, row % 4, 428 - 4 * row - 20 * variant, 1 + row % 2,
                              row % 8 == 0 ? 0x0C : 0x04, row % 8 == 0 ? 48 : 0x37});
    return write_mod(spec);
}

bytes fixture_xm() {
    xm_fixture::module m;
    xm_fixture::instrument ins;
    xm_fixture::sample s;
    s.data.resize(500);
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = uint8_t(i % 50 < 25 ? 40 : -40);
    s.length = 500;
    s.loop_length = 500;
    s.type = 1;
    ins.samples = {s};
    m.instruments = {ins};
    std::vector<xm_fixture::cell> cells(64 * 4);
    for (int row = 0; row < 64; row += 4)
        cells[size_t(row * 4 + row / 4 % 4)] = {uint8_t(40 + row / 2), 1, 0, 0x04, 0x46};
    m.patterns[0].packed = xm_fixture::pack_cells(cells);
    return xm_fixture::write(m);
}

bytes fixture_s3m() {
    s3m_fixture::module m;
    s3m_fixture::instrument ins;
    ins.data.resize(800);
    for (size_t i = 0; i < ins.data.size(); ++i) ins.data[i] = uint8_t(128 + (i * 7 % 100));
    ins.length = 800;
    ins.loop_end = 800;
    ins.flags = 1;
    m.instruments = {ins};
    m.patterns[0].rows.resize(64);
    for (int row = 0; row < 64; row += 3)
        m.patterns[0].rows[size_t(row)] = {{row % 4, 0x40 + row % 12, 1, 40, 'J' - 64, 0x37}};
    return s3m_fixture::write(m);
}

// Real modules of four loaders when the corpus is there, fixtures always;
// eight in all, each with its own rate and interpolation.
std::vector<job> jobs() {
    std::vector<job> list;
    const int rates[] = {44100, 22050, 48000, 32000};
    auto add = [&list, &rates](std::string name, bytes data) {
        const int k = static_cast<int>(list.size());
        if (!data.empty() && k < THREADS)
            list.push_back({std::move(name), std::move(data), rates[k % 4], k % 3});
    };
    const std::vector<std::string> files = corpus_files();
    for (const char *folder : {"mod/", "xm/", "s3m/", "it/"})
        for (const std::string &f : files)
            if (f.compare(0, std::string(folder).size(), folder) == 0) {
                add(f, read_file(std::string(QEL_CORPUS_DIR) + "/files/" + f));
                break;
            }
    add("fixture xm", fixture_xm());
    add("fixture s3m", fixture_s3m());
    for (int variant = 0; list.size() < THREADS; ++variant)
        add("fixture mod " + std::to_string(variant), fixture_mod(variant));
    return list;
}

// The bytes of the first second, or empty when the module does not load.
bytes render(const job &j) {
    bytes out;
    qel_context ctx = qel_create_context();
    if (!ctx) return out;
    if (qel_load_module_from_memory(ctx, j.module.data(), static_cast<long>(j.module.size())) ==
        0) {
        qel_set_player(ctx, QEL_PARAM_INTERPOLATION, j.interpolation);
        if (qel_start_player(ctx, j.rate, 0) == 0) {
            out.resize(RENDER_BYTES);
            for (int at = 0; at < RENDER_BYTES; at += 3001) {
                const int n = RENDER_BYTES - at < 3001 ? RENDER_BYTES - at : 3001;
                if (qel_play_buffer(ctx, out.data() + at, n, 0) < 0) break;
            }
            qel_end_player(ctx);
        }
        qel_release_module(ctx);
    }
    qel_free_context(ctx);
    return out;
}

TEST(Threads, EightContextsAtOnceRenderWhatEachRendersAlone) {
    const std::vector<job> list = jobs();
    ASSERT_EQ(list.size(), size_t(THREADS));
    std::vector<bytes> alone;
    for (const job &j : list) {
        alone.push_back(render(j));
        ASSERT_FALSE(alone.back().empty()) << j.name << " does not load";
        // Silence would compare equal however the threads interfere.
        EXPECT_NE(std::count(alone.back().begin(), alone.back().end(), 0), RENDER_BYTES) << j.name;
    }
    for (int round = 0; round < 2; ++round) {
        std::vector<bytes> together(THREADS);
        std::barrier start(THREADS);
        std::vector<std::thread> threads;
        for (int k = 0; k < THREADS; ++k)
            threads.emplace_back([&, k] {
                start.arrive_and_wait(); // all begin loading at the same moment
                together[size_t(k)] = render(list[size_t(k)]);
            });
        for (std::thread &t : threads) t.join();
        for (int k = 0; k < THREADS; ++k)
            EXPECT_TRUE(together[size_t(k)] == alone[size_t(k)])
                << list[size_t(k)].name << " in round " << round;
    }
}

} // namespace
