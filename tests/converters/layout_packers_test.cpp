// SPDX-License-Identifier: MIT
// AC1D, Kefrens Sound Machine, Pha Packer, XANN and Tracker Packer v1:
// round trips through our own packers (tests/fixtures/layout_packers_writer),
// each test's recognise/reject/needs-more cases, every prefix and hostile
// bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converters/helpers.h"
#include "core/context.h"
#include "depackers/scratch.h"
#include "fixtures/layout_packers_writer.h"
#include "fixtures/mod_writer.h"

namespace {

// What a packer keeps of a module; the module made for it holds nothing
// else, so the conversion must give it back byte for byte.
struct keeps {
    int instruments = 31;      // 15: no instrument above 15
    int title = 0;             // title bytes kept
    bool finetune = true;      // Kefrens keeps none
    bool pattern_break = true; // Kefrens stores A as D and has no D
    bool tremolo = true;       // AC1D marks cells without an effect by 7
    bool low_octave = false;   // AC1D keeps the octave below the table
};

// Several patterns (orders in first-use order, one pattern twice), a loop
// every third instrument, notes at both ends of the table, instrument-only
// and effect-only cells, a run of one repeated cell, the effects kept.
bytes module_for(const keeps &k) {
    mod_writer_spec s;
    // substr stops at the end of the text: 13 gives "layout packed", 20 gives all 18 characters
    // and 0 gives an empty title.
    s.title = std::string("layout packed song").substr(0, k.title);
    s.song_length = 4;
    // Three patterns, with pattern 0 used twice. A format that stores addresses or tracks per
    // position has no pattern numbers, and its converter can number patterns only as they first
    // appear; other orders would not come back the same.
    s.orders = {0, 1, 0, 2};
    for (int i = 0; i < k.instruments; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(12 + 2 * i);
        ins.volume = static_cast<uint8_t>(64 - i);
        ins.finetune = k.finetune ? static_cast<uint8_t>(i % 16) : 0;
        if (i % 3 == 0) {
            ins.loop_start = 2;
            // The loop starts at word 2 and ends two words before the end of the sample, so a
            // converter that mixes up the loop's length and its end changes the header.
            ins.loop_length = static_cast<uint16_t>(ins.length - 4);
        }
        s.instruments.push_back(ins);
    }
    // A format with 15 instruments still has to give back a module with 31 headers. The blank
    // entries are what its converter must write for the other 16; with 31 instruments nothing is
    // added.
    s.instruments.resize(31, mod_writer_instrument{"", 0, 0, 0, 0, 1, false, {}});
    // The highest instrument number the format can hold, 15 or 31. The cells below use top, top -
    // 1 and top - 2, which with 31 need the fifth bit and with 15 fit into four.
    int top = k.instruments;
    put_cell(s, 0, 0, 0, 856, 1, 0xC, 0x20);
    put_cell(s, 0, 5, 1, 113, top, 0xA, 0x03);
    put_cell(s, 0, 63, 3, 428, top - 2, 0xE, 0x11);
    put_cell(s, 0, 20, 2, 0, 5, 0xF, 0x06);  // instrument without a note
    put_cell(s, 0, 21, 2, 0, 0, 0, 0x37);    // arpeggio alone
    put_cell(s, 0, 22, 2, 0, 0, 0xB, 0x01);  // effect alone
    put_cell(s, 1, 0, 0, 856, 1, 0xC, 0x20); // channel 1 as in pattern 0
    put_cell(s, 1, 32, 2, 240, top - 1, 3, 0x08);
    // Effects 3 and 4 with parameter 0 mean "go on as before" and are not the same as no effect.
    // Some packers give them a code of their own, so both appear with and without a parameter.
    put_cell(s, 1, 33, 2, 0, 0, 3, 0);
    put_cell(s, 1, 34, 2, 0, 0, 4, 0);
    put_cell(s, 1, 35, 2, 0, 0, 4, 0x46);
    put_cell(s, 1, 36, 2, 0, 0, 1, 0x02);
    put_cell(s, 1, 37, 2, 0, 0, 2, 0x03);
    put_cell(s, 1, 38, 2, 0, 0, 5, 0x04);
    put_cell(s, 1, 39, 2, 0, 0, 6, 0x50);
    put_cell(s, 1, 40, 2, 0, 0, 9, 0x02);
    if (k.tremolo) put_cell(s, 1, 41, 2, 0, 0, 7, 0x44);
    if (k.pattern_break) put_cell(s, 1, 63, 1, 0, 0, 0xD, 0x10);
    // A note in each row leaves no empty rows to skip. The instrument stays within 1 to top, and
    // the parameter is the row number, so a shifted row shows.
    for (int r = 0; r < 64; r++) put_cell(s, 2, r, 1, r % 2 ? 808 : 135, 1 + r % top, 0, r);
    for (int r = 10; r < 20; r++) put_cell(s, 2, r, 3, 320, 2, 0xA, 0x10); // one cell, 10 rows
    // 1712 is twice 856, the longest period of the usual table, so only a format with that lower
    // octave can carry this note.
    if (k.low_octave) put_cell(s, 2, 30, 0, 1712, 3, 0, 0);
    return write_mod(s);
}

// `name` is looked up in the converter table by its exact text and is also compared with the type
// that the library reports. `kept` must match what `pack` stores, since module_for builds from it
// a module that loses nothing in packing.
struct family {
    const char *name;
    keeps kept;
    bytes (*pack)(const bytes &);
};

// The tests below pick entries by position (0 for AC1D, 1 for Kefrens, 4 for Tracker Packer v1),
// so a new format belongs at the end.
const family families[] = {
    {"AC1D Packer", {31, 0, true, true, false, true}, pack_ac1d},
    {"Kefrens Sound Machine", {15, 13, false, false, true, false}, pack_kefrens},
    {"Pha Packer", {}, pack_pha},
    {"XANN Packer", {}, pack_xann},
    {"Tracker Packer v1", {31, 20, true, true, true, false}, pack_tracker_packer1},
};

TEST(LayoutPackers, RoundTripsGiveBackTheModule) {
    for (const family &f : families) {
        // The checks are inside helpers shared by all formats, and the byte comparison reports
        // only an offset. The trace adds the format's name to it. A fatal check leaves the helper,
        // not this loop, so the other formats still run.
        SCOPED_TRACE(f.name);
        bytes original = module_for(f.kept);
        bytes packed = f.pack(original);
        expect_round_trip(f.name, packed, original);
    }
    char title[64] = {};
    ASSERT_EQ(run_test("Kefrens Sound Machine", pack_kefrens(module_for(families[1].kept)), title),
              0);
    EXPECT_STREQ(title, "layout packed");
}

// Packed bytes the converters read differently from a plain copy.
TEST(LayoutPackers, StoredForms) {
    keeps k;
    // AC1D without effect 7, which it uses as a mark, but with the one note below the table that
    // module_for puts into pattern 2, row 30, channel 0.
    k.low_octave = true;
    k.tremolo = false;
    bytes ac1d = convert("AC1D Packer", pack_ac1d(module_for(k)));
    ASSERT_FALSE(ac1d.empty());
    // 1084 bytes of header, two patterns of 1024 bytes and 30 rows of 16 bytes. The two bytes read
    // there are the period, 0x06B0 = 1712; instrument 3 adds nothing to the first byte.
    size_t cell = 1084 + 2 * 1024 + 30 * 16;
    EXPECT_EQ(bytes(ac1d.begin() + cell, ac1d.begin() + cell + 2), (bytes{0x06, 0xB0}))
        << "note 1: twice period 856";
    bytes xann = pack_xann(module_for(keeps{}));
    // 0x43C is 1084, so the cells of a packed XANN file lie at the same offsets as in the module,
    // and the checks on `c` below read the very cell that is changed here.
    size_t porta = 0x43C + 1024 + 33 * 16 + 8; // pattern 1, row 33, channel 2
    EXPECT_EQ(xann[porta + 2], 0x10) << "3 without a parameter";
    // Effect 3 without a parameter has its own code, 0x10, so the byte after it carries no
    // meaning. The converter must write 0 there and not pass on what it finds.
    xann[porta + 3] = 0x55; // not read for that code
    bytes c = convert("XANN Packer", xann);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[1084 + 1024 + 33 * 16 + 8 + 3], 0);
    xann[porta + 2] = 0x4C; // past the known codes: no effect
    c = convert("XANN Packer", xann);
    EXPECT_EQ(c[1084 + 1024 + 33 * 16 + 8 + 2] & 0x0F, 0);
}

