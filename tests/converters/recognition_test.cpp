// SPDX-License-Identifier: MIT
// The recognition tests of the table on crafted headers (accept, reject,
// needs more bytes), and every converter on damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "converters/helpers.h"
#include "core/context.h"
#include "fixtures/mod_writer.h"
#include "fixtures/packed_writer.h"

namespace {

// Builds headers as zeroed buffers with a few byte runs copied in, runs the named converter's test
// on each, and compares only the sign of the result: 0 accepts, negative rejects, positive asks
// for more bytes. The later tests leave single verdicts aside. One runs the whole table on growing
// prefixes of a packed module, the other overwrites bytes of packed modules and passes them to the
// loader and to the live converters, where memory errors are the failure looked for.
bytes filled(size_t size, std::initializer_list<std::pair<size_t, bytes>> parts) {
    bytes b(size, 0);
    for (const auto &[at, values] : parts) std::copy(values.begin(), values.end(), b.begin() + at);
    return b;
}

// A positive result may be any number of missing bytes, so it is folded to 1 before the comparison
// with a row's `expect`.
int sign(int v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

TEST(Recognition, CraftedHeaders) {
    bytes ac1d = filled(1000, {{2, {0xAC, 0x1D}}});
    bytes ac1d_finetune = ac1d;
    ac1d_finetune[10 + 8 * 5] = 16;
    bytes skyt = filled(300, {{256, {'S', 'K', 'Y', 'T'}}});
    bytes skyt_volume = skyt;
    // 4 + 8 * 30 = 244 is the volume in the last of 31 eight-byte entries, so the test has to
    // check the entries to the end to see the 65.
    skyt_volume[4 + 8 * 30] = 65;
    bytes wanton = filled(1100, {{1080, {'W', 'N'}}, {950, {3, 0x7F}}});
    // The bytes 0, 0, 1, 0xF6 are big-endian 502, the offset where the list lies; its four 0xFF
    // bytes follow at 506. The "too low" row gives 0x100 = 256 instead.
    bytes zen = filled(600, {{0, {0, 0, 1, 0xF6, 0, 1}}, {502 + 4, {0xFF, 0xFF, 0xFF, 0xFF}}});
    for (int i = 0; i < 31; i++) zen[14 + 16 * i + 2] = 0x02; // sample addresses past the list
    struct row {
        const char *converter, *what;
        bytes data;
        int expect;
    } rows[] = {
        {"AC1D Packer", "plain", ac1d, 0},
        {"AC1D Packer", "finetune 16", ac1d_finetune, -1},
        {"AC1D Packer", "short", bytes(ac1d.begin(), ac1d.begin() + 800), 1},
        {"The Player 4.x", "P40B, the header cut", filled(16, {{0, {'P', '4', '0', 'B'}}}), 1},
        {"The Player 4.x", "P42A", filled(16, {{0, {'P', '4', '2', 'A'}}}), -1},
        {"SKYT Packer", "plain", skyt, 0},
        {"SKYT Packer", "volume 65", skyt_volume, -1},
        {"SKYT Packer", "short", bytes(skyt.begin(), skyt.begin() + 200), 1},
        {"Wanton Packer", "plain", wanton, 0},
        {"Wanton Packer", "no restart byte", filled(1100, {{1080, {'W', 'N'}}}), -1},
        {"Zen Packer", "plain", zen, 0},
        {"Zen Packer", "list address too low", filled(600, {{0, {0, 0, 1, 0}}}), -1},
        {"The Dark Demon", "never", bytes(4096, 0), -1},
    };
    for (const row &r : rows)
        EXPECT_EQ(sign(run_test(r.converter, r.data)), r.expect) << r.converter << ": " << r.what;
    char title[64] = {};
    bytes titled = wanton;
    memcpy(titled.data(), "packed title", 12);
    ASSERT_EQ(run_test("Wanton Packer", titled, title), 0);
    EXPECT_STREQ(title, "packed title");
}

TEST(Recognition, EveryTestOnEveryPrefixStaysInBounds) {
    bytes packed = pack_noisepacker2(write_mod(mod_writer_spec{}), 1);
    for (size_t n = 0; n <= packed.size(); n += 7) {
        bytes prefix(packed.begin(), packed.begin() + n);
        for (int i = 0; module_converters[i]; i++) {
            // The view covers a copy cut to exactly n bytes, so a read past the prefix leaves the
            // allocation and the sanitizer can see it.
            byte_view b{prefix.data(), static_cast<long>(prefix.size())};
            char title[64] = {};
            module_converters[i]->test(b, title);
            EXPECT_EQ(title[63], 0);
        }
    }
}

// Damaged copies of packed modules load or fail cleanly (the sanitizer build
// catches what a plain build would not).
TEST(Recognition, DamagedInputLoadsOrFailsCleanly) {
    mod_writer_spec s;
    s.instruments.resize(3);
    for (auto &ins : s.instruments) ins.length = 400, ins.volume = 40;
    s.cells.push_back({0, 0, 0, 428, 1, 0xC, 0x20});
    player61a_options unshared;
    unshared.share_samples = false;
    const bytes sources[] = {pack_noisepacker2(write_mod(s), 3),
                             pack_player61a(write_mod(s), 3, unshared)};
    // The seed is fixed and runs on across rounds and sources, so a failing round comes back on
    // the next run.
    uint32_t seed = 12345;
    for (const bytes &source : sources) {
        for (int round = 0; round < 300; round++) {
            bytes damaged = source;
            for (int k = 0; k < 4; k++) {
                seed = seed * 1103515245 + 12345;
                // Damage stays within the first 700 bytes, or the whole file if it is shorter.
                size_t at = (seed >> 8) % std::min<size_t>(damaged.size(), 700);
                damaged[at] = static_cast<uint8_t>(seed >> 24);
            }
            qel_context ctx = qel_create_context();
            // The result is ignored because a changed byte may still leave a loadable module.
            qel_load_module_from_memory(ctx, damaged.data(), static_cast<long>(damaged.size()));
            qel_free_context(ctx);
            for (int i = 0; module_converters[i]; i++)
                if (converter_live(*module_converters[i]))
                    convert(module_converters[i]->name, damaged);
        }
    }
}

} // namespace
