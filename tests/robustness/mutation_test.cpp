// Deterministic mutations of real modules and fixtures: each input cut at 16
// points and damaged by 8 sets of bit flips, every case loaded from memory
// and rendered for 2 seconds. A case must not crash, trip a sanitizer or run
// past its time limit, and its heap peak stays within 64 times its size
// plus 32 MiB. One test per input, so ctest spreads them over the cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "corpus/corpus_files.h"
#include "fixtures/it_writer.h"
#include "fixtures/mod_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/xm_writer.h"
#include "qel.h"
#include "robustness/case_watch.h"
#include "robustness/heap_counter.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int RATE = 44100;
constexpr int RENDER_BYTES = RATE * 4 * 2; // 2 seconds of 16-bit stereo
constexpr int CASE_SECONDS = 60;           // generous: sanitizer builds are slow
constexpr int64_t HEAP_SLACK = int64_t(32) << 20;

bytes read_file(const std::string &path) {
    bytes data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return data;
}

std::string corpus_path(const std::string &relative) {
    return std::string(QEL_CORPUS_DIR) + "/files/" + relative;
}

bytes ramp(size_t n, int step) {
    bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * step);
    return v;
}

bytes fixture_mod() {
    mod_writer_spec spec;
    mod_writer_instrument ins;
    ins.length = 200;
    ins.loop_start = 50;
    ins.loop_length = 100;
    spec.instruments = {ins, ins};
    spec.song_length = 2;
    spec.orders = {0, 1};
    spec.cells = {{0, 0, 0, 428, 1, 0x0C, 40},   {0, 1, 1, 214, 2, 0x01, 3},
                  {0, 2, 2, 320, 1, 0x04, 0x44}, {1, 3, 3, 160, 2, 0x0E, 0x93},
                  {1, 4, 0, 428, 1, 0x09, 0x02}, {1, 5, 1, 0, 0, 0x0B, 0x00}};
    return write_mod(spec);
}

bytes fixture_xm() {
    xm_fixture::module m;
    xm_fixture::instrument ins;
    xm_fixture::sample s;
    s.data = ramp(400, 3);
    s.length = 400;
    s.loop_length = 200;
    s.type = 2;
    ins.samples = {s};
    ins.volume_envelope.points = {{0, 64}, {10, 32}, {20, 0}};
    ins.volume_envelope.count = 3;
    ins.volume_envelope.type = 1;
    m.instruments = {ins};
    std::vector<xm_fixture::cell> cells(64 * 4);
    cells[0] = {49, 1, 0x30, 0x04, 0x34};
    cells[5] = {61, 1, 0, 0x0A, 0x0F};
    cells[9] = {97, 0, 0, 0, 0};
    m.patterns[0].packed = xm_fixture::pack_cells(cells);
    return xm_fixture::write(m);
}

bytes fixture_s3m() {
    s3m_fixture::module m;
    s3m_fixture::instrument ins;
    ins.data = ramp(600, 5);
    ins.length = 600;
    ins.loop_end = 600;
    ins.flags = 1;
    m.instruments = {ins};
    m.patterns[0].rows.resize(8);
    m.patterns[0].rows[0] = {{0, 0x40, 1, 50, 'H' - 64, 0x44}};
    m.patterns[0].rows[2] = {{1, 0x52, 1, -1, 'D' - 64, 0x0F}};
    return s3m_fixture::write(m);
}

bytes fixture_it() {
    it_module_spec m;
    it_sample_spec s;
    s.data = ramp(512, 7);
    s.length = 512;
    m.samples = {s};
    it_pattern_spec p;
    p.rows = 8;
    p.packed = {0x81, 0x03, 60, 1, 0x00, 0x00, 0x81, 0x03, 72, 1, 0x00};
    m.patterns = {p};
    return write_it(m);
}

struct source {
    std::string name; // "fixture/..." or a corpus path
};

std::vector<source> sources() {
    std::vector<source> list = {
        {"fixture/mod"}, {"fixture/xm"}, {"fixture/s3m"}, {"fixture/it"}, {"fixture/demo"}};
    for (const std::string &path : corpus_files())
        if (!path.empty()) list.push_back({path});
    return list;
}

bytes source_bytes(const source &s) {
    if (s.name == "fixture/mod") return fixture_mod();
    if (s.name == "fixture/xm") return fixture_xm();
    if (s.name == "fixture/s3m") return fixture_s3m();
    if (s.name == "fixture/it") return fixture_it();
    if (s.name == "fixture/demo")
        return read_file(std::string(QEL_SOURCE_DIR) + "/examples/demo.mod");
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
