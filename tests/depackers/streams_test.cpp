// SPDX-License-Identifier: MIT
// The library-backed unpackers (ZIP, gzip, MUSE, bzip2, xz) on files made by
// the libraries' own encoders: round trips, member choice, the checks that
// must fail, and bombs that stop at a lowered cap.
#include <gtest/gtest.h>

#include "depackers/bzip2_decoder.h"
#include "fixtures/stream_writers.h"
#include "unpack_runner.h"

namespace {

using namespace stream_fixture;

// Each test packs generated bytes with an encoder from the fixtures, hands the file to an unpacker
// and checks the status: 0 for success, below 0 for failure. Most go through run_unpacker, which
// also returns the output for comparison with the source bytes. sample_data is deterministic, so a
// failure repeats: in every 97 positions, 50 hold noise from 0 to 7 and 47 hold the low byte of
// the position, which gives the encoders both repeats and irregular parts.
bytes sample_data(size_t n = 20000) {
    bytes b(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = uint8_t(i % 97 < 50 ? (x >> 24) & 7 : i);
    }
    return b;
}

using unpacker = int (*)(byte_view, bounded_output &);

TEST(Streams, RoundTrips) {
    bytes data = sample_data();
    struct {
        const char *what;
        unpacker unpack;
        bytes file;
    } cases[] = {
        {"gzip", unpack_gzip, gzip_bytes(data)},
        {"gzip with every header field", unpack_gzip, gzip_with_fields(data)},
        {"MUSE BEAF", unpack_muse, muse_bytes(data, 0xDEADBEAF)},
        {"MUSE BABE with dictionary identifier", unpack_muse, muse_bytes(data, 0xDEADBABE, true)},
        {"bzip2", unpack_bzip2, bzip2_bytes(data)},
        {"xz", unpack_xz, xz_bytes(data)},
        {"ZIP deflated", unpack_zip, zip_bytes({{"song.mod", data}})},
        {"ZIP stored", unpack_zip, zip_bytes({{"song.mod", data, true}})},
        {"ZIP after a spanned marker", unpack_zip, zip_bytes({{"song.mod", data}}, true)},
        {"ZIP skips read-me and text members", unpack_zip,
         zip_bytes({{"README", sample_data(300)},
                    {"file_id.diz", sample_data(10)},
                    {"notes.txt", sample_data(10)},
                    {"song.mod", data}})},
        {"ZIP member after a long name and extra field", unpack_zip,
         zip_bytes({{"README", sample_data(50), false, 0, 7},
                    {std::string(1500, 'b'), data, false, 0, 3}})},
    };
    // All rows expect the same data, so for archives with several members a match also proves that
    // the right member was picked.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(c.unpack, c.file);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, data);
    }
}

