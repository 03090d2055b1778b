// SPDX-License-Identifier: MIT
// NoiseRunner, Game Music Creator and Titanics Player: round trips through
// our own packers, the tests' recognise/reject/needs-more cases, every
// prefix and hostile bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converters/helpers.h"
#include "fixtures/mod_writer.h"
#include "fixtures/nr_gmc_titanics_writer.h"
#include "qel.h"

namespace {

// `count` instruments without names (none of the three keeps them), some
// looped in the middle, `finetunes` or all at 0, one empty.
void add_instruments(mod_writer_spec &s, int count, bool finetunes) {
    for (int i = 0; i < count; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(i == 5 ? 0 : 20 + 4 * i);
        ins.finetune = static_cast<uint8_t>(finetunes ? i % 16 : 0);
        ins.volume = static_cast<uint8_t>(64 - 3 * i);
        if (i % 3 == 1) {
            ins.loop_start = 4;
            ins.loop_length = 10;
        }
        s.instruments.push_back(ins);
    }
}

// NoiseRunner keeps every Protracker effect and 31 instruments, but no
// title or names.
bytes noiserunner_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 4;
    s.orders = {1, 0, 2, 1};
    add_instruments(s, 20, true);
    const int effects[16][2] = {{0, 0x37},   {1, 0x10},   {2, 0x08},   {3, 0x20},
                                {4, 0x44},   {5, 0x30},   {6, 0x04},   {7, 0x33},
                                {8, 0x80},   {9, 0x02},   {0xA, 0x03}, {0xB, 0x01},
                                {0xC, 0x40}, {0xD, 0x10}, {0xE, 0x11}, {0xF, 0x06}};
    for (int k = 0; k < 16; k++)
        put_cell(s, k % 3, 4 * k, k % 4, converter_periods[1 + 2 * k], 1 + k, effects[k][0],
                 effects[k][1]);
    put_cell(s, 0, 63, 3, 113, 20, 0, 0);
    put_cell(s, 1, 0, 0, 856, 17, 0, 0);
    return write_mod(s);
}

// Game Music Creator: 15 instruments without finetune, the effects it has.
bytes gmc_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 3;
    s.orders = {2, 0, 1};
    add_instruments(s, 15, false);
    put_cell(s, 0, 0, 0, 856, 1, 0, 0);
    put_cell(s, 0, 1, 1, 113, 15, 1, 0x10);
    put_cell(s, 0, 2, 2, 428, 7, 2, 0x08);
    put_cell(s, 0, 3, 3, 0, 0, 0xC, 0x40);
    put_cell(s, 0, 4, 0, 0, 0, 0xE, 0x00);
    put_cell(s, 0, 5, 0, 0, 0, 0xE, 0x01);
    put_cell(s, 1, 6, 1, 240, 2, 0xF, 0x06);
    put_cell(s, 1, 7, 2, 0, 0, 0, 0x37);
    put_cell(s, 1, 63, 3, 0, 0, 0xB, 0x02);
    put_cell(s, 2, 40, 3, 808, 14, 0xD, 0x32); // break to row 32
    return write_mod(s);
}

// Titanics Player: 15 instruments without finetune, sparse patterns.
bytes titanics_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 4;
    s.orders = {0, 1, 0, 2};
    add_instruments(s, 15, false);
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x40); // volume 64: stored as 0x64
    put_cell(s, 0, 0, 3, 113, 15, 0xC, 0x09);
    put_cell(s, 0, 1, 1, 428, 7, 0xA, 0x03);
    put_cell(s, 0, 63, 2, 240, 2, 0xF, 0x06);
    put_cell(s, 1, 31, 3, 0, 0, 0xB, 0x00);
    for (int r = 0; r < 64; r++) put_cell(s, 2, r, r % 4, 320, 3, 1, 0x10);
    return write_mod(s);
}

TEST(NoiseRunner, RoundTripGivesBackTheModule) {
    bytes original = noiserunner_module();
    bytes packed = pack_noiserunner(original);
    ASSERT_EQ(packed.size(), original.size()) << "packed in place";
    expect_round_trip("NoiseRunner", packed, original);
}

