// SPDX-License-Identifier: MIT
// Byte decoding shared by every loader, depacker and converter: unsigned
// big- and little-endian values read from a pointer, and four-character tags.
// Callers check that the bytes are there; these never read past `p + width`.
#pragma once

#include <cstdint>

inline uint32_t be16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | p[1];
}
inline uint32_t le16(const uint8_t *p) {
    return uint32_t(p[1]) << 8 | p[0];
}
inline uint32_t be24(const uint8_t *p) {
    return uint32_t(p[0]) << 16 | be16(p + 1);
}
inline uint32_t le24(const uint8_t *p) {
    return uint32_t(p[2]) << 16 | le16(p);
}
inline uint32_t be32(const uint8_t *p) {
    return be16(p) << 16 | be16(p + 2);
}
inline uint32_t le32(const uint8_t *p) {
    return le16(p + 2) << 16 | le16(p);
}

// A four-character tag as the big-endian value of its bytes: tag4("M.K.")
// equals be32 of the bytes "M.K." in a file.
constexpr uint32_t tag4(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
