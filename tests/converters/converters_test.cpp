// SPDX-License-Identifier: MIT
// Packed-module converters: round trips through our own packers, crafted
// headers for the test routines, the framework's load and test paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "core/context.h"
#include "fixtures/mod_writer.h"
#include "fixtures/packed_writer.h"
#include "converters/helpers.h"
#include "loaders/registry.h"

namespace {

// The module both packers must give back: no title or names (neither packer
// keeps them), 18 instruments so that instrument bit 4 is used, loops that
// run to the sample end, two patterns in the order 0 1 0, and the effects
// whose parameters the packers store in their own coding.
mod_writer_spec round_trip_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 3;
    s.orders = {0, 1, 0};
    for (int i = 0; i < 18; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(40 + 8 * (i % 6)); // equal lengths: equal data
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(64 - i);
        if (i % 3 == 0) {
            ins.loop_start = 8;
            ins.loop_length = static_cast<uint16_t>(ins.length - 8);
        }
        s.instruments.push_back(ins);
    }
    for (int i = 18; i < 31; i++) {
        mod_writer_instrument empty;
        empty.volume = 0;
        s.instruments.push_back(empty);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0, 0);
    put_cell(s, 0, 0, 1, 428, 17, 0xC, 0x20);
    put_cell(s, 0, 1, 1, 0, 0, 0, 0x37);      // arpeggio
    put_cell(s, 0, 2, 2, 113, 18, 0xA, 0x30); // slide up
    put_cell(s, 0, 3, 2, 0, 0, 0xA, 0x03);    // slide down
    put_cell(s, 0, 4, 3, 240, 2, 5, 0x20);
    put_cell(s, 0, 5, 3, 0, 0, 6, 0x04);
    put_cell(s, 0, 6, 3, 0, 0, 0xE, 0x11);
    put_cell(s, 0, 7, 0, 0, 0, 0xF, 0x06);
    for (int r = 10; r < 14; r++) put_cell(s, 0, r, 0, 320, 3, 1, 0x10); // a repeated cell
    put_cell(s, 1, 0, 0, 808, 4, 0, 0);
    put_cell(s, 1, 63, 3, 135, 16, 4, 0x44);
    put_cell(s, 1, 30, 2, 0, 0, 3, 0x08);
    return s;
}

struct context_holder {
    qel_context ctx = qel_create_context();
    ~context_holder() { qel_free_context(ctx); }
};

TEST(ConverterRoundTrip, NoisePacker2GivesBackTheModule) {
    bytes original = write_mod(round_trip_module());
    bytes packed = pack_noisepacker2(original, 18);
    EXPECT_EQ(run_test("NoisePacker v2", packed), 0);
    bytes converted = convert("NoisePacker v2", packed);
    ASSERT_EQ(converted.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 1084, converted.begin()))
        << "title, instrument headers, orders, tag";
    for (size_t at = 1084; at < original.size(); at++)
        ASSERT_EQ(converted[at], original[at]) << "byte " << at;
}

TEST(ConverterRoundTrip, Player61aGivesBackTheModule) {
    bytes original = write_mod(round_trip_module());
    for (bool delta : {false, true}) {
        player61a_options options;
        options.delta = delta;
        bytes packed = pack_player61a(original, 18, options);
        EXPECT_EQ(run_test("The Player 6.1a", packed), 0);
        bytes converted = convert("The Player 6.1a", packed);
        ASSERT_EQ(converted.size(), original.size()) << "delta " << delta;
        for (size_t at = 0; at < original.size(); at++)
            ASSERT_EQ(converted[at], original[at]) << "byte " << at << ", delta " << delta;
    }
}

TEST(ConverterRoundTrip, NoisePacker2Details) {
    mod_writer_spec s = round_trip_module();
    s.instruments.resize(4);
    s.instruments.resize(31, mod_writer_instrument{"", 0, 0, 0, 0, 1, false, {}});
    s.orders = {3, 0, 1};
    s.cells.clear();
    put_cell(s, 3, 0, 0, 856, 1, 0xA, 0x03);
    bytes original = write_mod(s);
    bytes packed = pack_noisepacker2(original, 4);
    bytes converted = convert("NoisePacker v2", packed);
    ASSERT_EQ(converted, original);
    EXPECT_EQ(converted[952], 3) << "order value 0x18 is pattern 3";
    for (int i = 4; i < 31; i++) {
        bytes empty(30, 0);
        empty[29] = 1;
        EXPECT_TRUE(std::equal(empty.begin(), empty.end(), converted.begin() + 20 + 30 * i));
    }
}