TEST(GameMusicCreator, RoundTripGivesBackTheModule) {
    bytes original = gmc_module();
    bytes packed = pack_gmc(original);
    expect_round_trip("Game Music Creator", packed, original);
}

TEST(TitanicsPlayer, RoundTripGivesBackTheModule) {
    bytes original = titanics_module();
    for (uint32_t base : {0u, 0x25000u}) {
        SCOPED_TRACE(base);
        bytes packed = pack_titanics(original, base);
        expect_round_trip("Titanics Player", packed, original);
    }
}

// Through the library: each is named after its packer and loads.
TEST(NoiseRunnerGmcTitanics, LoadThroughTheLibrary) {
    const std::pair<const char *, bytes> files[] = {
        {"NoiseRunner", pack_noiserunner(noiserunner_module())},
        {"Game Music Creator", pack_gmc(gmc_module())},
        {"Titanics Player", pack_titanics(titanics_module())},
    };
    for (const auto &[name, packed] : files) {
        qel_test_info info{};
        ASSERT_EQ(qel_test_module_from_memory(packed.data(), long(packed.size()), &info), 0);
        EXPECT_STREQ(info.type, name);
        qel_context ctx = qel_create_context();
        EXPECT_EQ(qel_load_module_from_memory(ctx, packed.data(), long(packed.size())), 0) << name;
        qel_free_context(ctx);
    }
}

TEST(NoiseRunnerGmcTitanics, RecogniseRejectNeedsMore) {
    bytes nr = pack_noiserunner(noiserunner_module());
    bytes gmc = pack_gmc(gmc_module());
    bytes ti = pack_titanics(titanics_module());
    const size_t nr_cells = 1084, gmc_cells = 444, ti_list = 180;
    size_t ti_first = size_t(ti[ti_list] << 8 | ti[ti_list + 1]);
    struct test_case {
        const char *what, *converter;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"packed", "NoiseRunner", nr, 0},
        {"no M.K.", "NoiseRunner", with(nr, 1080, {'M', '!'}), -1},
        {"byte 0 of an entry set", "NoiseRunner", with(nr, 16, {1}), -1},
        {"volume 65", "NoiseRunner", with(nr, 17, {65}), -1},
        {"loop before the sample", "NoiseRunner", with(nr, 16 + 8, {0, 0, 0, 0}), -1},
        {"loop past the sample", "NoiseRunner", with(nr, 16 + 12, {0x7F, 0}), -1},
        {"order past the song", "NoiseRunner", with(nr, 952 + 5, {1}), -1},
        {"effect code 0x40", "NoiseRunner", with(nr, nr_cells, {0x40}), -1},
        {"effect code not a multiple of 4", "NoiseRunner", with(nr, nr_cells, {0x05}), -1},
        {"odd note byte", "NoiseRunner", with(nr, nr_cells + 2, {3}), -1},
        {"note byte 74", "NoiseRunner", with(nr, nr_cells + 2, {74}), -1},
        {"instrument not × 8", "NoiseRunner", with(nr, nr_cells + 3, {9}), -1},
        {"cut in the header", "NoiseRunner", bytes(nr.begin(), nr.begin() + 1000), 1},
        {"cut in the patterns", "NoiseRunner", bytes(nr.begin(), nr.begin() + 2000), 1},
        {"packed", "Game Music Creator", gmc, 0},
        {"volume 65", "Game Music Creator", with(gmc, 16 + 7, {65}), -1},
        {"loop longer than the sample", "Game Music Creator", with(gmc, 16 + 12, {0x7F, 0}), -1},
        {"song length 0", "Game Music Creator", with(gmc, 243, {0}), -1},
        {"song length 101", "Game Music Creator", with(gmc, 243, {101}), -1},
        {"order not a multiple of 1024", "Game Music Creator", with(gmc, 245, {1}), -1},
        {"volume effect 65", "Game Music Creator", with(gmc, gmc_cells + 2, {0x03, 65}), -1},
        {"break to row 100", "Game Music Creator", with(gmc, gmc_cells + 2, {0x04, 100}), -1},
        {"jump past the song", "Game Music Creator", with(gmc, gmc_cells + 2, {0x05, 5}), -1},
        {"filter 2", "Game Music Creator", with(gmc, gmc_cells + 2, {0x06, 2}), -1},
        {"cut in the header", "Game Music Creator", bytes(gmc.begin(), gmc.begin() + 500), 1},
        {"cut in the patterns", "Game Music Creator", bytes(gmc.begin(), gmc.begin() + 2000), 1},
        {"packed", "Titanics Player", ti, 0},
        {"byte 6 of an entry set", "Titanics Player", with(ti, 12 + 6, {1}), -1},
        {"volume 65", "Titanics Player", with(ti, 12 + 7, {65}), -1},
        {"address in the header", "Titanics Player", with(ti, 12, {0, 0, 0, 100}), -1},
        {"loop length 0", "Titanics Player", with(ti, 12 + 10, {0, 0}), -1},
        {"loop past the sample", "Titanics Player", with(ti, 12 + 8, {0x7F, 0}), -1},
        {"empty list", "Titanics Player", with(ti, ti_list, {0xFF, 0xFF}), -1},
        {"pattern in the header", "Titanics Player", with(ti, ti_list, {0, 100}), -1},
        {"cut in the entries", "Titanics Player", bytes(ti.begin(), ti.begin() + 100), 1},
        {"cut in the list", "Titanics Player", bytes(ti.begin(), ti.begin() + 184), 1},
    };
    for (const test_case &c : cases) expect_test_result(c.converter, c.data, c.expected, c.what);
    // Accepted, but the patterns cannot be read.
    EXPECT_TRUE(convert("Titanics Player", with(ti, ti_first, {64})).empty()) << "row 64";
    EXPECT_TRUE(convert("Titanics Player", with(ti, ti_first + 1, {37})).empty()) << "note 37";
    bytes endless = ti;
    for (size_t at = ti_first; at + 4 <= ti.size(); at += 4) endless[at] &= 0x3F;
    EXPECT_TRUE(convert("Titanics Player", endless).empty()) << "no last value";
}