bytes head(const bytes &b, size_t n) {
    // A length past the end gives the whole vector, so callers need not check the size of the
    // packed file first.
    return bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

TEST(LayoutPackers, RecogniseRejectNeedsMore) {
    // Each file is made from a module its own format can hold. A refusal below then comes from the
    // bytes that the case changes.
    bytes ac1d = pack_ac1d(module_for(families[0].kept));
    bytes kef = pack_kefrens(module_for(families[1].kept));
    bytes pha = pack_pha(module_for(keeps{}));
    bytes xann = pack_xann(module_for(keeps{}));
    bytes tp1 = pack_tracker_packer1(module_for(families[4].kept));
    struct test_case {
        const char *what, *converter;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"AC1D: no ID", "AC1D Packer", with(ac1d, 2, {0xD1, 0xCA}), -1},
        {"AC1D: song length 0x80", "AC1D Packer", with(ac1d, 0, {0x80}), -1},
        {"AC1D: finetune 16", "AC1D Packer", with(ac1d, 10 + 8 * 30, {16}), -1},
        {"AC1D: order 0x80", "AC1D Packer", with(ac1d, 768 + 127, {0x80}), -1},
        {"AC1D: cut before the patterns", "AC1D Packer", head(ac1d, 895), 1},
        {"Kefrens: no 'a'", "Kefrens Sound Machine", with(kef, 15, {'b'}), -1},
        {"Kefrens: volume 65", "Kefrens Sound Machine", with(kef, 54 + 32 * 14, {65}), -1},
        {"Kefrens: only track 0", "Kefrens Sound Machine", with(kef, 512, {0, 0, 0, 0, 0xFF}), -1},
        {"Kefrens: note 37", "Kefrens Sound Machine", with(kef, 1536 + 192 + 3, {37}), -1},
        {"Kefrens: no end of the list", "Kefrens Sound Machine",
         [&] {
             // The list takes 1024 bytes from 512 on and is closed by 0xFF. Filled with 1
             // throughout, it never ends, and the search for the end must stop where the tracks
             // begin, at 1536.
             bytes b = kef;
             std::fill(b.begin() + 512, b.begin() + 1536, 1);
             return b;
         }(),
         -1},
        {"Kefrens: cut in the list", "Kefrens Sound Machine", head(kef, 1000), 1},
        {"Kefrens: cut in the tracks", "Kefrens Sound Machine", head(kef, 1600), 1},
        {"Pha: first sample not at 0x3C0", "Pha Packer", with(pha, 10, {0x03, 0xC2}), -1},
        {"Pha: volume 65", "Pha Packer", with(pha, 14 * 7 + 3, {65}), -1},
        {"Pha: loop past the end", "Pha Packer", with(pha, 4, {0x7F, 0}), -1},
        {"Pha: sample address in the header", "Pha Packer", with(pha, 14 * 3 + 8, {0, 0, 0, 0}),
         -1},
        {"Pha: pattern address in the samples", "Pha Packer",
         with(pha, 448 + 4 * 100, {0, 0, 0, 1}), -1},
        {"Pha: no samples", "Pha Packer",
         [&] {
             bytes b = pha;
             // Each instrument takes 14 bytes and begins with its length. Clearing all 31 lengths
             // leaves a header whose single fields are valid but which describes no sound at all.
             for (int i = 0; i < 31; i++) b[14 * i] = b[14 * i + 1] = 0;
             return b;
         }(),
         -1},
        {"Pha: cut in the addresses", "Pha Packer", head(pha, 900), 1},
        {"XANN: no '<'", "XANN Packer", with(xann, 3, {'>'}), -1},
        {"XANN: address not a multiple of 4", "XANN Packer", with(xann, 4 * 100 + 3, {1}), -1},
        {"XANN: address past the patterns", "XANN Packer", with(xann, 4 * 100, {0, 3, 0, 0}), -1},
        {"XANN: volume 65", "XANN Packer", with(xann, 519 + 16 * 30, {65}), -1},
        {"XANN: loop before the sample", "XANN Packer", with(xann, 526, {0, 0, 8, 0x40}), -1},
        {"XANN: cut in the patterns", "XANN Packer", head(xann, 2000), 1},
        {"TP1: tag", "Tracker Packer v1", with(tp1, 0, {'N'}), -1},
        {"TP1: TP2 tag", "Tracker Packer v1", with(tp1, 4, {'_', 'T', 'P', '2'}), -1},
        {"TP1: size below the header", "Tracker Packer v1", with(tp1, 4, {0, 0, 3, 0}), -1},
        {"TP1: finetune 16", "Tracker Packer v1", with(tp1, 32 + 8 * 30, {16}), -1},
        {"TP1: volume 65", "Tracker Packer v1", with(tp1, 33, {65}), -1},
        {"TP1: loop past the end", "Tracker Packer v1", with(tp1, 36, {0x7F, 0}), -1},
        {"TP1: samples past the size", "Tracker Packer v1", with(tp1, 28, {0x7F, 0, 0, 0}), -1},
        {"TP1: song length 0", "Tracker Packer v1", with(tp1, 281, {0}), -1},
        {"TP1: cut in the header", "Tracker Packer v1", head(tp1, 300), 1},
    };
    // The unchanged files come first: if one of them were refused, the -1 cases of that format
    // would prove nothing.
    for (const family &f : families) EXPECT_EQ(run_test(f.name, f.pack(module_for(f.kept))), 0);
    for (const test_case &c : cases) expect_test_result(c.converter, c.data, c.expected, c.what);
}

