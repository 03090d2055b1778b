// SPDX-License-Identifier: MIT
// The ARC-family LZW decoder and its unpackers (compress, ARC, ArcFS) on
// files made by the test LZW writer: every option, runs, the old fixed
// mode, and the hostile widths, codes and lengths that must fail.
#include <gtest/gtest.h>

#include "depackers/lzw.h"
#include "fixtures/lzw_writer.h"
#include "unpack_runner.h"

namespace {

using namespace lzw_fixture;

// Repeats, runs (for the 0x90 stage, 0x90 bytes included) and noise, long
// enough to fill a 12-bit table several times.
bytes song_like(size_t n, uint32_t seed = 7) {
    // In each 1000 bytes the first 300 are noise, 300 to 399 are 0x40 (0x90 - 0x50), 400 to 499
    // are 0x90, and the rest step up by one every three bytes. The same n and seed give the same
    // bytes, so a failure can be repeated.
    bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        // The product wraps at 32 bits. The noise takes the top byte because the low bits of such
        // a generator repeat after short periods.
        x = x * 1103515245 + 12345;
        size_t part = i % 1000;
        b[i] = part < 300   ? uint8_t(x >> 24)
               : part < 500 ? 0x90 - (part / 100 % 2) * 0x50
                            : uint8_t(i / 3);
    }
    return b;
}

// One row ties both ends together: s drives the test encoder, while rle and options tell the
// decoder what to expect. They must describe the same stream, so an encoder setting such as resync
// = false needs its matching option bit.
struct decode_case {
    const char *what;
    settings s;
    bool rle;
    unsigned options;
};

TEST(Lzw, RoundTripsWithEachOption) {
    bytes data = song_like(60000);
    settings plain;
    // Starts from default settings and applies one change, so a row spells out just what differs
    // from the plain 12-bit stream.
    auto with = [](auto change) {
        settings s;
        change(s);
        return s;
    };
    decode_case cases[] = {
        {"12 bits", plain, false, 0},
        {"9 bits", with([](settings &s) { s.max_width = 9; }), false, 0},
        {"13 bits with runs", with([](settings &s) { s.max_width = 13; }), true, 0},
        {"16 bits", with([](settings &s) { s.max_width = 16; }), false, 0},
        {"clears", with([](settings &s) { s.clear_after = 700; }), false, 0},
        {"no resync", with([](settings &s) { s.resync = false; }), false, LZW_NO_RESYNC},
        {"no resync with clears", with([](settings &s) { s.resync = false, s.clear_after = 1500; }),
         true, LZW_NO_RESYNC},
        {"end code", with([](settings &s) { s.end_code = true; }), false,
         LZW_END_CODE | LZW_PARTIAL_INPUT},
        {"first free 257 after clears",
         with([](settings &s) { s.free_257 = true, s.clear_after = 900; }), false, LZW_FREE_257},
        {"Digital Symphony: 13 bits, options 0x1F", with([](settings &s) {
             s.max_width = 13, s.end_code = true, s.resync = false, s.free_257 = true,
             s.clear_after = 2000;
         }),
         false, 0x1F},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs are packed before the LZW stage because the decoder undoes them after it. The
        // expected length is that of the plain data, not of the run-packed form.
        bytes codes = encode(c.rle ? rle_encode(data) : data, c.s);
        // At width 16 the decoder takes the real maximum width from the first input byte, which
        // the encoder does not write, so it is put in front here.
        if (c.s.max_width == 16) codes.insert(codes.begin(), 16);
        lzw_result r;
        ASSERT_EQ(
            lzw_decode(codes.data(), codes.size(), c.s.max_width, c.rle, data.size(), c.options, r),
            0);
        EXPECT_EQ(r.decoded, data.size());
        EXPECT_FALSE(r.dropped);
        EXPECT_EQ(r.bytes, data);
        // All input must be used, including the width byte added for the 16-bit case.
        EXPECT_EQ(r.consumed, codes.size());
    }
}

// The end code stops the decoder where the caller's next block begins.
TEST(Lzw, EndCodeReportsWhereTheDataEnded) {
    bytes data = song_like(5000);
    settings s;
    // These settings match options 0x1F passed below. No clear is requested, so the end code is
    // the feature under test.
    s.max_width = 13, s.end_code = true, s.resync = false, s.free_257 = true;
    bytes codes = encode(data, s);
    // The size is taken before the seven extra bytes are added. Those bytes are not part of the
    // stream, and a decoder that read on would report a larger count.
    size_t used = codes.size();
    codes.insert(codes.end(), {1, 2, 3, 4, 5, 6, 7});
    lzw_result r;
    ASSERT_EQ(lzw_decode(codes.data(), codes.size(), 13, false, data.size(), 0x1F, r), 0);
    EXPECT_EQ(r.bytes, data);
    EXPECT_EQ(r.consumed, used);
    // Without option 0x02 input left over is a failure.
    EXPECT_LT(lzw_decode(codes.data(), codes.size(), 13, false, data.size(), 0x1D, r), 0);
}