TEST(Streams, DamagedFilesFail) {
    bytes data = sample_data();
    bytes gz = gzip_bytes(data);
    bytes gz_size = gz, gz_crc = gz;
    // A gzip file ends with a four-byte CRC and then a four-byte length, both little-endian.
    // Flipping the lowest bit at size - 4 changes the length by one, and at size - 8 the CRC,
    // while the deflate data stays intact.
    gz_size[gz.size() - 4] ^= 1;
    gz_crc[gz.size() - 8] ^= 1;
    bytes gz_method = gz;
    // Byte 2 of a gzip header is the method, and 8, deflate, is the one in use.
    gz_method[2] = 7;
    bytes muse = muse_bytes(data);
    // zlib reads its first two bytes as one big-endian number that must divide by 31. For example
    // 0x789C is 31 * 996, and flipping the last bit leaves a remainder.
    muse[25] ^= 1; // header no longer a multiple of 31
    bytes bz = bzip2_bytes(data), xz = xz_bytes(data);
    bytes bz_bad = bz, xz_bad = xz;
    bz_bad[bz.size() / 2] ^= 0x55;
    xz_bad[xz.size() / 2] ^= 0x55;
    // Keeps the first two thirds: 300 bytes become 200.
    auto cut = [](bytes b) { return bytes(b.begin(), b.begin() + long(b.size() * 2 / 3)); };
    struct {
        const char *what;
        unpacker unpack;
        bytes file;
    } cases[] = {
        {"gzip size field differs", unpack_gzip, gz_size},
        {"gzip CRC differs", unpack_gzip, gz_crc},
        {"gzip method 7", unpack_gzip, gz_method},
        {"gzip truncated", unpack_gzip, cut(gz)},
        {"gzip without trailer", unpack_gzip, bytes(gz.begin(), gz.end() - 8)},
        {"MUSE zlib header check", unpack_muse, muse},
        {"MUSE truncated", unpack_muse, cut(muse_bytes(data))},
        {"bzip2 corrupt", unpack_bzip2, bz_bad},
        {"bzip2 truncated", unpack_bzip2, cut(bz)},
        {"xz corrupt", unpack_xz, xz_bad},
        {"xz truncated", unpack_xz, cut(xz)},
        {"ZIP wrong CRC", unpack_zip, zip_bytes({{"song.mod", data, false, 1}})},
        {"ZIP stored member cut short", unpack_zip, cut(zip_bytes({{"song.mod", data, true}}))},
        {"ZIP with only a read-me", unpack_zip, zip_bytes({{"readme.txt", data}})},
        {"ZIP walk meets another signature", unpack_zip, {'P', 'K', 5, 6, 0, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the status counts here. A decoder may have written output before it reaches the
        // field that fails, such as the gzip CRC at the end.
        EXPECT_LT(run_unpacker(c.unpack, c.file).status, 0);
    }
}

// An empty member is a success with no output, not the failure given when no member qualifies.
TEST(Streams, EmptyZipMemberWritesNothing) {
    unpack_result r = run_unpacker(unpack_zip, zip_bytes({{"empty.mod", {}}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.empty());
}

// 64 MiB of zeros against a 1 MiB cap: each decoder stops at the cap, and
// the memory it wrote into never grew past it.
TEST(Streams, BombsStopAtTheCap) {
    bytes zeros(64 << 20, 0);
    constexpr uint64_t cap = 1 << 20;
    struct {
        const char *what;
        unpacker unpack;
        bytes file;
    } cases[] = {
        {"gzip", unpack_gzip, gzip_bytes(zeros)},
        {"bzip2", unpack_bzip2, bzip2_bytes(zeros)},
        {"xz", unpack_xz, xz_bytes(zeros)},
        {"ZIP", unpack_zip, zip_bytes({{"zeros.mod", zeros}})},
        {"MUSE", unpack_muse, muse_bytes(zeros)},
    };
    zeros = {};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Confirms that the input really is a bomb: under 200000 bytes for 64 MiB means a ratio
        // above 335 to 1.
        EXPECT_LT(c.file.size(), size_t(200000));
        static bounded_output writer;
        // The static writer is shared by all rows, so each one has to set it up again with the
        // cap.
        output_init_memory(writer, cap);
        EXPECT_LT(c.unpack(byte_view{c.file.data(), long(c.file.size())}, writer), 0);
        // Capacity is checked and not size, since a buffer that grows by doubling could reserve
        // more than the cap while holding less. run_unpacker does not report capacity, hence the
        // direct call above.
        EXPECT_LE(writer.memory.capacity(), cap);
        writer.memory = {};
    }
}

// The whole name has to match, and case matters: README and readme are excluded, Readme is not. An
// ending counts only at the very end, so song.txt.mod stays, and a folder in front does not
// prevent a match.
TEST(Streams, MemberExclusionMatchesLikeFnmatch) {
    struct {
        const char *name;
        bool excluded;
    } cases[] = {
        {"README", true},        {"readme", true},
        {"Readme", false},       {"file_id.diz", true},
        {".diz", true},          {"x.DIZ", true},
        {"a.b.txt", true},       {"song.txt.mod", false},
        {"dir/notes.doc", true}, {"setup.Exe", false},
        {"song.ReadMe", true},   {"README.mod", false},
        {"song.mod", false},     {"", false},
        {"txt", false},
    };
    for (auto &c : cases) EXPECT_EQ(member_excluded(c.name), c.excluded) << c.name;
    EXPECT_TRUE(wildcard_match("*a*b*", "xxaxxbxx"));
    // Without a star at the end the name must stop at b, and here a c is left over.
    EXPECT_FALSE(wildcard_match("*a*b", "xxaxxbxxc"));
    EXPECT_TRUE(wildcard_match("**", ""));
}

} // namespace

namespace {

// Our own bzip2 decoder (used where libbz2 is not linked) gives what libbz2
// gives, on files from libbz2's encoder of every block size.
TEST(Streams, OwnBzip2DecoderAgreesWithLibbz2) {
    // The largest size needs more than one block even at level 9, whose blocks hold 900000 bytes;
    // level 1 uses blocks of 100000.
    for (size_t n : {size_t(1), size_t(700), size_t(20000), size_t(1500000)}) {
        bytes data = sample_data(n);
        // bzip2's first run-length step codes at most 255 equal bytes at once, so a run of 260 has
        // to be split. The bound keeps each fill inside the data: 1 byte gets no run, 700 bytes
        // get one at 0.
        for (int i = 0; i + 300 < int(n); i += 977) std::fill_n(data.begin() + i, 260, uint8_t(i));
        for (int level : {1, 9}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, level " << level);
            // libbz2 asks for room of the input size plus 1% plus 600 bytes, so 1 byte gets 601.
            // The call then replaces length with the packed size.
            unsigned length = unsigned(n + n / 100 + 600);
            bytes file(length);
            BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(file.data()), &length,
                                     reinterpret_cast<char *>(data.data()), unsigned(n), level, 0,
                                     0);
            file.resize(length);
            unpack_result r = run_unpacker(
                [](byte_view in, bounded_output &out) {
                    return bzip2_decode(in.data, size_t(in.size), out);
                },
                file);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.output, data);
            bytes bad = file;
            bad[bad.size() / 2] ^= 0x10;
            // The stream ends with a CRC over all blocks, so losing 5 bytes damages that trailer
            // while the block data before it can still be whole.
            bytes cut(file.begin(), file.begin() + long(file.size() - 5));
            for (const bytes &f : {bad, cut})
                EXPECT_LT(run_unpacker(
                              [](byte_view in, bounded_output &out) {
                                  return bzip2_decode(in.data, size_t(in.size), out);
                              },
                              f)
                              .status,
                          0);
        }
    }
    bytes zeros(8 << 20, 0);
    bytes bomb = bzip2_bytes(zeros);
    EXPECT_LT(run_unpacker(
                  [](byte_view in, bounded_output &out) {
                      return bzip2_decode(in.data, size_t(in.size), out);
                  },
                  bomb, 1 << 20)
                  .status,
              0);
}

} // namespace
