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
#include "loaders/registry.h"

namespace {

using bytes = std::vector<uint8_t>;

const module_converter &converter(const char *name) {
    for (int i = 0; module_converters[i]; i++)
        if (strcmp(module_converters[i]->name, name) == 0) return *module_converters[i];
    ADD_FAILURE() << "no converter " << name;
    return *module_converters[0];
}

int run_test(const char *name, const bytes &data, char *title = nullptr) {
    converter_buffer b{data.data(), static_cast<long>(data.size())};
    return converter(name).test(b, title);
}

// Converts `packed` with the named converter; the written module, or empty
// when the conversion or a read failed.
bytes convert(const char *name, const bytes &packed) {
    FILE *f = tmpfile();
    if (!f) return {};
    data_handle *h = handle_open_memory(packed.data(), static_cast<int>(packed.size()));
    converter_output out{};
    output_init(out.stream, f);
    int result = converter(name).convert(h, out);
    bool ok = result == 0 && handle_error(h) == 0 && !out.failed && output_flush(out.stream) == 0;
    handle_close(h);
    bytes written;
    if (ok) {
        long size = ftell(f);
        written.resize(static_cast<size_t>(size));
        rewind(f);
        if (fread(written.data(), 1, written.size(), f) != written.size()) written.clear();
    }
    fclose(f);
    return written;
}

void put_cell(mod_writer_spec &s, int p, int row, int ch, int period, int ins, int fx, int param) {
    s.cells.push_back({p, row, ch, period, ins, fx, param});
}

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

    bytes p61 = pack_player61a(write_mod(round_trip_module()), 18);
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
    converter_buffer first{packed.data(), 65536};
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