TEST(Lzw, OldFixedModeFillsItsTableAndStops) {
    // More distinct strings than the 3840 free slots: entries stop being
    // added once the table is full.
    bytes data = song_like(80000, 3);
    bytes codes = encode_old(data);
    lzw_result r;
    // Width 0 selects the old mode. Its 3840 free slots are what 4096 leaves after the 256
    // single-byte strings.
    ASSERT_EQ(lzw_decode(codes.data(), codes.size(), 0, false, data.size(), 0, r), 0);
    EXPECT_EQ(r.bytes, data);
}

TEST(Lzw, LengthsOtherThanTheData) {
    bytes data = song_like(3000);
    bytes codes = encode(data, settings{});
    lzw_result r;
    // Longer: zero fill, and the count of bytes really decoded.
    ASSERT_EQ(lzw_decode(codes.data(), codes.size(), 12, false, 4000, 0, r), 0);
    // The count stays at 3000 although the buffer has 4000 bytes, so a caller can tell decoded
    // data from fill.
    EXPECT_EQ(r.decoded, data.size());
    EXPECT_EQ(r.bytes.size(), 4000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), r.bytes.begin()));
    EXPECT_EQ(r.bytes[3999], 0);
    // Shorter: the rest is dropped.
    ASSERT_EQ(lzw_decode(codes.data(), codes.size(), 12, false, 1000, 0, r), 0);
    // Cutting 3000 bytes to 1000 still returns 0, so this flag is the sign that output was lost.
    EXPECT_TRUE(r.dropped);
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin()));
}

TEST(Lzw, HostileInputFails) {
    bytes data = song_like(3000);
    bytes codes = encode(data, settings{});
    lzw_result r;
    // The two hand-made streams hold 9-bit codes, lowest bits first. In 41 FE 03 the first code is
    // 0x41 and the second is 0x7F + 0x180 = 511, far above the first free slot. In 02 03 the first
    // code is 2 + 256 = 258, which cannot stand for a single byte.
    struct {
        const char *what;
        bytes input;
        int width;
        size_t length;
    } cases[] = {
        {"width 8 (ArcFS gives 8 bits)", codes, 8, 3000},
        {"width 17", codes, 17, 3000},
        {"width byte 31: a 2^31-entry table", bytes{31, 0, 0, 0}, 16, 3000},
        {"width byte 8", bytes{8, 0, 0, 0}, 16, 3000},
        {"a code above the next free one", bytes{0x41, 0xFE, 0x03}, 12, 10},
        {"a first code that is no byte", bytes{0x02, 0x03}, 12, 10},
        {"output above the cap: 4 GiB", codes, 12, size_t(1) << 32},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(lzw_decode(c.input.data(), c.input.size(), c.width, false, c.length, 0, r), 0);
    }
}

TEST(Compress, RoundTripsAndFailures) {
    bytes data = song_like(50000);
    struct {
        const char *what;
        bytes file;
    } good[] = {
        {"16 bits", compress_file(data)},
        {"9 bits", compress_file(data, 9)},
        {"12 bits, clears", compress_file(data, 12, true, 1000)},
        {"no block mode", compress_file(data, 12, false)},
    };
    for (auto &c : good) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(unpack_compress, c.file);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, data);
    }
    bytes wide = compress_file(data), narrow = compress_file(data), corrupt = compress_file(data);
    // The third header byte holds the block mode flag in 0x80 and the maximum width in its low
    // five bits. 17 and 8 lie just outside the accepted 9 to 16.
    wide[2] = 0x80 | 17;
    narrow[2] = 0x80 | 8;
    // Codes start after the 3-byte header, 9 bits each. Bytes 6 and 7 cover bits 24 to 39, so the
    // fourth code (bits 27 to 35) becomes 511 while the table has gained only a few entries.
    corrupt[6] = 0xFF;
    corrupt[7] = 0xFF;
    bytes bad_first = {0x1F, 0x9D, 0x90, 0x00, 0x03}; // first code 256 + ...
    for (const bytes &f : {wide, narrow, corrupt, bad_first})
        EXPECT_LT(run_unpacker(unpack_compress, f).status, 0);
}