// Tests and conversions on every prefix and on single damaged bytes stay
// in bounds (the sanitizer build checks); broken structure fails cleanly.
TEST(LayoutPackers, EveryPrefixAndHostileBytesStayInBounds) {
    for (const family &f : families) {
        bytes packed = f.pack(module_for(f.kept));
        // `<=` lets the last step reach the whole file when its size is a multiple of 3; otherwise
        // the longest prefix is one or two bytes short.
        for (size_t n = 0; n <= packed.size(); n += 3) {
            bytes prefix = head(packed, n);
            if (run_test(f.name, prefix) == 0) convert(f.name, prefix);
        }
        // The first 3000 bytes cover the headers, the address tables and the start of the pattern
        // data, where a wrong byte turns into a wrong offset or count.
        for (size_t at = 0; at < packed.size() && at < 3000; at++)
            for (uint8_t value : {0x00, 0x3F, 0x80, 0xC0, 0xFF}) {
                bytes bad = with(packed, at, {value});
                if (run_test(f.name, bad) == 0) convert(f.name, bad);
            }
    }
    // The test does not follow every address and cell, so damage can get past it. From here on the
    // conversion has to notice it by itself, and `convert` shows a refusal as an empty result.
    bytes ac1d = pack_ac1d(module_for(families[0].kept));
    EXPECT_TRUE(convert("AC1D Packer", with(ac1d, 0x100, {0, 0, 0, 0x10})).empty())
        << "pattern address in the header";
    EXPECT_TRUE(convert("AC1D Packer", with(ac1d, 0x380, {0xFF, 0, 0, 0})).empty())
        << "voice offset past the file";
    EXPECT_TRUE(convert("AC1D Packer", with(ac1d, 0, {0})).empty()) << "song length 0";
    bytes pha = pack_pha(module_for(keeps{}));
    // The first of the 128 big-endian pattern addresses. It is read from the file because the
    // patterns lie behind the samples, at an offset that depends on their lengths.
    size_t first = pha[448] << 24 | pha[449] << 16 | pha[450] << 8 | pha[451];
    EXPECT_TRUE(convert("Pha Packer", with(pha, first, {0xFF, 0xFF})).empty())
        << "repeat of 0 rows";
    EXPECT_TRUE(convert("Pha Packer", with(pha, 0x1B2, {0})).empty()) << "song length 0";
    bytes xann = pack_xann(module_for(keeps{}));
    // 0x053C is 1340, or 0x43C + 256: a multiple of 4 inside the pattern data, but not a whole
    // number of 1024-byte patterns from its start. The assert shows that the test lets it through,
    // so the refusal that follows is the conversion's.
    ASSERT_EQ(run_test("XANN Packer", with(xann, 4, {0, 0, 0x05, 0x3C})), 0);
    EXPECT_TRUE(convert("XANN Packer", with(xann, 4, {0, 0, 0x05, 0x3C})).empty())
        << "between patterns";
    // The second byte of the first cell holds the note; 36 is the last valid index.
    EXPECT_TRUE(convert("XANN Packer", with(xann, 0x43C + 1, {37})).empty()) << "note 37";
    bytes tp1 = pack_tracker_packer1(module_for(families[4].kept));
    EXPECT_TRUE(convert("Tracker Packer v1", with(tp1, 282, {0, 0, 0, 0x10})).empty())
        << "pattern address in the header";
    bytes kef = pack_kefrens(module_for(families[1].kept));
    // Entry 3 of the list is the track for channel 3 at the first position. Tracks take 192 bytes
    // each, so number 0xFE would start at 1536 + 254 * 192 = 50304, far beyond this file.
    EXPECT_TRUE(convert("Kefrens Sound Machine", with(kef, 512 + 3, {0xFE})).empty())
        << "track past the file";
}

