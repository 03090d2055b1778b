// SPDX-License-Identifier: MIT
// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps, the message
// padded with 0x80, zeros and its bit length, all words little-endian.
#include "loading/md5.h"

#include <bit>
#include <cstring>

namespace {

// Computes a 16-byte MD5 digest, either in one call through md5_digest or in pieces with md5_init,
// any number of md5_update calls and then md5_final. The md5_state carries everything between
// calls: four running words, the count of bytes taken so far and a block holding the bytes that do
// not yet fill 64. md5_update hands each full block to transform, which mixes it into the four
// words. md5_final pads through md5_update itself, so the state is used up afterwards and needs
// md5_init before another message.
constexpr uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The 64 steps written out, each with its round function, word, constant
// and rotation as constants: about twice as fast as a loop choosing them.
inline uint32_t rotate(uint32_t x, int n) {
    // n must stay between 1 and 31, since a shift by 32 is undefined; the steps below pass 4 to
    // 23.
    return x << n | x >> (32 - n);
}

// Each step waits only for the newest word (b): the sum of the oldest word,
// the message word and the constant comes first, and every round function
// is arranged so the parts of it without b are ready early. G's two halves
// share no bits, so adding them is the same as or-ing them.
#define MD5_STEP(f, a, b, c, d, x, t, r) a = b + rotate(a + (x) + (t) + f, r)
// Picks the bit of c where b is 1 and the bit of d where b is 0, with one operation fewer than the
// and/or form. With b=1, c=0, d=1 it gives 1 ^ (1 & 1) = 0, the bit of c.
#define MD5_F(b, c, d) (d ^ (b & (c ^ d)))
// Left without outer parentheses on purpose: inside MD5_STEP the sum then runs left to right, so
// (c & ~d) joins the early part and (b & d) is added last. It is only usable where a plain
// addition surrounds it.
#define MD5_G(b, c, d) (c & ~d) + (b & d)
#define MD5_H(b, c, d) (b ^ (c ^ d))
#define MD5_I(b, c, d) (c ^ (b | ~d))

// Reads exactly 64 bytes at block, which may be s.block or the caller's own data, and does not
// write to them.
void transform(md5_state &s, const uint8_t *block) {
    // The words are little-endian: on such a machine a plain copy (the
    // byte-by-byte form gets vectorised into shuffles that cost more than
    // the copy).
    uint32_t x[16];
    if constexpr (std::endian::native == std::endian::little) {
        // memcpy also copes with a block at any alignment, which a cast to uint32_t pointer would
        // not.
        memcpy(x, block, sizeof x);
    } else {
        // Bytes 01 02 03 04 become 0x04030201 whatever the machine's own byte order.
        for (int i = 0; i < 16; i++)
            x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
                   uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = s.a, b = s.b, c = s.c, d = s.d;
    const uint32_t *t = sine_table;
    // Instead of shuffling four variables after each step, the argument names rotate: the steps
    // write a, d, c, b in turn, and after four the roles are back where they began. This round
    // takes the words in order.
    MD5_STEP(MD5_F(b, c, d), a, b, c, d, x[0], t[0], 7);
    MD5_STEP(MD5_F(a, b, c), d, a, b, c, x[1], t[1], 12);
    MD5_STEP(MD5_F(d, a, b), c, d, a, b, x[2], t[2], 17);
    MD5_STEP(MD5_F(c, d, a), b, c, d, a, x[3], t[3], 22);
    MD5_STEP(MD5_F(b, c, d), a, b, c, d, x[4], t[4], 7);
    MD5_STEP(MD5_F(a, b, c), d, a, b, c, x[5], t[5], 12);
    MD5_STEP(MD5_F(d, a, b), c, d, a, b, x[6], t[6], 17);
    MD5_STEP(MD5_F(c, d, a), b, c, d, a, x[7], t[7], 22);
    MD5_STEP(MD5_F(b, c, d), a, b, c, d, x[8], t[8], 7);
    MD5_STEP(MD5_F(a, b, c), d, a, b, c, x[9], t[9], 12);
    MD5_STEP(MD5_F(d, a, b), c, d, a, b, x[10], t[10], 17);
    MD5_STEP(MD5_F(c, d, a), b, c, d, a, x[11], t[11], 22);
    MD5_STEP(MD5_F(b, c, d), a, b, c, d, x[12], t[12], 7);
    MD5_STEP(MD5_F(a, b, c), d, a, b, c, x[13], t[13], 12);
    MD5_STEP(MD5_F(d, a, b), c, d, a, b, x[14], t[14], 17);
    MD5_STEP(MD5_F(c, d, a), b, c, d, a, x[15], t[15], 22);
    // Second round: the word index moves on by 5 modulo 16, starting at 1 (1, 6, 11, 0, ...).
    MD5_STEP(MD5_G(b, c, d), a, b, c, d, x[1], t[16], 5);
    MD5_STEP(MD5_G(a, b, c), d, a, b, c, x[6], t[17], 9);
    MD5_STEP(MD5_G(d, a, b), c, d, a, b, x[11], t[18], 14);
    MD5_STEP(MD5_G(c, d, a), b, c, d, a, x[0], t[19], 20);
    MD5_STEP(MD5_G(b, c, d), a, b, c, d, x[5], t[20], 5);
    MD5_STEP(MD5_G(a, b, c), d, a, b, c, x[10], t[21], 9);
    MD5_STEP(MD5_G(d, a, b), c, d, a, b, x[15], t[22], 14);
    MD5_STEP(MD5_G(c, d, a), b, c, d, a, x[4], t[23], 20);
    MD5_STEP(MD5_G(b, c, d), a, b, c, d, x[9], t[24], 5);
    MD5_STEP(MD5_G(a, b, c), d, a, b, c, x[14], t[25], 9);
    MD5_STEP(MD5_G(d, a, b), c, d, a, b, x[3], t[26], 14);
    MD5_STEP(MD5_G(c, d, a), b, c, d, a, x[8], t[27], 20);
    MD5_STEP(MD5_G(b, c, d), a, b, c, d, x[13], t[28], 5);
    MD5_STEP(MD5_G(a, b, c), d, a, b, c, x[2], t[29], 9);
    MD5_STEP(MD5_G(d, a, b), c, d, a, b, x[7], t[30], 14);
    MD5_STEP(MD5_G(c, d, a), b, c, d, a, x[12], t[31], 20);
    // Third round: the index moves on by 3 modulo 16, starting at 5 (5, 8, 11, 14, 1, ...).
    MD5_STEP(MD5_H(b, c, d), a, b, c, d, x[5], t[32], 4);
    MD5_STEP(MD5_H(a, b, c), d, a, b, c, x[8], t[33], 11);
    MD5_STEP(MD5_H(d, a, b), c, d, a, b, x[11], t[34], 16);
    MD5_STEP(MD5_H(c, d, a), b, c, d, a, x[14], t[35], 23);
    MD5_STEP(MD5_H(b, c, d), a, b, c, d, x[1], t[36], 4);
    MD5_STEP(MD5_H(a, b, c), d, a, b, c, x[4], t[37], 11);
    MD5_STEP(MD5_H(d, a, b), c, d, a, b, x[7], t[38], 16);
    MD5_STEP(MD5_H(c, d, a), b, c, d, a, x[10], t[39], 23);
    MD5_STEP(MD5_H(b, c, d), a, b, c, d, x[13], t[40], 4);
    MD5_STEP(MD5_H(a, b, c), d, a, b, c, x[0], t[41], 11);
    MD5_STEP(MD5_H(d, a, b), c, d, a, b, x[3], t[42], 16);
    MD5_STEP(MD5_H(c, d, a), b, c, d, a, x[6], t[43], 23);
    MD5_STEP(MD5_H(b, c, d), a, b, c, d, x[9], t[44], 4);
    MD5_STEP(MD5_H(a, b, c), d, a, b, c, x[12], t[45], 11);
    MD5_STEP(MD5_H(d, a, b), c, d, a, b, x[15], t[46], 16);
    MD5_STEP(MD5_H(c, d, a), b, c, d, a, x[2], t[47], 23);
    // Fourth round: the index moves on by 7 modulo 16, starting at 0 (0, 7, 14, 5, ...).
    MD5_STEP(MD5_I(b, c, d), a, b, c, d, x[0], t[48], 6);
    MD5_STEP(MD5_I(a, b, c), d, a, b, c, x[7], t[49], 10);
    MD5_STEP(MD5_I(d, a, b), c, d, a, b, x[14], t[50], 15);
    MD5_STEP(MD5_I(c, d, a), b, c, d, a, x[5], t[51], 21);
    MD5_STEP(MD5_I(b, c, d), a, b, c, d, x[12], t[52], 6);
    MD5_STEP(MD5_I(a, b, c), d, a, b, c, x[3], t[53], 10);
    MD5_STEP(MD5_I(d, a, b), c, d, a, b, x[10], t[54], 15);
    MD5_STEP(MD5_I(c, d, a), b, c, d, a, x[1], t[55], 21);
    MD5_STEP(MD5_I(b, c, d), a, b, c, d, x[8], t[56], 6);
    MD5_STEP(MD5_I(a, b, c), d, a, b, c, x[15], t[57], 10);
    MD5_STEP(MD5_I(d, a, b), c, d, a, b, x[6], t[58], 15);
    MD5_STEP(MD5_I(c, d, a), b, c, d, a, x[13], t[59], 21);
    MD5_STEP(MD5_I(b, c, d), a, b, c, d, x[4], t[60], 6);
    MD5_STEP(MD5_I(a, b, c), d, a, b, c, x[11], t[61], 10);
    MD5_STEP(MD5_I(d, a, b), c, d, a, b, x[2], t[62], 15);
    MD5_STEP(MD5_I(c, d, a), b, c, d, a, x[9], t[63], 21);
    // The block's result is added to the words it started from, so s must stay untouched until
    // here.
    s.a += a;
    s.b += b;
    s.c += c;
    s.d += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

} // namespace

void md5_init(md5_state &s) {
    s.a = 0x67452301;
    s.b = 0xefcdab89;
    s.c = 0x98badcfe;
    s.d = 0x10325476;
    // s.block needs no clearing: a length of 0 marks it as empty.
    s.length = 0;
}

void md5_update(md5_state &s, const void *data, size_t size) {
    // Lets an empty message come with a null pointer, which must not reach memcpy.
    if (size == 0) return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Taken before the length grows, as it tells how many bytes s.block already holds.
    size_t used = s.length % 64;
    s.length += size;
    if (used) {
        // With 60 bytes held and 10 arriving, 4 complete the block and 6 go on to the code below.
        size_t take = 64 - used < size ? 64 - used : size;
        memcpy(s.block + used, p, take);
        p += take;
        size -= take;
        // The block is still short; going on would copy to its start and overwrite the bytes held.
        if (used + take < 64) return;
        transform(s, s.block);
    }
    for (; size >= 64; p += 64, size -= 64) transform(s, p);
    // Fewer than 64 bytes are left here, possibly none; they wait for the next call.
    memcpy(s.block, p, size);
}

void md5_final(md5_state &s, uint8_t digest[16]) {
    // Must be taken first, because the padding calls below increase s.length too.
    uint64_t bits = s.length * 8;
    uint8_t pad[72] = {0x80};
    size_t used = s.length % 64;
    // Pads to 56 modulo 64, leaving room for the 8 length bytes, and always by at least one byte:
    // 55 held gives 1, while 56 held gives 64 and spills into another block.
    size_t pad_size = (used < 56 ? 56 : 120) - used;
    uint8_t length_bytes[8];
    for (int i = 0; i < 8; i++) length_bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    md5_update(s, pad, pad_size);
    // These 8 bytes complete the last block, so it is transformed before the words are read.
    md5_update(s, length_bytes, 8);
    const uint32_t words[4] = {s.a, s.b, s.c, s.d};
    // Lowest byte first: a word 0x67452301 is stored as 01 23 45 67.
    for (int i = 0; i < 16; i++) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

void md5_digest(const void *data, size_t size, uint8_t digest[16]) {
    md5_state s;
    md5_init(s);
    md5_update(s, data, size);
    md5_final(s, digest);
}
