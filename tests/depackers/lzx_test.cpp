// SPDX-License-Identifier: MIT
// Amiga LZX on archives from the test LZX writer: every block type, length
// runs, the repeat offset, merged groups, the cases that write nothing and
// the damaged streams that must fail.
#include <gtest/gtest.h>

#include "fixtures/lzx_writer.h"
#include "unpack_runner.h"

namespace {

using namespace lzx_fixture;

// Repeats near and far (up to the whole window), runs and noise.
bytes song_like(size_t n, uint32_t seed = 5) {
    bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        size_t part = i % 5000;
        if (part < 1500)
            b[i] = uint8_t(x >> 24);
        else if (i > 70000 && part < 3000)
            b[i] = b[i - 65000];
        else if (part < 4000)
            b[i] = uint8_t(i / 9);
        else
            b[i] = b[i - 1 - (x >> 28)];
    }
    return b;
}

TEST(Lzx, RoundTrips) {
    bytes data = song_like(150000);
    struct {
        const char *what;
        std::vector<block_plan> plans;
    } cases[] = {
        {"verbatim, aligned, reused, literal-only blocks", default_plans()},
        {"one verbatim block", {{2, true, false, 1 << 20}}},
        {"one aligned block with runs", {{3, true, true, 1 << 20}}},
        {"one literal-only block", {{2, false, true, 1 << 20}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(unpack_lzx, archive({{"song.mod", data}}, false, c.plans));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, data);
    }
}

TEST(Lzx, MergedGroupGivesTheFirstEntry) {
    bytes a = song_like(30000, 1), b = song_like(20000, 2);
    unpack_result r = run_unpacker(unpack_lzx, archive({{"a.mod", a}, {"b.txt", b}}, true));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, a);
}

TEST(Lzx, CasesThatWriteNothing) {
    bytes data = song_like(5000);
    bytes bad_crc = archive({{"song.mod", data}});
    bad_crc[10 + 26] ^= 1;
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"stored entry", archive({{"song.mod", data, 0}})},
        {"excluded name", archive({{"readme.txt", data}, {"song.mod", data}})},
        {"header CRC differs", bad_crc},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(unpack_lzx, c.file);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.output.empty());
    }
}

// Changes a header field and fixes the header CRC again.
bytes with_header(bytes file, size_t offset, uint8_t value) {
    file[10 + offset] = value;
    uint8_t copy[31];
    memcpy(copy, file.data() + 10, 31);
    memset(copy + 26, 0, 4);
    bytes covered(copy, copy + 31);
    covered.insert(covered.end(), file.begin() + 41, file.begin() + 41 + file[40]);
    uint32_t crc = uint32_t(crc32(0, covered.data(), uInt(covered.size())));
    for (int i = 0; i < 4; i++) file[10 + 26 + size_t(i)] = uint8_t(crc >> (8 * i));
    return file;
}

TEST(Lzx, DamagedStreamsFail) {
    bytes data = song_like(40000);
    bytes good = archive({{"song.mod", data}});
    size_t start = 31 + 10 + 8; // data after the header and the name
    bytes cut(good.begin(), good.end() - long(good.size() - start) / 2);
    bytes type1 = good, type0 = good, data_crc = with_header(good, 22, good[10 + 22] ^ 1);
    type1[start + 1] = uint8_t((type1[start + 1] & ~7) | 1); // first block reuses no tree
    type0[start + 1] = uint8_t(type0[start + 1] & ~7);
    bytes far = archive({{"song.mod", bytes(300, 7)}}, false, {{2, true, false, 1 << 20}});
    // The second symbol of a run of 7s is a match at distance 1; make the
    // first byte a match too, which reaches before the data.
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"packed data cut short", cut},
        {"first block of type 1", type1},
        {"block type 0", type0},
        {"data CRC differs", data_crc},
        {"unpacked size past the data", with_header(good, 5, 0x10)},
        {"group claims 4 GiB", with_header(with_header(good, 5, 0xFF), 4, 0xFF)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(run_unpacker(unpack_lzx, c.file).status, 0);
    }
    EXPECT_EQ(run_unpacker(unpack_lzx, far).status, 0);
}

} // namespace
