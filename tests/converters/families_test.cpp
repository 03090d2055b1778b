// SPDX-License-Identifier: MIT
// The fully described packer families besides NoisePacker and The Player:
// Prorunner, Hornet, UNIC Tracker, ProPacker and Tracker Packer, on crafted
// files, one per cell coding rule.
#include <gtest/gtest.h>

#include <vector>

#include "converters/helpers.h"
#include "fixtures/mod_writer.h"

namespace {

// Big-endian, as in the module formats: 100 is stored as 0x00 0x64. The two bytes must already
// exist, since nothing here makes the vector grow, and bits above the low 16 are dropped.
void set16(bytes &b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Needs at + 4 bytes in `b`. The tests therefore assert the size of a converted module before they
// take cells out of it; a failed conversion gives an empty vector.
bytes four(const bytes &b, size_t at) {
    return {b.begin() + at, b.begin() + at + 4};
}

// A Protracker-layout file with `tag`, one pattern and one 8-word sample.
bytes tagged_module(const char *tag) {
    mod_writer_spec s;
    s.tag = tag;
    mod_writer_instrument ins;
    // 21 characters reach into the last four bytes of the 22-byte name field. Bytes 18 to 20 hold
    // "chr", so the Hornet test can tell cleared bytes from ones that were empty anyway.
    ins.name = "instrument name 21chr";
    ins.length = 8;
    s.instruments.push_back(ins);
    return write_mod(s);
}

TEST(Prorunner, Version1Cells) {
    bytes f = tagged_module("SNT.");
    // The instrument, the note index, the effect and the parameter have a byte each. 0x13 is
    // instrument 19 and 0x0D is note 13, period 428 = 0x1AC. Protracker splits the instrument into
    // 0x10 and 3, which gives 0x11 0xAC 0x3A 0x05.
    for (size_t i = 0; i < 4; i++) f[1084 + i] = bytes{0x13, 0x0D, 0x0A, 0x05}[i];
    EXPECT_EQ(run_test("Prorunner 1.0", f), 0);
    bytes c = convert("Prorunner 1.0", f);
    ASSERT_EQ(c.size(), f.size());
    EXPECT_EQ(four(c, 1084), (bytes{0x11, 0xAC, 0x3A, 0x05}));
    // The tag is the one part of the header that must change, or players would not know the result
    // as a Protracker module.
    EXPECT_EQ(four(c, 1080), (bytes{'M', '.', 'K', '.'}));
    EXPECT_EQ(bytes(c.end() - 16, c.end()), bytes(f.end() - 16, f.end())) << "sample data";
    // The note table ends at index 36. The test has already accepted this file with a good index,
    // so here the conversion itself is asked to refuse.
    f[1085] = 37;
    EXPECT_TRUE(convert("Prorunner 1.0", f).empty()) << "note index past the table";
}

TEST(Prorunner, Version2Cells) {
    bytes f(770, 0);
    f[0] = 'S', f[1] = 'N', f[2] = 'T', f[3] = '!';
    set16(f, 8, 4);    // sample 1: 4 words
    f[8 + 31 * 8] = 1; // song length
    f[8 + 31 * 8 + 1] = 0x7F;
    // Row 0 is one 3-byte cell and three 1-byte ones, row 1 is four 1-byte ones. In 0x1B the upper
    // bits are note 13 and the lowest bit belongs to the instrument: 0x95 gives 9, and 9 * 2 + 1 =
    // 19. The low half of 0x95 is effect 5.
    bytes cells = {0x1B, 0x95, 0x20, 0x80, 0x80, 0x80, 0xC0, 0x80, 0x80, 0x80};
    // The other 62 rows need one byte per cell. The sample bytes follow the cells directly, so a
    // wrong count here would move them.
    cells.resize(cells.size() + 62 * 4, 0x80);
    f.insert(f.end(), cells.begin(), cells.end());
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(run_test("Prorunner 2.0", f), 0);
    bytes c = convert("Prorunner 2.0", f);
    ASSERT_EQ(c.size(), 1084u + 1024 + 8);
    EXPECT_EQ(four(c, 1084), (bytes{0x11, 0xAC, 0x35, 0x20}));
    EXPECT_EQ(four(c, 1088), bytes(4, 0)) << "0x80: an empty cell";
    // A row takes 16 bytes in the result, so this is row 1 of the same channel. The repeat must
    // bring back all four bytes of the cell, parameter included.
    EXPECT_EQ(four(c, 1084 + 16), (bytes{0x11, 0xAC, 0x35, 0x20})) << "0xC0: the row above";
    EXPECT_EQ(bytes(c.end() - 8, c.end()), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // 74 is 37 * 2, so the note index is 37, one past the table.
    f[770] = 74;
    EXPECT_TRUE(convert("Prorunner 2.0", f).empty());
}

TEST(Hornet, CellsAndNames) {
    bytes f = tagged_module("HRT!");
    // The instrument and the note index are stored doubled: 0x26 / 2 = 19 and 0x1A / 2 = 13.
    // Effect and parameter are plain.
    for (size_t i = 0; i < 4; i++) f[1084 + i] = bytes{0x26, 0x1A, 0x0C, 0x20}[i];
    EXPECT_EQ(run_test("Hornet Packer", f), 0);
    bytes c = convert("Hornet Packer", f);
    ASSERT_EQ(c.size(), f.size());
    EXPECT_EQ(four(c, 1084), (bytes{0x11, 0xAC, 0x3C, 0x20}));
    EXPECT_EQ(four(c, 20 + 18), bytes(4, 0)) << "name bytes 18-21 belong to the packer";
    // Byte 17 is the last one that is the name's own, so it marks the border of the cleared part.
    EXPECT_EQ(c[20 + 17], f[20 + 17]);
    f[44] = 16;
    EXPECT_LT(run_test("Hornet Packer", f), 0) << "finetune 16";
}

// A UNIC Tracker file: one pattern of 3-byte cells after `tag` (empty: none).
bytes unic_file(const bytes &tag) {
    bytes f(1080, 0);
    f[950] = 1;
    // Each instrument gets loop length 1, the Protracker way to say that a sample has no loop.
    // Sample 1 then gets a real loop in its place.
    for (int i = 0; i < 31; i++) set16(f, 20 + 30 * i + 28, 1);
    set16(f, 20 + 22, 100); // 100 words, loop 10 + 20
    set16(f, 20 + 26, 10);
    set16(f, 20 + 28, 20);
    // These two words lie inside the name field, in its last two bytes, and hold a signed finetune
    // of the opposite sign: 1 becomes -1, which is 15 in four bits, and 0xFFFF, or -1, becomes 1.
    set16(f, 20 + 20, 0x0001);
    set16(f, 50 + 20, 0xFFFF);
    f.insert(f.end(), tag.begin(), tag.end());
    bytes cells(768, 0);
    // 0x4D is 0x40, the fifth bit of the instrument, plus note 13. 0x3D is the low half of
    // instrument 19 and effect 0xD. The break row 0x19 = 25 is plain binary here, while Protracker
    // wants decimal digits, hence 0x25.
    cells[0] = 0x4D, cells[1] = 0x3D, cells[2] = 0x19;
    f.insert(f.end(), cells.begin(), cells.end());
    f.resize(f.size() + 200, 9);
    return f;
}

TEST(Unic, TheThreeVariants) {
    struct variant {
        const char *name;
        bytes tag;
    };
    const variant variants[] = {
        {"UNIC Tracker", {'M', '.', 'K', '.'}},
        {"UNIC Tracker id0", {0, 0, 0, 0}},
        {"UNIC Tracker noid", {}},
    };
    for (const variant &v : variants) {
        bytes f = unic_file(v.tag);
        EXPECT_EQ(run_test(v.name, f), 0) << v.name;
        bytes c = convert(v.name, f);
        // The 768 bytes of 3-byte cells grow to 1024. The total is the same for the variant
        // without a tag, whose input is four bytes shorter, because the result has a tag in each
        // case.
        ASSERT_EQ(c.size(), 1084u + 1024 + 200) << v.name;
        EXPECT_EQ(four(c, 1084), (bytes{0x11, 0xAC, 0x3D, 0x25})) << v.name;
        EXPECT_EQ(c[20 + 24], 15) << "finetune word 1";
        EXPECT_EQ(c[50 + 24], 1) << "finetune word 0xFFFF";
        EXPECT_EQ(c[20 + 26] << 8 | c[20 + 27], 20) << "loop start doubled";
        EXPECT_EQ(c[20 + 28] << 8 | c[20 + 29], 20);
    }
    // The names share one cell coding and differ in the tag, so each must refuse the tag of the
    // other. Otherwise the order of the converter table would decide the name.
    EXPECT_LT(run_test("UNIC Tracker", unic_file({0, 0, 0, 0})), 0);
    EXPECT_LT(run_test("UNIC Tracker id0", unic_file({'M', '.', 'K', '.'})), 0);
    bytes bad = unic_file({'M', '.', 'K', '.'});
    bad[1084] = 0x75;
    EXPECT_LT(run_test("UNIC Tracker", bad), 0) << "cell byte above 0x74";
    // The bad cell is still in this cut file, yet the answer is "more bytes": the cells end at
    // 1084 + 768 = 1852, and the length is settled before the cells are judged.
    EXPECT_GT(run_test("UNIC Tracker", bytes(bad.begin(), bad.begin() + 1500)), 0);
}

// ProPacker: one sample of 2 words, `length` positions with the given track
// numbers per channel, tracks whose every row holds reference `ref(t, r)`.
bytes propacker_file(bool v30, int length, const std::vector<std::vector<int>> &positions,
                     int tracks, int (*ref)(int, int), const bytes &pool) {
    // 31 instruments of 8 bytes, the song length at 248, 0x7F at 249 and four lists of 128 track
    // numbers, one list per channel: 250 + 4 * 128 = 762.
    bytes f(762, 0);
    set16(f, 0, 2);
    set16(f, 6, 1);
    for (int i = 1; i < 31; i++) set16(f, 8 * i + 6, 1);
    f[248] = static_cast<uint8_t>(length);
    f[249] = 0x7F;
    for (size_t k = 0; k < positions.size(); k++)
        for (int c = 0; c < 4; c++) f[250 + c * 128 + k] = static_cast<uint8_t>(positions[k][c]);
    for (int t = 0; t < tracks; t++)
        for (int r = 0; r < 64; r++) {
            f.push_back(0);
            f.push_back(0);
            // Version 2.1 refers to a pool cell by its number, 3.0 by its byte offset, so cell 4
            // is stored as 4 or as 16.
            set16(f, f.size() - 2, ref(t, r) * (v30 ? 4 : 1));
        }
    // The pool size is a four-byte number of which only the low 16 bits are filled, so a pool
    // given to this helper must stay below 65536 bytes.
    bytes size = {0, 0, static_cast<uint8_t>(pool.size() >> 8), static_cast<uint8_t>(pool.size())};
    f.insert(f.end(), size.begin(), size.end());
    f.insert(f.end(), pool.begin(), pool.end());
    f.insert(f.end(), {1, 2, 3, 4});
    return f;
}

TEST(ProPacker, TracksAndPool) {
    bytes pool;
    for (int i = 0; i < 8; i++)
        pool.insert(pool.end(), {0x10, 0xAC, 0x10, static_cast<uint8_t>(i)});
    // Row 0 of track t points to pool cell t, whose parameter is t. The parameters in row 0 of a
    // converted pattern therefore name the tracks it was built from. The lambda captures nothing,
    // as it must to become a plain function pointer.
    auto ref = [](int t, int r) { return r == 0 ? t : 4; };
    for (bool v30 : {false, true}) {
        const char *name = v30 ? "ProPacker 3.0" : "ProPacker 2.1";
        bytes f = propacker_file(v30, 3, {{5, 5, 7, 2}, {0, 1, 2, 3}, {7, 7, 7, 7}}, 8, ref, pool);
        EXPECT_EQ(run_test(name, f), 0) << name;
        bytes c = convert(name, f);
        ASSERT_EQ(c.size(), 1084u + 3 * 1024 + 4) << name;
        // The file has no pattern numbers, only four tracks per position. Three different sets of
        // tracks give patterns 0, 1 and 2 in the order of the song.
        EXPECT_EQ(bytes(c.begin() + 952, c.begin() + 956), (bytes{0, 1, 2, 0}));
        EXPECT_EQ(c[950], 3);
        for (int ch = 0; ch < 4; ch++)
            EXPECT_EQ(c[1084 + ch * 4 + 3], (bytes{5, 5, 7, 2}[ch])) << "row 0 from the tracks";
        EXPECT_EQ(four(c, 1084 + 16), (bytes{0x10, 0xAC, 0x10, 4})) << "reference to pool cell 4";
        EXPECT_EQ(c[1084 + 2 * 1024 + 3], 7);
        EXPECT_EQ(bytes(c.end() - 4, c.end()), (bytes{1, 2, 3, 4}));
    }
    bytes bad = propacker_file(true, 1, {{0, 0, 0, 0}}, 8, ref, pool);
    // The instrument's high bits sit in the upper half of this byte. With the 1 from the third
    // byte, 0x20 makes instrument 0x21 = 33, above the 31 that a module can have.
    bad[762 + 8 * 128 + 4 + 0] = 32; // first byte of pool cell 0
    EXPECT_LT(run_test("ProPacker 3.0", bad), 0);
}

struct tp_instrument {
    int finetune, volume, length, loop_start, loop_length;
};

// A Tracker Packer file of one pattern whose channel 1 track is `track`
// and whose other channels are empty (0xC0).
bytes tracker_packer_file(int version, const bytes &track, const bytes &samples) {
    bytes f(version == 3 ? bytes{'C', 'P', 'L', 'X', '_', 'T', 'P', '3'}
                         : bytes{'M', 'E', 'X', 'X', '_', 'T', 'P', '2'});
    f.resize(28, 'T');
    f.insert(f.end(), {0, 8, 0, 0, 0, 4, 0, 0, 0, 1}); // one instrument: 4 words, no loop
    f.insert(f.end(), {0, 1, 0, 0});                   // unused, song length 1, order 0
    // Four 16-bit track offsets, counted from the start of the track data. The three empty tracks
    // take one byte each. Only the low byte is filled in, so `track` may have at most 253 bytes.
    f.insert(f.end(),
             {0, 0, 0, static_cast<uint8_t>(track.size()), 0,
              static_cast<uint8_t>(track.size() + 1), 0, static_cast<uint8_t>(track.size() + 2)});
    f.insert(f.end(), {0, 0});
    f.insert(f.end(), track.begin(), track.end());
    f.insert(f.end(), {0xC0, 0xC0, 0xC0});
    // The samples of version 3 start at an even offset; without this byte an odd track length
    // would move them by one.
    if (version == 3 && f.size() % 2) f.push_back(0);
    f.insert(f.end(), samples.begin(), samples.end());
    f.resize(std::max<size_t>(f.size(), 1024), 0);
    return f;
}

TEST(TrackerPacker, CellForms) {
    bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
    // Version 3: a note with effect 5, one empty row, an effect-only slide,
    // then the rest of the track empty.
    bytes t3 = {0x5B, 0x35, 0x02, 0xFF, 0xA8, 0x22, 0x94, 0xFE, 0x94, 0x03, 0xC4};
    // 0x5B is a note counted down from 0x7F: 0x7F - 0x5B = 36, period 113 = 0x071. The slide
    // parameters are signed: 0x02 means up by 2 and becomes 0x20, while 0xFE is -2, down by 2, and
    // becomes 0x02.
    bytes f3 = tracker_packer_file(3, t3, samples);
    ASSERT_EQ(run_test("Tracker Packer v3", f3), 0);
    bytes c = convert("Tracker Packer v3", f3);
    ASSERT_GE(c.size(), 1084u + 1024 + 8);
    EXPECT_EQ(four(c, 1084), (bytes{0x10, 0x71, 0x35, 0x20})) << "index 36, instrument 19";
    EXPECT_EQ(four(c, 1084 + 16), bytes(4, 0)) << "0xFF: one empty row";
    EXPECT_EQ(four(c, 1084 + 32), (bytes{0, 0, 0x04, 0x22})) << "0xA8: effect 4 in version 3";
    EXPECT_EQ(four(c, 1084 + 48), (bytes{0, 0, 0x0A, 0x02})) << "slide 0xFE";
    EXPECT_EQ(four(c, 1084 + 64), (bytes{0, 0, 0x0A, 0x30})) << "slide 0x03";
    EXPECT_EQ(bytes(c.begin() + 1084 + 1024, c.begin() + 1084 + 1024 + 8), samples);
    EXPECT_EQ(bytes(c.begin() + 8, c.begin() + 20), bytes(12, 'T')) << "title";

    // A cell with effect 0 ends after two bytes, so 0xA8 already starts row 1. The last byte
    // counts empty rows down from 256: 0x100 - 0xC2 = 62, which completes the 64 rows.
    bytes t2 = {0x02, 0x10, 0xA8, 0x22, 0xC2};
    bytes c2 = convert("Tracker Packer v2", tracker_packer_file(2, t2, samples));
    ASSERT_FALSE(c2.empty());
    EXPECT_EQ(four(c2, 1084), (bytes{0x03, 0x58, 0x10, 0})) << "no parameter byte read";
    EXPECT_EQ(four(c2, 1084 + 16), (bytes{0, 0, 0x0A, 0x20})) << "0xA8: effect 0xA in version 2";

    // 0x7F - 0x41 = 62, far past the last note, 36. The rest of the track is well formed, so the
    // note alone can be the cause of the refusal.
    bytes far = tracker_packer_file(3, {0x41, 0x35, 0x00, 0xC1}, samples);
    EXPECT_TRUE(convert("Tracker Packer v3", far).empty()) << "note index 62";
}

} // namespace