// Through the library: each packed module loads under its packer's name;
// broken ones fail, and no temporary file is left either way.
TEST(LayoutPackers, LoadThroughTheLibraryAndLeaveNoTemporaryFile) {
    scratch_folder dir;
    // Temporary files go into a folder of this test's own. It starts empty, so the check at the
    // end can count anything found in it as left behind, whatever other programs do in the usual
    // place.
    scoped_env tmp("TMPDIR", (dir.path + "/").c_str());
    for (const family &f : families) {
        bytes packed = f.pack(module_for(f.kept));
        qel_test_info info{};
        ASSERT_EQ(
            qel_test_module_from_memory(packed.data(), static_cast<long>(packed.size()), &info), 0);
        EXPECT_STREQ(info.type, f.name);
        qel_context ctx = qel_create_context();
        // The whole path this time: the library finds the format, unpacks it and loads the result.
        // The type must still be the packer's name, not that of the Protracker module it was
        // turned into.
        ASSERT_EQ(qel_load_module_from_memory(ctx, packed.data(), static_cast<long>(packed.size())),
                  0)
            << f.name;
        EXPECT_STREQ(ctx->module.mod.type, f.name);
        // The song length of module_for, four positions, although only three patterns are stored.
        EXPECT_EQ(ctx->module.mod.length, 4);
        qel_free_context(ctx);
    }
    // Each of these has a header that passes the test and damage that shows only during
    // conversion. The failure then comes after the library has begun to unpack, which is when a
    // temporary file could be forgotten.
    const std::pair<const char *, bytes> broken[] = {
        {"AC1D Packer", with(pack_ac1d(module_for(families[0].kept)), 0x380, {0xFF, 0, 0, 0})},
        {"Pha Packer", with(pack_pha(module_for(keeps{})), 0x1B2, {0})},
        {"XANN Packer", with(pack_xann(module_for(keeps{})), 4, {0, 0, 0x05, 0x3C})},
        {"Tracker Packer v1",
         with(pack_tracker_packer1(module_for(families[4].kept)), 282, {0, 0, 0, 0x10})},
    };
    for (const auto &[name, data] : broken) {
        qel_test_info info{};
        // Recognition has to succeed first. Otherwise the load below would fail for the wrong
        // reason and the check for left files would say nothing about a broken conversion.
        ASSERT_EQ(qel_test_module_from_memory(data.data(), static_cast<long>(data.size()), &info),
                  0);
        EXPECT_STREQ(info.type, name);
        qel_context ctx = qel_create_context();
        EXPECT_LT(qel_load_module_from_memory(ctx, data.data(), static_cast<long>(data.size())), 0)
            << name;
        // The context is freed after a failed load too; the load does not take it over.
        qel_free_context(ctx);
    }
    // Checked last, once each context is freed, so that it covers the good loads and the failed
    // ones together.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a temporary file was left";
}

} // namespace