TEST(ConverterRoundTrip, LoadsThroughTheLibrary) {
    bytes packed = pack_noisepacker2(write_mod(round_trip_module()), 18);
    ASSERT_GE(packed.size(), 2048u);
    qel_test_info info;
    ASSERT_EQ(qel_test_module_from_memory(packed.data(), static_cast<long>(packed.size()), &info),
              0);
    EXPECT_STREQ(info.type, "NoisePacker v2");
    EXPECT_STREQ(info.name, "");
    context_holder c;
    ASSERT_EQ(qel_load_module_from_memory(c.ctx, packed.data(), static_cast<long>(packed.size())),
              0);
    const module_record &mod = c.ctx->module.mod;
    EXPECT_STREQ(mod.type, "NoisePacker v2");
    EXPECT_EQ(mod.num_channels, 4);
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.instruments[0].fadeout, 4095);
    EXPECT_EQ(mod.samples[0].length, 80);
    EXPECT_TRUE(c.ctx->module.quirks & QF_AMIGA_PERIOD_LIMITS);
    EXPECT_EQ(mod.samples[1].data != nullptr, true);

    player61a_options unshared;
    unshared.share_samples = false; // long enough to load
    bytes p61 = pack_player61a(write_mod(round_trip_module()), 18, unshared);
    ASSERT_EQ(qel_test_module_from_memory(p61.data(), static_cast<long>(p61.size()), &info), 0);
    EXPECT_STREQ(info.type, "The Player 6.1a");
}

TEST(ConverterRoundTrip, TestOfAPathReportsThePacker) {
    player61a_options unshared;
    unshared.share_samples = false; // long enough to load
    bytes packed = pack_player61a(write_mod(round_trip_module()), 18, unshared);
    ASSERT_GE(packed.size(), 2048u);
    std::string path = testing::TempDir() + "qel_conv_test.p61";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(packed.data(), 1, packed.size(), f);
    fclose(f);
    qel_test_info info;
    EXPECT_EQ(qel_test_module(path.c_str(), &info), 0);
    EXPECT_STREQ(info.type, "The Player 6.1a");
    EXPECT_STRNE(info.type, "packed_modules");
    context_holder c;
    EXPECT_EQ(qel_load_module(c.ctx, path.c_str()), 0);
    EXPECT_STREQ(c.ctx->module.mod.type, "The Player 6.1a");
    remove(path.c_str());
}

TEST(ConverterFramework, FormatListEndsWithTheLiveConvertersInTableOrder) {
    const char *const *list = qel_get_format_list();
    std::vector<std::string> names;
    for (int i = 0; list[i]; i++) names.push_back(list[i]);
    std::vector<std::string> live;
    for (int i = 0; module_converters[i]; i++)
        if (converter_live(*module_converters[i])) live.push_back(module_converters[i]->name);
    ASSERT_GE(live.size(), 2u);
    ASSERT_GE(names.size(), live.size());
    std::vector<std::string> tail(names.end() - static_cast<long>(live.size()), names.end());
    EXPECT_EQ(tail, live);
    for (const std::string &n : names) EXPECT_NE(n, "packed_modules");
    // The loaders come first, in registry order.
    EXPECT_EQ(names[0], loader_registry[0]->name);
}

TEST(ConverterFramework, ShortFilesAreRejected) {
    bytes packed = pack_noisepacker2(write_mod(round_trip_module()), 18);
    // A file that ends inside the track data: the test asks for bytes that
    // are not there.
    bytes cut(packed.begin(), packed.begin() + 1000);
    qel_test_info info;
    EXPECT_LT(qel_test_module_from_memory(cut.data(), static_cast<long>(cut.size()), &info), 0);
    context_holder c;
    EXPECT_LT(qel_load_module_from_memory(c.ctx, cut.data(), static_cast<long>(cut.size())), 0);
    // A whole packed module below 2048 bytes whose samples are cut off: each
    // test asks only for the bytes it reads, so it is recognised and loads
    // with silent samples.
    bytes small = pack_player61a(write_mod(round_trip_module()), 18);
    small.resize(1500); // past what every earlier test of the table asks for
    ASSERT_LT(small.size(), 2048u);
    ASSERT_GE(small.size(), 1084u);
    EXPECT_EQ(run_test("The Player 6.1a", small), 0);
    EXPECT_EQ(qel_test_module_from_memory(small.data(), static_cast<long>(small.size()), &info), 0);
    EXPECT_EQ(qel_load_module_from_memory(c.ctx, small.data(), static_cast<long>(small.size())), 0);
}

