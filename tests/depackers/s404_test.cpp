// SPDX-License-Identifier: MIT
// S404: round trips through the test packer over every length class and
// distance form, and the hostile headers and codes that must fail quickly.
#include <gtest/gtest.h>

#include "fixtures/s404_writer.h"
#include "unpack_runner.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes varied(size_t n, uint32_t seed) {
    bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        // Runs of repeats, near copies and noise.
        b[i] = uint8_t(i % 300 < 120 ? (x >> 27) : i % 300 < 200 ? i / 7 : x >> 24);
    }
    return b;
}

// Bytes that never repeat a pair: only literals can code them.
bytes unique(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 37 + 11);
    return b;
}

void put32(bytes &b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; i++) b.at(at + i) = uint8_t(v >> (24 - 8 * i));
}

TEST(S404, RoundTrips) {
    bytes long_run(3000, 0x55); // class c with several continuation bytes
    for (size_t i = 0; i < 40; i++) long_run[i] = uint8_t(i);
    struct {
        const char *what;
        bytes data;
        int eff;
    } cases[] = {
        {"mixed data, eff 10", varied(6000, 1), 10},
        {"mixed data, eff 6", varied(3000, 2), 6},
        {"mixed data, eff 16", varied(8000, 3), 16},
        {"a long run", long_run, 10},
        {"one byte", {0x42}, 10},
        {"45 literals: code 319 and 1111", unique(45), 10},
        {"14 literals: code 318 and 0000", unique(14), 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpack_result r = run_unpacker(unpack_s404, s404_fixture::compress(c.data, c.eff));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.data);
    }
}

// 45 unique bytes are one literal run: the first 13 bits read are 319 and
// 1111, and (((15 * 16) + 15) & 31) + 14 = 45 bytes follow.
TEST(S404, LiteralRunCode319Copies45Bytes) {
    bytes f = s404_fixture::compress(unique(45));
    size_t end = 16 + ((size_t(f[12]) << 24) | size_t(f[13]) << 16 | size_t(f[14]) << 8 | f[15]);
    int valid = f[end + 1] & 15;
    // Gather the first 13 bits: the valid top bits of the first word, then
    // the word at E - 6.
    uint32_t first = (uint32_t(f[end - 2]) << 8 | f[end - 1]) >> (16 - valid);
    uint32_t next = uint32_t(f[end - 6]) << 8 | f[end - 5];
    uint32_t bits13 =
        valid >= 13 ? first >> (valid - 13) : (first << (13 - valid)) | next >> (16 - (13 - valid));
    EXPECT_EQ(bits13, (319u << 4) | 15u);
}

TEST(S404, HostileFilesFail) {
    bytes good = s404_fixture::compress(varied(2000, 4));
    auto with = [&](auto change) {
        bytes b = good;
        change(b);
        return b;
    };
    size_t end = good.size() - 2; // E
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"packed data plus two bytes past the end", bytes(good.begin(), good.end() - 1)},
        {"packed length below 4", with([](bytes &b) { put32(b, 12, 3); })},
        {"packed length claims 2 GiB", with([](bytes &b) { put32(b, 12, 0x7FFFFFF0); })},
        {"top bit of the unpacked length", with([](bytes &b) { put32(b, 8, 0x80000010); })},
        {"top bit of the security length", with([](bytes &b) { put32(b, 4, 0x80000000); })},
        {"unpacked length claims 2 GiB", with([](bytes &b) { put32(b, 8, 0x7FFFFFFF); })},
        {"eff 5", with([&](bytes &b) { b[end - 3] = 5; })},
        {"eff 17", with([&](bytes &b) { b[end - 3] = 17; })},
        {"eff 0x110: low byte fits, the word does not",
         with([&](bytes &b) { b[end - 4] = 1, b[end - 3] = 0x10; })},
        {"more output asked than the data codes", with([](bytes &b) { put32(b, 8, 2100); })},
        {"not S404", with([](bytes &b) { b[3] = '5'; })},
        {"header only", bytes(good.begin(), good.begin() + 16)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(run_unpacker(unpack_s404, c.file).status, 0);
    }
}

// A run of literals longer than what is left to write would write before
// the buffer; a copy from beyond the end of the buffer is refused.
TEST(S404, CodesThatLeaveTheBufferFail) {
    bytes run = s404_fixture::compress(unique(45));
    put32(run, 8, 20); // the run of 45 now meets left = 20
    EXPECT_LT(run_unpacker(unpack_s404, run).status, 0);

    bytes data = varied(2000, 5);
    bytes f = s404_fixture::compress(data);
    // Fewer output bytes: the first back-reference points past the end.
    put32(f, 8, 1);
    unpack_result r = run_unpacker(unpack_s404, f);
    EXPECT_TRUE(r.status < 0 || r.output.size() == 1);
}

TEST(S404, CapIsCheckedBeforeAllocating) {
    bytes f = s404_fixture::compress(varied(5000, 6));
    EXPECT_LT(run_unpacker(unpack_s404, f, 4096).status, 0);
    EXPECT_EQ(run_unpacker(unpack_s404, f, 5000).status, 0);
}

} // namespace