TEST(Compress, BombStopsAtTheCap) {
    bytes zeros(16 << 20, 0);
    bytes file = compress_file(zeros);
    // Frees the 16 MiB source, which is not needed once the file is built.
    zeros = {};
    EXPECT_LT(file.size(), size_t(200000));
    // The writer is used directly instead of through run_unpacker so that its buffer can be
    // examined afterwards. Being static it outlives the test, hence the buffer is emptied at the
    // end.
    static bounded_output writer;
    output_init_memory(writer, 1 << 20);
    EXPECT_LT(unpack_compress(byte_view{file.data(), long(file.size())}, writer), 0);
    // Capacity is checked rather than size, so a buffer that grew past 1 MiB before the failure
    // would be caught too.
    EXPECT_LE(writer.memory.capacity(), size_t(1) << 20);
    writer.memory = {};
}

TEST(Arc, MethodsAndFailures) {
    bytes data = song_like(20000);
    struct {
        const char *what;
        bytes file;
        bool ok;
    } cases[] = {
        {"stored", arc_file(data, 2), true},
        {"crunched with runs", arc_file(data, 8), true},
        {"squashed", arc_file(data, 9), true},
        {"compressed, width in the first byte", arc_file(data, 127), true},
        {"Spark entry", arc_file(data, 0x88), true},
        {"three bytes before the marker", arc_file(data, 9, "A", 3), true},
        {"four bytes before the marker", arc_file(data, 9, "A", 4), false},
        {"squeezed (method 4)", arc_file(data, 4), false},
        {"end marker first", arc_file(data, 0), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(unpack_arc, c.file);
        // Compares success with the expected flag, so a failing case may return any nonzero
        // status.
        EXPECT_EQ(r.status == 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.output, data);
        }
    }
    // The stated length must be exactly what decodes.
    bytes longer = arc_file(data, 8), cut = arc_file(data, 9);
    // Byte 25 is the low byte of the unpacked length: 20000 (0x4E20) becomes 20001, one more than
    // the codes give. Byte 15, changed next, is the low byte of the packed size.
    longer[25] += 1;
    cut[15] -= 10;
    EXPECT_LT(run_unpacker(unpack_arc, longer).status, 0);
    EXPECT_LT(run_unpacker(unpack_arc, cut).status, 0);
    // A 4 GiB claim against the cap.
    bytes huge = arc_file(data, 9);
    huge[25] = huge[26] = huge[27] = huge[28] = 0xFF;
    EXPECT_LT(run_unpacker(unpack_arc, huge).status, 0);
}

TEST(ArcFs, EntriesAndFailures) {
    // The directory entry carries different bytes from the song, so unpacking the wrong entry
    // would show up as a mismatch.
    bytes data = song_like(20000), other = song_like(500, 9);
    struct {
        const char *what;
        bytes file;
        bool ok;
    } cases[] = {
        {"LZW with runs", arcfs_file({{"Song", data}}), true},
        {"LZW 13 bits, method 9", arcfs_file({{"Song", data, 9, 13}}), true},
        {"method 127", arcfs_file({{"Song", data, 127, 12}}), true},
        {"stored", arcfs_file({{"Song", data, 2}}), true},
        {"a directory first", arcfs_file({{"Dir", other, 2, 12, true}, {"Song", data}}), true},
        {"only a directory", arcfs_file({{"Dir", other, 2, 12, true}}), false},
        {"unknown method", arcfs_file({{"Song", data, 5}}), false},
        {"width 8", arcfs_file({{"Song", data, 9, 8}}), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(unpack_arcfs, c.file);
        EXPECT_EQ(r.status == 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.output, data);
        }
    }
    bytes wrong_length = arcfs_file({{"Song", data}});
    // The first entry follows the 96-byte archive header and keeps its unpacked length at offset
    // 12, low byte first. Flipping the lowest bit turns 20000 into 20001.
    wrong_length[96 + 12] ^= 1;
    EXPECT_LT(run_unpacker(unpack_arcfs, wrong_length).status, 0);
    bytes huge = arcfs_file({{"Song", data}});
    // This is the top byte of the same length, so the claim becomes 0xFF004E20, about 4.28 billion
    // bytes.
    huge[96 + 15] = 0xFF; // 4 GiB
    EXPECT_LT(run_unpacker(unpack_arcfs, huge).status, 0);
}

} // namespace