TEST(ConverterFramework, TheBufferGrowsWhenATestNeedsMore) {
    // 85 patterns of distinct tracks: the track data ends past the first
    // 64 KiB the framework reads.
    mod_writer_spec s = round_trip_module();
    s.cells.clear();
    s.song_length = 85;
    s.orders.clear();
    for (int p = 0; p < 85; p++) {
        s.orders.push_back(static_cast<uint8_t>(p));
        for (int ch = 0; ch < 4; ch++) {
            int k = p * 4 + ch;
            put_cell(s, p, 0, ch, 856, 1 + k / 64, 0xC, k % 64);
        }
    }
    bytes original = write_mod(s);
    bytes packed = pack_noisepacker2(original, 18);
    ASSERT_GT(packed.size(), 65536u);
    byte_view first{packed.data(), 65536};
    EXPECT_GT(converter("NoisePacker v2").test(first, nullptr), 0);
    qel_test_info info;
    ASSERT_EQ(qel_test_module_from_memory(packed.data(), static_cast<long>(packed.size()), &info),
              0);
    EXPECT_STREQ(info.type, "NoisePacker v2");
    context_holder c;
    ASSERT_EQ(qel_load_module_from_memory(c.ctx, packed.data(), static_cast<long>(packed.size())),
              0);
    EXPECT_EQ(c.ctx->module.mod.num_patterns, 85);
}

} // namespace

