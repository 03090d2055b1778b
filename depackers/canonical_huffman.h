// SPDX-License-Identifier: MIT
// Canonical Huffman codes as bzip2 and Amiga LZX streams store them: a code
// length per symbol, codes handed out in order of length and then symbol,
// read one bit at a time with the most significant code bit first.
#pragma once

#include <cstdint>
#include <cstring>

template <int MaxBits, int Symbols> struct canonical_huffman {
    uint16_t count[MaxBits + 1]; // codes of each length
    uint16_t symbol[Symbols];    // the symbols in code order

    // `lengths[s]` is 0 (unused) to MaxBits for each of the `n` symbols
    // (n <= Symbols). With `complete`, false unless the lengths make a
    // complete code (Kraft sum exactly 1).
    bool build(const uint8_t *lengths, int n, bool complete) {
        memset(count, 0, sizeof count);
        for (int s = 0; s < n; s++) count[lengths[s]]++;
        if (complete) {
            int left = 1;
            for (int len = 1; len <= MaxBits; len++) {
                left = left * 2 - count[len];
                if (left < 0) return false;
            }
            if (left != 0) return false;
        }
        uint16_t offset[MaxBits + 2] = {};
        for (int len = 1; len <= MaxBits; len++)
            offset[len + 1] = uint16_t(offset[len] + count[len]);
        for (int s = 0; s < n; s++)
            if (lengths[s]) symbol[offset[lengths[s]]++] = uint16_t(s);
        return true;
    }

    // The next symbol from `in` (anything with bits(1)), or -1 when no code
    // of at most MaxBits bits matches.
    template <class Reader> int decode(Reader &in) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= MaxBits; len++) {
            code |= int(in.bits(1));
            const int n = count[len];
            if (code - first < n) return symbol[index + code - first];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};
