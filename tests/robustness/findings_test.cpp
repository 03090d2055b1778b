// SPDX-License-Identifier: MIT
// Inputs the fuzzers found faults with, rebuilt in code: each must now be
// refused (or handled) cleanly. Under the sanitizer build a regression
// shows as a report, in the optimised build as a wrong status.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "depackers/unpack_runner.h"

namespace {

std::vector<uint8_t> bytes_of(const char *text, size_t length) {
    return std::vector<uint8_t>(text, text + length);
}

} // namespace

// An XPK stream length (9) shorter than the 36-byte header: the first chunk
// header would lie past the end of the stream buffer.
TEST(FuzzFindings, XpkSqshStreamShorterThanItsHeaderIsRefused) {
    std::vector<uint8_t> file = bytes_of("XPKF\0\0\0\x09SQSH\0\0\x09\x3C", 16);
    file.resize(64, 0);
    EXPECT_LT(run_unpacker(unpack_xpk_sqsh, file).status, 0);
    for (uint8_t length = 0; length < 36; ++length) {
        file[7] = length;
        EXPECT_LT(run_unpacker(unpack_xpk_sqsh, file).status, 0) << int(length);
    }
}