namespace {

// One sample entry of The Player 6.1a.
bytes p61_entry(int length, int finetune, int volume, int loop_start) {
    return {static_cast<uint8_t>(length >> 8),     static_cast<uint8_t>(length),
            static_cast<uint8_t>(finetune),        static_cast<uint8_t>(volume),
            static_cast<uint8_t>(loop_start >> 8), static_cast<uint8_t>(loop_start)};
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Cell `row` of channel `ch` in the first pattern of a converted module.
bytes cell_of(const bytes &converted, int row, int ch, int pattern = 0) {
    size_t at = 1084 + static_cast<size_t>(pattern) * 1024 + row * 16 + ch * 4;
    return {converted.begin() + at, converted.begin() + at + 4};
}

const bytes empty_track = {0xFF, 0x3F};

TEST(Player61a, TrackForms) {
    // Channel 1: a cell with a volume slide repeated three times, then one note.
    // Channel 2: 0xFF 0x3F leaves the track empty; what follows is never read.
    // Channel 3: 20 empty rows, then a pattern break at row 20.
    // Channel 4: notes on every row: they stop after row 20.
    bytes ch4;
    for (int r = 0; r < 64; r++) ch4.insert(ch4.end(), {0x70, 0x21});
    bytes tracks_data = {0x82, 0x1A, 0xF8, 0x83, 0x70, 0x21};
    std::vector<bytes> tracks = {
        tracks_data, {0xFF, 0x3F, 0x70, 0x21}, {0xFF, 0x13, 0x6D, 0x00}, ch4};
    bytes packed = player61a_file(p61_entry(16, 0, 64, 0xFFFF), 1, tracks, {0}, bytes(32, 1));
    ASSERT_EQ(run_test("The Player 6.1a", packed), 0);
    bytes c = convert("The Player 6.1a", packed);
    ASSERT_FALSE(c.empty());
    for (int r = 0; r < 4; r++) EXPECT_EQ(cell_of(c, r, 0), (bytes{0x03, 0x58, 0x1A, 0x80})) << r;
    EXPECT_EQ(cell_of(c, 4, 0), (bytes{0x03, 0x58, 0x10, 0x00})) << "the next cell, 4 rows on";
    for (int r = 0; r < 64; r++) EXPECT_EQ(cell_of(c, r, 1), bytes(4, 0)) << r;
    EXPECT_EQ(cell_of(c, 20, 2), (bytes{0, 0, 0x0D, 0}));
    EXPECT_EQ(cell_of(c, 20, 3), (bytes{0x03, 0x58, 0x10, 0x00}));
    EXPECT_EQ(cell_of(c, 21, 3), bytes(4, 0)) << "channel 4 stops after the break row";
}

TEST(Player61a, BackReferences) {
    // Two notes, then a copy of both from 7 bytes back (the distance counts
    // from the byte after w), then one more note.
    bytes track = {0x70, 0x21, 0x70, 0x42, 0xFF, 0x41, 0x07, 0x71, 0x01};
    bytes entries = join({p61_entry(8, 0, 64, 0xFFFF), p61_entry(8, 0, 64, 0xFFFF)});
    bytes packed =
        player61a_file(entries, 1, {track, empty_track, empty_track, empty_track}, {0}, bytes(32));
    ASSERT_EQ(run_test("The Player 6.1a", packed), 0);
    bytes c = convert("The Player 6.1a", packed);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(cell_of(c, 0, 0), cell_of(c, 2, 0));
    EXPECT_EQ(cell_of(c, 1, 0), cell_of(c, 3, 0));
    EXPECT_NE(cell_of(c, 0, 0), cell_of(c, 1, 0));
    EXPECT_EQ(cell_of(c, 4, 0), (bytes{0x02, 0x3A, 0x10, 0x00}));
}

TEST(Player61a, SharedAndDeltaSamples) {
    bytes entries = join({p61_entry(2, 3, 40, 0xFFFF), p61_entry(0xFFFF, 0x05, 20, 0xFFFF)});
    std::vector<bytes> tracks = {empty_track, empty_track, empty_track, empty_track};
    bytes packed = player61a_file(entries, 1, tracks, {0}, {5, 1, 1, 0xFF}, true);
    ASSERT_EQ(run_test("The Player 6.1a", packed), 0);
    bytes c = convert("The Player 6.1a", packed);
    ASSERT_EQ(c.size(), 1084u + 1024 + 8);
    EXPECT_EQ(bytes(c.end() - 8, c.end()), (bytes{5, 0xFF, 0xFE, 0xFF, 5, 0xFF, 0xFE, 0xFF}));
    EXPECT_EQ(c[20 + 30 + 22 + 1], 2) << "the shared entry takes over the length";
    EXPECT_EQ(c[20 + 30 + 24], 0x05) << "its own finetune";
    EXPECT_EQ(c[20 + 30 + 25], 20) << "its own volume";
}

TEST(Player61a, RefusesReferencesAndAddressesOutsideTheFile) {
    std::vector<bytes> tracks = {empty_track, empty_track, empty_track, empty_track};
    // An entry that refers to itself or to a later entry lends no data.
    bytes forward = join({p61_entry(0xFFFF - 1, 0, 64, 0xFFFF), p61_entry(2, 0, 64, 0xFFFF)});
    EXPECT_TRUE(
        convert("The Player 6.1a", player61a_file(forward, 1, tracks, {0}, bytes(4))).empty());
    bytes self = p61_entry(0xFFFF, 0, 64, 0xFFFF);
    EXPECT_TRUE(convert("The Player 6.1a", player61a_file(self, 1, tracks, {0}, bytes(4))).empty());
    // A sample data offset past the end of the file: the song converts with
    // silent samples.
    bytes packed = player61a_file(p61_entry(2, 0, 64, 0xFFFF), 1, tracks, {0}, bytes(4));
    packed.resize(packed.size() - 4);
    packed[0] = 0x7F;
    bytes silent = convert("The Player 6.1a", packed);
    ASSERT_FALSE(silent.empty());
    EXPECT_EQ(silent.size(), 1084u + 1024u) << "no sample bytes";
}

struct test_case {
    const char *what;
    const char *converter;
    bytes data;
    int expect; // 0 accept, -1 reject, 1 needs more bytes
};

int sign(int v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

bytes np2_header() {
    // One sample of 100 words, one order, one track of zero cells.
    bytes h = {0x00, 0x1C, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC0};
    bytes entry = {0, 0, 0, 0, 0, 100, 0, 64, 0, 0, 0, 0, 0, 1, 0, 0};
    h = join({h, entry, bytes(4), {0, 0}, bytes(8), bytes(192), bytes(200)});
    return h;
}

TEST(ConverterTests, CraftedHeaders) {
    bytes np2 = np2_header();
    bytes p61 = player61a_file(p61_entry(2, 0, 64, 0xFFFF), 1,
                               {empty_track, empty_track, empty_track, empty_track}, {0}, bytes(4));
    const test_case cases[] = {
        {"plain", "NoisePacker v2", np2, 0},
        {"cut in the header", "NoisePacker v2", bytes(np2.begin(), np2.begin() + 8), 1},
        {"cut in the tracks", "NoisePacker v2", bytes(np2.begin(), np2.begin() + 100), 1},
        {"low nibble not 0xC", "NoisePacker v2", with(np2, 1, {0x1D}), -1},
        {"odd order table", "NoisePacker v2", with(np2, 3, {0x03}), -1},
        {"volume 65", "NoisePacker v2", with(np2, 15, {65}), -1},
        {"effect 0 with a parameter", "NoisePacker v2", with(np2, 41, {0x00, 0x00, 0x01}), -1},
        {"instrument above the count", "NoisePacker v2", with(np2, 41, {0x00, 0x20, 0x00}), -1},
        {"note byte 74", "NoisePacker v2", with(np2, 41, {74, 0x00, 0x00}), -1},
        {"plain", "The Player 6.1a", p61, 0},
        {"no patterns", "The Player 6.1a", with(p61, 2, {0}), -1},
        {"finetune 16", "The Player 6.1a", with(p61, 6, {16}), -1},
        {"reference past the count", "The Player 6.1a", with(p61, 4, {0xFF, 0xFD}), -1},
        {"loop start past the end", "The Player 6.1a", with(p61, 8, {0x00, 0x02}), -1},
        {"order above the patterns", "The Player 6.1a", with(p61, 18, {1}), -1},
        {"cut before the orders", "The Player 6.1a", bytes(p61.begin(), p61.begin() + 12), 1},
        {"cut before the samples", "The Player 6.1a", bytes(p61.begin(), p61.begin() + 20), 1},
        {"instrument above the count in a track", "The Player 6.1a", with(p61, 20, {0x70, 0x02}),
         -1},
    };
    for (const test_case &c : cases)
        EXPECT_EQ(sign(run_test(c.converter, c.data)), c.expect) << c.converter << ": " << c.what;
}

} // namespace

namespace {

// A NoisePacker v2 file whose sample data also reads as the header of a
// UNIC Tracker module that names patterns past the end of the file. UNIC
// comes first in the table and asks for more bytes than there are: a
// request for more bytes is never taken as acceptance, at test time or at
// load time.
TEST(ConverterFramework, ANeedsMoreAnswerIsNoAcceptanceAtLoadTime) {
    mod_writer_spec s;
    s.title = "";
    mod_writer_instrument ins;
    ins.length = 1500;
    ins.data.assign(3000, 0);
    s.instruments.push_back(ins);
    bytes packed = pack_noisepacker2(write_mod(s), 1);
    size_t data_at = packed.size() - 3000;
    ASSERT_LT(data_at, 900u);
    packed[950] = 1;
    packed[952] = 5;
    memcpy(&packed[1080], "M.K.", 4);
    ASSERT_LT(packed.size(), 1084u + 6 * 768);
    EXPECT_EQ(run_test("NoisePacker v2", packed), 0);
    EXPECT_GT(run_test("UNIC Tracker", packed), 0);
    // UNIC Tracker's request cannot be met by the whole file, so it does not
    // accept: the file is the NoisePacker v2 module the next test finds.
    qel_test_info info;
    EXPECT_EQ(qel_test_module_from_memory(packed.data(), static_cast<long>(packed.size()), &info),
              0);
    EXPECT_STREQ(info.type, "NoisePacker v2");
    context_holder c;
    EXPECT_EQ(qel_load_module_from_memory(c.ctx, packed.data(), static_cast<long>(packed.size())),
              0);
    EXPECT_STREQ(c.ctx->module.mod.type, "NoisePacker v2");
}

} // namespace
