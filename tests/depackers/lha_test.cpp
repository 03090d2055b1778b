// SPDX-License-Identifier: MIT
// LHA through liblhasa on archives from the test LHA writer: member choice,
// the methods that write nothing, damaged and oversized members.
#include <gtest/gtest.h>

#include "fixtures/lha_writer.h"
#include "unpack_runner.h"

namespace {

using namespace lha_fixture;

// The low byte of i * 7 repeats after 256 bytes, and adding i >> 5 stretches the cycle to 8192. At
// i = 32 the value is 224 + 1 = 225.
bytes tune(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + (i >> 5));
    return b;
}

TEST(Lha, MembersAndMethods) {
    bytes data = tune(70000);
    struct {
        const char *what;
        bytes file;
        bytes want;
    } cases[] = {
        {"one -lh5- member", archive({{"song.mod", data}}), data},
        {"read-me and text members skipped",
         archive({{"README", tune(100)}, {"info.txt", tune(10), "-lh0-"}, {"song.mod", data}}),
         data},
        {"first usable member stored: nothing written", archive({{"song.mod", data, "-lh0-"}}), {}},
        {"unknown method: nothing written", archive({{"song.mod", data, "-lh9-"}}), {}},
        {"an empty member", archive({{"song.mod", {}}}), {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Status 0 also covers the cases that write nothing, so the output comparison is what
        // tells a skipped member from an unpacked one.
        unpack_result r = run_unpacker(unpack_lha, c.file);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.want);
    }
}

TEST(Lha, DamagedArchivesFail) {
    bytes data = tune(20000);
    // With its one member excluded by name the archive is a failure, whereas a stored member gives
    // status 0 and no output.
    bytes only_readme = archive({{"readme", data}});
    bytes cut = archive({{"song.mod", data}});
    cut.resize(cut.size() / 2);
    bytes longer = archive({{"song.mod", data}});
    // These are the low bytes of a little-endian size, so 20000 (0x4E20) becomes 65535.
    longer[11] = 0xFF, longer[12] = 0xFF; // unpacked size past the packed data
    for (const bytes &f : {only_readme, cut, longer})
        EXPECT_LT(run_unpacker(unpack_lha, f).status, 0);
}

TEST(Lha, OutputStopsAtTheCap) {
    bytes f = archive({{"song.mod", tune(200000)}});
    EXPECT_LT(run_unpacker(unpack_lha, f, 50000).status, 0);
}

} // namespace
