// SPDX-License-Identifier: MIT
// MD5 message digest (RFC 1321), used for the module digest that callers
// read and that the known-module table is matched against.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_state {
    uint32_t a, b, c, d;
    uint64_t length; // bytes hashed so far
    uint8_t block[64];
};

void md5_init(md5_state &s);
void md5_update(md5_state &s, const void *data, size_t size);
void md5_final(md5_state &s, uint8_t digest[16]);
void md5_digest(const void *data, size_t size, uint8_t digest[16]);