TEST(NoiseRunnerGmcTitanics, EveryPrefixStaysInBoundsAndHostileInputFailsCleanly) {
    const std::pair<const char *, bytes> files[] = {
        {"NoiseRunner", pack_noiserunner(noiserunner_module())},
        {"Game Music Creator", pack_gmc(gmc_module())},
        {"Titanics Player", pack_titanics(titanics_module(), 0x25000)},
    };
    qel_context ctx = qel_create_context();
    for (const auto &[name, packed] : files) {
        SCOPED_TRACE(name);
        for (size_t n = 0; n < packed.size(); n += 3) {
            bytes prefix(packed.begin(), packed.begin() + long(n));
            if (run_test(name, prefix) == 0) convert(name, prefix);
        }
        // The headers and the first patterns, each byte in turn.
        for (size_t at = 0; at < std::min<size_t>(packed.size(), 1600); at++)
            for (uint8_t value : {0x00, 0x80, 0xFF}) {
                bytes bad = with(packed, at, {value});
                if (run_test(name, bad) != 0) continue;
                convert(name, bad);
                if (at % 7 == 0) qel_load_module_from_memory(ctx, bad.data(), long(bad.size()));
            }
    }
    qel_free_context(ctx);
}

// None of the corpus files is in these formats (nor in ProPacker 1.0's):
// their tests, and The Player 4.x's, accept none of them.
TEST(NoiseRunnerGmcTitanics, TheTestsClaimNoCorpusFile) {
    namespace fs = std::filesystem;
    fs::path root = fs::path(QEL_CORPUS_DIR) / "files";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) GTEST_SKIP() << "no corpus under " << QEL_CORPUS_DIR;
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files++;
        for (const char *name : {"The Player 4.x", "NoiseRunner", "Game Music Creator",
                                 "Titanics Player", "ProPacker 1.0"})
            EXPECT_NE(run_test(name, data), 0) << name << " claims " << entry.path();
    }
    EXPECT_GT(files, 0);
}

} // namespace
