// SPDX-License-Identifier: MIT
// Calls about the library itself: the version agrees with the header's
// macros, and every result code has its own line of text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include "qel.h"

// Checks that the packed version number, its three parts and the version string agree, and that
// the error texts are distinct single lines, with one shared text for codes outside the known set.
TEST(Library, VersionMatchesTheHeader) {
    EXPECT_EQ(qel_get_version(), QEL_VERSION_NUMBER);
    // The parts are packed as major, minor and patch with 8 bits each for the last two: 1.2.3
    // would be 0x010203. A minor or patch above 255 would spill into its neighbour.
    EXPECT_EQ(QEL_VERSION_NUMBER >> 16, QEL_VERSION_MAJOR);
    EXPECT_EQ((QEL_VERSION_NUMBER >> 8) & 0xff, QEL_VERSION_MINOR);
    EXPECT_EQ(QEL_VERSION_NUMBER & 0xff, QEL_VERSION_PATCH);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", QEL_VERSION_MAJOR, QEL_VERSION_MINOR,
                  QEL_VERSION_PATCH);
    EXPECT_STREQ(text, QEL_VERSION);
}

TEST(Library, EveryResultCodeHasItsOwnLine) {
    const int codes[] = {QEL_ERR_END,     QEL_ERR_INTERNAL, QEL_ERR_FORMAT,
                         QEL_ERR_LOAD,    QEL_ERR_DEPACK,   QEL_ERR_SYSTEM,
                         QEL_ERR_INVALID, QEL_ERR_STATE,    QEL_ERR_EXTERNAL};
    const std::string unknown = qel_error_string(10);
    std::set<std::string> seen;
    for (int code : codes) {
        const char *text = qel_error_string(-code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_STREQ(text, qel_error_string(code)) << "the positive code reads the same";
        std::string line = text;
        EXPECT_FALSE(line.empty()) << code;
        EXPECT_EQ(line.find('\n'), std::string::npos) << code;
        EXPECT_NE(line, unknown) << code;
        // insert reports false in `second` when the text is already in the set, which catches two
        // codes with the same line.
        EXPECT_TRUE(seen.insert(line).second) << "shared text: " << line;
    }
    EXPECT_STREQ(qel_error_string(0), "no error");
    EXPECT_EQ(unknown, "unknown error code");
    // INT_MIN has no positive counterpart in an int, so a lookup that simply negated its argument
    // would overflow.
    for (int other : {-10, 100, -1000, INT_MIN, INT_MAX})
        EXPECT_EQ(qel_error_string(other), unknown) << other;
    EXPECT_NE(std::string(qel_error_string(-QEL_ERR_FORMAT)).find("format"), std::string::npos);
}
