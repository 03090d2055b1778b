// SPDX-License-Identifier: MIT
// The output primitives every conversion writes through, and the pieces of
// the converted module that all converters share.
#include <cstring>

#include "converters/converters.h"

namespace {

constexpr long BLOCK = 1024;

} // namespace

const uint16_t converter_periods[37] = {
    0,   856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

void put_bytes(converter_output &out, const void *data, long length) {
    if (out.failed || length <= 0) return;
    if (output_write(out.stream, data, static_cast<size_t>(length)) != 0) out.failed = true;
}

void put8(converter_output &out, int value) {
    uint8_t byte = static_cast<uint8_t>(value);
    put_bytes(out, &byte, 1);
}

void put16(converter_output &out, int value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    put_bytes(out, bytes, 2);
}

void put_zeros(converter_output &out, long length) {
    static const uint8_t zeros[BLOCK] = {};
    while (length > 0 && !out.failed) {
        long n = length < BLOCK ? length : BLOCK;
        put_bytes(out, zeros, n);
        length -= n;
    }
}

void copy_input(converter_output &out, data_handle *in, long length) {
    uint8_t block[BLOCK];
    int earlier = handle_error(in);
    while (length > 0 && !out.failed) {
        size_t want = static_cast<size_t>(length < BLOCK ? length : BLOCK);
        size_t got = handle_read(block, 1, want, in);
        put_bytes(out, block, static_cast<long>(got));
        if (got < want) {
            // The end of the input ends the copy and is no error; a failing
            // stream still is.
            int e = handle_error(in);
            if (e != -1) earlier = earlier ? earlier : e;
            break;
        }
        length -= static_cast<long>(got);
    }
    in->error = earlier ? earlier : in->error;
}

void put_empty_instruments(converter_output &out, int count) {
    for (int i = 0; i < count; i++) {
        put_zeros(out, 28);
        put16(out, 1); // loop length 1: no loop
    }
}
