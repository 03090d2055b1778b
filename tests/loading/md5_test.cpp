// SPDX-License-Identifier: MIT
// MD5 against the test suite of RFC 1321, one-shot and fed in odd pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "loading/md5.h"

namespace {

// Digests are turned into lowercase hex so that a mismatch prints readably and can be compared
// with the published strings. The first test hashes whole messages; the second uses that one-shot
// result as the reference for the init, update, final sequence.
std::string hex(const uint8_t d[16]) {
    char out[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator lands in out[32].
    for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

struct vector_case {
    const char *message;
    const char *digest;
} const rfc_vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(md5, RfcTestSuite) {
    for (const vector_case &v : rfc_vectors) {
        uint8_t d[16];
        md5_digest(v.message, strlen(v.message), d);
        EXPECT_EQ(hex(d), v.digest) << '"' << v.message << '"';
    }
}

TEST(md5, PiecewiseEqualsOneShot) {
    std::string message;
    for (int i = 0; i < 1000; i++) message += static_cast<char>(i * 7 + 3);
    uint8_t whole[16];
    md5_digest(message.data(), message.size(), whole);
    // The sizes lie around the 64-byte block and the 56-byte padding limit, so pieces end before,
    // on and after a block edge. With 65 the last piece has only 25 bytes.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        md5_state s;
        md5_init(s);
        for (size_t at = 0; at < message.size(); at += piece)
            md5_update(s, message.data() + at, std::min(piece, message.size() - at));
        uint8_t d[16];
        md5_final(s, d);
        EXPECT_EQ(hex(d), hex(whole)) << "pieces of " << piece;
    }
}

} // namespace
