// SPDX-License-Identifier: MIT
// The packers that keep Protracker patterns whole or re-code only their
// cells: Module Protector (with and without its ID), FC-M, SKYT, Unic Tracker
// 2, Digital Illusions, Fuchs Tracker, Promizer 1.0c and 1.8a, Fuzzac and
// Zen. Round trips through our own packers, the tests' cases, every prefix
// and hostile bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converters/converters.h"
#include "converters/helpers.h"
#include "fixtures/mod_writer.h"
#include "fixtures/plain_packers_writer.h"

namespace {

// `titled`: a title (only FC-M keeps one; neither packer keeps names).
bytes original_module(bool titled) {
    mod_writer_spec s;
    s.title = titled ? "plain song" : "";
    s.song_length = 3;
    s.orders = {1, 0, 2};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(16 + 2 * i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(60 - i);
        if (i % 4 == 3) {
            ins.loop_start = 4;
            ins.loop_length = 6;
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    put_cell(s, 0, 5, 1, 113, 20, 0xA, 0x03);
    put_cell(s, 1, 63, 3, 428, 17, 0xE, 0x11);
    put_cell(s, 2, 32, 2, 240, 16, 3, 0x08);
    return write_mod(s);
}

bytes with_byte(bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

TEST(PlainPackers, RoundTripsGiveBackTheModule) {
    bytes plain = original_module(false);
    expect_same(convert("Module Protector", pack_module_protector(plain, true)), plain);
    expect_same(convert("Module Protector", pack_module_protector(plain, true, true)), plain);
    expect_same(convert("Module Protector noID", pack_module_protector(plain, false)), plain);
    expect_same(convert("Module Protector noID", pack_module_protector(plain, false, true)), plain);
    bytes titled = original_module(true);
    bytes fcm = pack_fcm(titled);
    char title[64] = {};
    ASSERT_EQ(run_test("FC-M Packer", fcm, title), 0);
    EXPECT_STREQ(title, "plain song");
    expect_same(convert("FC-M Packer", fcm), titled);
}

// SKYT keeps tracks, not patterns: each distinct set of four tracks becomes
// a pattern in order of first use, so a module whose orders name its
// patterns in that order, each once, comes back as it was.
TEST(PlainPackers, SkytRoundTripGivesBackTheModule) {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 3;
    s.orders = {0, 1, 2};
    for (int i = 0; i < 18; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(10 + i);
        ins.volume = static_cast<uint8_t>(64 - i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        if (i % 3 == 0) {
            ins.loop_start = 2;
            ins.loop_length = 4;
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    put_cell(s, 1, 0, 0, 856, 1, 0xC, 0x20); // the same track again
    put_cell(s, 1, 63, 3, 113, 18, 0xA, 0x03);
    put_cell(s, 2, 10, 2, 428, 17, 0xE, 0x11);
    bytes original = write_mod(s);
    for (int first : {0, 1}) {
        bytes packed = pack_skyt(original, first);
        expect_round_trip("SKYT Packer", packed, original);
    }
}

// Unic Tracker 2 keeps names but no title, finetunes of both signs, and the
// pattern break row in decimal.
TEST(PlainPackers, Unic2RoundTripGivesBackTheModule) {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 2;
    s.orders = {1, 0};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.name = "unic " + std::to_string(i);
        ins.length = static_cast<uint16_t>(12 + i);
        ins.volume = static_cast<uint8_t>(64 - i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        if (i % 3 == 0) {
            ins.loop_start = 2;
            ins.loop_length = static_cast<uint16_t>(ins.length - 2);
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 1, 3, 856, 17, 0xC, 0x20); // bytes 1080-1083 of the packed file
    put_cell(s, 0, 20, 0, 113, 20, 0xD, 0x16);
    put_cell(s, 1, 63, 2, 428, 3, 0xA, 0x03);
    put_cell(s, 1, 0, 1, 0, 0, 0xF, 0x06);
    bytes original = write_mod(s);
    bytes packed = pack_unic2(original);
    expect_round_trip("Unic Tracker 2", packed, original);
}

TEST(PlainPackers, DigitalIllusionsRoundTripGivesBackTheModule) {
    bytes original = original_module(false);
    bytes packed = pack_digital_illusions(original, 20);
    expect_round_trip("Digital Illusions", packed, original);
    // A pattern address table that runs into the orders.
    bytes short_table = packed;
    short_table[5] = static_cast<uint8_t>(short_table[5] - 2);
    EXPECT_TRUE(convert("Digital Illusions", short_table).empty());
}

// 16 instruments, a 10-byte title, loops to the sample end, a volume in
// effect C (stored in decimal).
bytes fuchs_module() {
    mod_writer_spec s;
    s.title = "fuchs";
    s.song_length = 3;
    s.orders = {2, 0, 1};
    for (int i = 0; i < 16; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(10 + i);
        ins.volume = static_cast<uint8_t>(64 - i);
        if (i % 3 == 1) {
            ins.loop_start = 3;
            ins.loop_length = static_cast<uint16_t>(ins.length - 3);
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x40);
    put_cell(s, 1, 63, 3, 113, 16, 0xC, 0x2A);
    put_cell(s, 2, 10, 2, 428, 7, 0xA, 0x03);
    return write_mod(s);
}

TEST(PlainPackers, FuchsRoundTripGivesBackTheModule) {
    bytes original = fuchs_module();
    bytes packed = pack_fuchs(original);
    expect_round_trip("Fuchs Tracker", packed, original);
}

// Promizer stores patterns by first use and periods finetuned: a module
// whose orders name patterns in first-use order comes back as it was; the
// break ends its pattern.
TEST(PlainPackers, PromizerRoundTripGivesBackTheModule) {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 4;
    s.orders = {0, 1, 0, 2};
    for (int i = 0; i < 18; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(10 + i);
        ins.volume = static_cast<uint8_t>(64 - i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        s.instruments.push_back(ins);
    }
    for (int r = 0; r < 36; r++)
        put_cell(s, 0, r, r % 4, converter_periods[r + 1], 1 + r % 18, 0, 0);
    put_cell(s, 1, 40, 2, 113, 8, 0xD, 0x00); // the pattern ends after row 40
    put_cell(s, 2, 63, 3, 856, 16, 0xC, 0x20);
    bytes original = write_mod(s);
    for (bool v18a : {false, true}) {
        const char *name = v18a ? "Promizer 1.8a" : "Promizer 1.0c";
        bytes packed = pack_promizer(original, v18a);
        expect_round_trip(name, packed, original);
    }
}

// Fuzzac keeps names and rebuilds one pattern per position: orders that
// name each pattern once in order come back as they were.
TEST(PlainPackers, FuzzacRoundTripGivesBackTheModule) {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 3;
    s.orders = {0, 1, 2};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.name = "fuzzac " + std::to_string(i);
        ins.length = static_cast<uint16_t>(10 + i);
        ins.volume = static_cast<uint8_t>(64 - i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    put_cell(s, 1, 0, 0, 856, 1, 0xC, 0x20); // a track used twice
    put_cell(s, 1, 63, 3, 113, 20, 0xA, 0x03);
    put_cell(s, 2, 9, 1, 428, 17, 0xE, 0x11);
    bytes original = write_mod(s);
    bytes packed = pack_fuzzac(original);
    expect_round_trip("Fuzzac Packer", packed, original);
    // A track number past those stored.
    EXPECT_TRUE(convert("Fuzzac Packer", with_byte(packed, 0x846, 200)).empty());
}

// Zen keeps patterns by address: orders in first-use order come back as
// they were, loops through their addresses.
TEST(PlainPackers, ZenRoundTripGivesBackTheModule) {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 4;
    s.orders = {0, 1, 0, 2};
    for (int i = 0; i < 20; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(10 + i);
        ins.volume = static_cast<uint8_t>(64 - i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        if (i % 3 == 0) {
            ins.loop_start = 3;
            ins.loop_length = 5;
        }
        s.instruments.push_back(ins);
    }
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    put_cell(s, 1, 63, 3, 113, 20, 0xA, 0x03);
    put_cell(s, 2, 9, 1, 428, 17, 0xE, 0x11);
    bytes original = write_mod(s);
    bytes packed = pack_zen(original);
    expect_round_trip("Zen Packer", packed, original);
}

TEST(PlainPackers, RecogniseRejectNeedsMore) {
    bytes mp = pack_module_protector(original_module(false), true);
    bytes noid = pack_module_protector(original_module(false), false);
    bytes fcm = pack_fcm(original_module(true));
    bytes unic2 = pack_unic2(original_module(false));
    bytes di = pack_digital_illusions(original_module(false), 20);
    bytes fuchs = pack_fuchs(fuchs_module());
    bytes pm10 = pack_promizer(original_module(false), false);
    bytes fuzzac = pack_fuzzac(original_module(false));
    bytes zen = pack_zen(original_module(false));
    size_t di_orders_end = static_cast<size_t>(di[8] << 8 | di[9]);
    unic2[1082] = 0x10; // the tag bytes lie in a cell; make them nonzero
    struct test_case {
        const char *what, *converter;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"TRK1", "Module Protector", mp, 0},
        {"no ID", "Module Protector noID", noid, 0},
        {"FC-M", "FC-M Packer", fcm, 0},
        {"Unic 2", "Unic Tracker 2", unic2, 0},
        {"no TRK1", "Module Protector", noid, -1},
        {"finetune 16", "Module Protector", with(mp, 6, {16}), -1},
        {"song length 0", "Module Protector", with(mp, 252, {0}), -1},
        {"cell byte 20", "Module Protector", with(mp, 382, {20}), -1},
        {"cut in the patterns", "Module Protector", bytes(mp.begin(), mp.begin() + 1000), 1},
        {"noID: period 100", "Module Protector noID", with(noid, 378, {0, 100}), -1},
        {"noID: order past the song", "Module Protector noID", with(noid, 250 + 6, {1}), -1},
        {"noID: cut in the patterns", "Module Protector noID",
         bytes(noid.begin(), noid.begin() + 1000), 1},
        {"FC-M version 2", "FC-M Packer", with(fcm, 4, {2}), -1},
        {"FC-M volume 65", "FC-M Packer", with(fcm, 37, {65}), -1},
        {"FC-M cut in the header", "FC-M Packer", bytes(fcm.begin(), fcm.begin() + 100), 1},
        {"SKYT", "SKYT Packer", pack_skyt(original_module(false), 1), 0},
        {"SKYT byte 4 above 64", "SKYT Packer", with(pack_skyt(original_module(false), 1), 4, {65}),
         -1},
        {"SKYT tag", "SKYT Packer", with(pack_skyt(original_module(false), 1), 256, {'X'}), -1},
        {"SKYT cut", "SKYT Packer", bytes(noid.begin(), noid.begin() + 200), 1},
        {"DI", "Digital Illusions", di, 0},
        {"Fuchs", "Fuchs Tracker", fuchs, 0},
        {"Promizer 1.0c", "Promizer 1.0c", pm10, 0},
        {"Fuzzac", "Fuzzac Packer", fuzzac, 0},
        {"Zen", "Zen Packer", zen, 0},
        {"Zen: list address in the header", "Zen Packer", with(zen, 0, {0, 0, 0, 0x10}), -1},
        {"Zen: volume 65", "Zen Packer", with(zen, 9, {65}), -1},
        {"Zen: finetune not a multiple of 72", "Zen Packer", with(zen, 7, {1}), -1},
        {"Zen: no positions", "Zen Packer", with(zen, 5, {0}), -1},
        {"Zen: cut before the list ends", "Zen Packer",
         bytes(zen.begin(), zen.begin() + (zen[2] << 8 | zen[3]) + 2), 1},
        {"Fuzzac: no tag", "Fuzzac Packer", with(fuzzac, 0, {'X'}), -1},
        {"Fuzzac: finetune 16", "Fuzzac Packer", with(fuzzac, 72, {16}), -1},
        {"Fuzzac: volume 65", "Fuzzac Packer", with(fuzzac, 73, {65}), -1},
        {"Fuzzac: no positions", "Fuzzac Packer", with(fuzzac, 2114, {0}), -1},
        {"Promizer 1.0c as 1.8a", "Promizer 1.8a", pm10, -1},
        {"Promizer: code changed", "Promizer 1.0c", with(pm10, 3, {1}), -1},
        {"Promizer: cut in the code", "Promizer 1.0c", bytes(pm10.begin(), pm10.begin() + 4000), 1},
        {"Fuchs: no SONG", "Fuchs Tracker", with(fuchs, 192, {'X'}), -1},
        {"Fuchs: volume 65", "Fuchs Tracker", with(fuchs, 46, {0, 65}), -1},
        {"Fuchs: loop past the size", "Fuchs Tracker", with(fuchs, 78, {0x7F, 0}), -1},
        {"Fuchs: order 41", "Fuchs Tracker", with(fuchs, 113, {41}), -1},
        {"Fuchs: sizes above the total", "Fuchs Tracker", with(fuchs, 10, {0, 0, 0, 3}), -1},
        {"DI: no samples", "Digital Illusions", with(di, 0, {0, 0}), -1},
        {"DI: orders without 0xFF", "Digital Illusions", with(di, di_orders_end - 1, {0}), -1},
        {"DI: volume 65", "Digital Illusions", with(di, 17, {65}), -1},
        {"DI: cut before the orders end", "Digital Illusions", bytes(di.begin(), di.begin() + 30),
         1},
        {"Unic 2: tag bytes zero", "Unic Tracker 2", with(unic2, 1080, {0, 0, 0, 0}), -1},
        {"Unic 2: volume 65", "Unic Tracker 2", with(unic2, 25, {65}), -1},
        {"Unic 2: song length 0", "Unic Tracker 2", with(unic2, 930, {0}), -1},
        {"Unic 2: cell byte 0x75", "Unic Tracker 2", with(unic2, 1060, {0x75}), -1},
        {"Unic 2: cut in the patterns", "Unic Tracker 2",
         bytes(unic2.begin(), unic2.begin() + 1500), 1},
    };
    for (const test_case &c : cases) expect_test_result(c.converter, c.data, c.expected, c.what);
    // A FC-M file whose pieces are not where the song length puts them.
    EXPECT_TRUE(convert("FC-M Packer", with(fcm, 0x11E, {4})).empty());
}

// Every packer of this file: each prefix of its packed module (in steps of
// 97 bytes), then three values over 400 bytes of its header or tables.
TEST(PlainPackers, EveryPrefixAndHostileBytesStayInBounds) {
    const bytes plain = original_module(false);
    struct packed_case {
        const char *name;
        bytes packed;
        size_t tables; // where the damaged bytes start
    } cases[] = {
        {"Module Protector", pack_module_protector(plain, true), 0},
        {"Module Protector noID", pack_module_protector(plain, false), 0},
        {"FC-M Packer", pack_fcm(original_module(true)), 0},
        {"SKYT Packer", pack_skyt(plain, 1), 0},
        {"Unic Tracker 2", with(pack_unic2(plain), 1082, {0x10}), 0}, // the tag bytes nonzero
        {"Digital Illusions", pack_digital_illusions(plain, 20), 0},
        {"Fuchs Tracker", pack_fuchs(fuchs_module()), 0},
        // Promizer's tables follow its replay code.
        {"Promizer 1.0c", pack_promizer(plain, false), 0x1160},
        {"Promizer 1.8a", pack_promizer(plain, true), 0x1164},
        {"Fuzzac Packer", pack_fuzzac(plain), 0x830},
        {"Zen Packer", pack_zen(plain), 0},
    };
    for (const packed_case &c : cases) {
        ASSERT_EQ(run_test(c.name, c.packed), 0) << c.name;
        for (size_t n = 0; n < c.packed.size(); n += 97) {
            bytes prefix(c.packed.begin(), c.packed.begin() + static_cast<long>(n));
            if (run_test(c.name, prefix) == 0) convert(c.name, prefix);
        }
        for (size_t at = c.tables; at < c.tables + 400 && at < c.packed.size(); at++)
            for (uint8_t value : {0x00, 0x7F, 0xFF}) {
                bytes bad = with(c.packed, at, {value});
                if (run_test(c.name, bad) == 0) convert(c.name, bad);
            }
    }
}

} // namespace
