// SPDX-License-Identifier: MIT
// PowerPacker unpacking from files built by the fixture writer: round trips
// with each efficiency table, the literal-run and match codes, and rejected
// or hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fixtures/powerpacker_writer.h"
#include "unpack_runner.h"

using pp_fixture::writer;

namespace {

// Text-like data: repeats at many distances, with runs and noise.
std::vector<uint8_t> sample_data(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    const char *words[] = {"pattern ", "sample ", "order ", "AAAAAAAAAAAAAAAAAAAA", "tick "};
    while (v.size() < n) {
        if (rng() % 4 == 0)
            v.push_back(uint8_t(rng()));
        else
            for (const char *w = words[rng() % 5]; *w && v.size() < n; w++) v.push_back(*w);
    }
    return v;
}

unpack_result unpack(const std::vector<uint8_t> &file, uint64_t limit = DEPACK_OUTPUT_LIMIT) {
    return run_unpacker(unpack_powerpacker, file, limit);
}

} // namespace

TEST(PowerPacker, RoundTripsWithEachEfficiency) {
    const uint8_t tables[][4] = {
        {9, 9, 9, 9}, {9, 10, 10, 10}, {9, 10, 11, 11}, {9, 10, 12, 13}, {15, 15, 15, 15}};
    for (auto &t : tables) {
        writer w;
        memcpy(w.efficiency, t, 4);
        for (size_t n : {size_t(1), size_t(2), size_t(100), size_t(6000)}) {
            SCOPED_TRACE(testing::Message() << int(t[3]) << " " << n);
            std::vector<uint8_t> data = sample_data(n, uint32_t(n + t[3]));
            unpack_result r = unpack(pp_fixture::compress(data, w));
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.output, data);
        }
    }
}

TEST(PowerPacker, RunAndMatchCodes) {
    // Run codes 3, 3, 0 make a run of 7 literals; the first lands last.
    writer runs;
    runs.literals({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(unpack(runs.file(7)).output, (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1}));
    // Each match class, the 7-bit short offset form, and overlapping copies.
    writer m;
    m.literals({'a', 'b', 'c'});
    m.match(2, 0, false);      // class 0: repeats the byte above, twice
    m.match(3, 2, true);       // class 1
    m.match(4, 1, true);       // class 2
    m.match(9, 5, true, true); // class 3, short offset
    m.match(12, 3, true);      // class 3, long offset, length codes 7 then 0
    // The output is built downwards: want[0] is the lowest byte written so
    // far, and a copy puts want[offset] below it.
    std::vector<uint8_t> want = {'c', 'b', 'a'};
    auto copy = [&](size_t length, size_t offset) {
        for (size_t i = 0; i < length; i++) want.insert(want.begin(), want[offset]);
    };
    copy(2, 0);
    copy(3, 2);
    copy(4, 1);
    copy(9, 5);
    copy(12, 3);
    unpack_result r = unpack(m.file(uint32_t(want.size())));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, want);
}

TEST(PowerPacker, BadFilesFail) {
    std::vector<uint8_t> good = pp_fixture::compress(sample_data(500, 3));
    ASSERT_EQ(unpack(good).status, 0);
    struct {
        const char *what;
        void (*damage)(std::vector<uint8_t> &);
    } cases[] = {
        {"efficiency 8", [](std::vector<uint8_t> &f) { f[4] = 8; }},
        {"efficiency 16", [](std::vector<uint8_t> &f) { f[7] = 16; }},
        {"size 4k+2",
         [](std::vector<uint8_t> &f) {
             f.insert(f.begin() + 8, {0, 0});
         }},
        {"odd size", [](std::vector<uint8_t> &f) { f.insert(f.begin() + 8, 0); }},
        {"length 0",
         [](std::vector<uint8_t> &f) { f[f.size() - 4] = f[f.size() - 3] = f[f.size() - 2] = 0; }},
        {"magic", [](std::vector<uint8_t> &f) { f[3] = '1'; }},
        {"shorter than 16", [](std::vector<uint8_t> &f) { f.resize(12); }},
        {"length beyond the codes", [](std::vector<uint8_t> &f) { f[f.size() - 4] = 0x7F; }},
        {"padding count past the start", [](std::vector<uint8_t> &f) { f.back() = 255; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = good;
        c.damage(f);
        EXPECT_LT(unpack(f).status, 0);
    }
}

TEST(PowerPacker, HostileCodesStayInsideTheBuffer) {
    // A match whose offset points past the end of what was written.
    writer far;
    far.literals({1, 2});
    far.match(2, 2, false);
    EXPECT_LT(unpack(far.file(4)).status, 0);
    // A match first, before anything was written.
    writer first;
    first.match(2, 0, true);
    EXPECT_LT(unpack(first.file(2)).status, 0);
    // Runs and matches longer than the space left below.
    writer run;
    run.literals({1, 2, 3});
    EXPECT_LT(unpack(run.file(2)).status, 0);
    writer match;
    match.literals({1});
    match.match(5, 0, false);
    EXPECT_LT(unpack(match.file(4)).status, 0);
    // The output cap applies.
    EXPECT_LT(unpack(pp_fixture::compress(sample_data(5000, 4)), 4000).status, 0);
}
