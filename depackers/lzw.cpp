// SPDX-License-Identifier: MIT
// LZW of the ARC family. Two code layouts: the adaptive one (9-bit codes
// read least significant bit first, growing to a maximum width, code 256
// clearing the table, groups of 8 codes realigned after a width change as
// the compress utility writes them) and ARC's old fixed one (12-bit codes
// read most significant bit first into a hashed 4096-slot table). Every loop
// is bounded by the input or the table size.
#include "depackers/lzw.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

constexpr size_t PIECE = 16384;

// Where decoded bytes go: a buffer that keeps at most `limit` bytes (the
// rest is dropped and noted), or pieces handed to a capped writer. The
// 0x90 run-length stage sits in front when asked for.
struct sink {
    std::vector<uint8_t> &bytes;
    size_t limit;
    bounded_output *out = nullptr; // set: pieces of PIECE bytes go there
    bool rle = false;
    bool dropped = false, failed = false;
    bool in_run = false;
    uint8_t last = 0;

    bool stopped() const { return dropped || failed; }
    void raw(uint8_t b) {
        if (bytes.size() >= limit) {
            dropped = true;
            return;
        }
        bytes.push_back(b);
        if (out && bytes.size() == PIECE) flush();
    }
    void flush() {
        if (out && !bytes.empty() && output_write(*out, bytes.data(), bytes.size()) != 0)
            failed = true;
        bytes.clear();
    }
    // 0x90 n: n = 0 is 0x90 itself, else the last byte n - 1 more times.
    void put(uint8_t c) {
        if (!rle) return raw(c);
        if (in_run) {
            in_run = false;
            if (c == 0) return raw(0x90);
            for (int n = c; --n > 0 && !stopped();) raw(last);
            return;
        }
        if (c == 0x90) {
            in_run = true;
            return;
        }
        raw(last = c);
    }
};

// Codes least significant bit first, with the compress utility's groups:
// codes are written 8 at a time, so after a width change or a clear the
// rest of the current group is padding.
struct lsb_codes {
    const uint8_t *data;
    size_t length;
    uint64_t pos;         // bit position
    uint64_t group_start; // bit position of the current group's first code
    bool resync;

    uint8_t byte(uint64_t at) const { return at < length ? data[at] : 0; }
    bool read(int width, uint32_t &code) {
        if (pos + uint64_t(width) > uint64_t(length) * 8) return false;
        uint64_t at = pos >> 3;
        uint32_t v = byte(at) | uint32_t(byte(at + 1)) << 8 | uint32_t(byte(at + 2)) << 16;
        code = (v >> (pos & 7)) & ((1u << width) - 1);
        pos += uint64_t(width);
        return true;
    }
    void realign(int width) {
        if (resync) {
            uint64_t codes = (pos - group_start) / uint64_t(width);
            if (codes % 8) pos += (8 - codes % 8) * uint64_t(width);
        }
        group_start = pos;
    }
    size_t consumed() const {
        uint64_t n = (pos + 7) / 8;
        return n < length ? size_t(n) : length;
    }
};

struct adaptive {
    int max_width;
    bool clear_code;      // 256 clears the table
    bool end_code;        // 257 ends the data
    unsigned first_free;  // at the start
    unsigned after_clear; // after a clear (the next code still adds an entry)
};

// Why a code stream was refused: a first code that is no byte (with that
// code), or any other corrupt code.
struct fault {
    enum { none, first_code, corrupt } kind = none;
    uint32_t code = 0;
};

int decode_adaptive(lsb_codes &in, const adaptive &p, sink &s, fault &f) {
    const size_t size = size_t(1) << p.max_width;
    std::vector<uint16_t> prefix(size);
    std::vector<uint8_t> suffix(size), first(size), stack(size + 1);
    for (unsigned i = 0; i < 256; i++) suffix[i] = first[i] = uint8_t(i);
    int width = 9;
    unsigned next = p.first_free;
    long old = -1;
    uint8_t fin = 0;
    for (;;) {
        if (next >= (1u << width) && width < p.max_width) {
            in.realign(width);
            width++;
        }
        uint32_t code;
        if (!in.read(width, code) || code >= size) break;
        if (p.end_code && code == 257) break;
        // The first code must be a byte (a clear there is corrupt too).
        if (old < 0) {
            if (code >= 256) {
                f = {fault::first_code, code};
                return -1;
            }
            s.put(uint8_t(code));
            old = long(code);
            fin = uint8_t(code);
            continue;
        }
        if (p.clear_code && code == 256) {
            in.realign(width);
            width = 9;
            next = p.after_clear;
            continue;
        }
        uint32_t this_code = code;
        if (code > next || (code == next && next >= size)) {
            f.kind = fault::corrupt;
            return -1;
        }
        if (s.stopped()) {
            // Nothing more is kept: only the table follows the codes.
            fin = code == next ? first[old] : first[code];
        } else {
            size_t depth = 0;
            if (code == next) {
                stack[depth++] = fin;
                code = uint32_t(old);
            }
            // Each entry points to an older one, so the chain ends within
            // the table size.
            while (code >= 256 && depth < size) {
                stack[depth++] = suffix[code];
                code = prefix[code];
            }
            if (code >= 256) {
                f.kind = fault::corrupt;
                return -1;
            }
            fin = uint8_t(code);
            s.put(fin);
            while (depth > 0) s.put(stack[--depth]);
        }
        if (next < size) {
            prefix[next] = uint16_t(old);
            suffix[next] = fin;
            first[next] = first[old];
            next++;
        }
        old = long(this_code);
        if (s.failed) break;
    }
    return 0;
}

// ARC's old scheme: 12-bit codes most significant bit first; slots chosen by
// the mid-square hash, collisions along an overflow chain, then by probing
// from slot + 101 upwards.
struct old_table {
    static constexpr unsigned SIZE = 4096, NONE = 0xFFFF;
    uint16_t prefix[SIZE], next[SIZE];
    uint8_t suffix[SIZE];
    bool used[SIZE] = {};
    unsigned free_slots = SIZE;

    static unsigned hash(unsigned pred, unsigned c) {
        uint32_t v = ((pred + c) & 0xFFFF) | 0x800;
        return ((v * v) >> 6) & 0xFFF;
    }
    // Adds (pred, c); nothing once every slot is taken.
    void add(unsigned pred, uint8_t c) {
        if (free_slots == 0) return;
        unsigned slot = hash(pred, c);
        if (used[slot]) {
            for (unsigned n = 0; next[slot] != 0 && n < SIZE; n++) slot = next[slot];
            unsigned probe = (slot + 101) & 0xFFF;
            while (used[probe]) probe = (probe + 1) & 0xFFF;
            next[slot] = uint16_t(probe);
            slot = probe;
        }
        used[slot] = true;
        next[slot] = 0;
        prefix[slot] = uint16_t(pred);
        suffix[slot] = c;
        free_slots--;
    }
};

int decode_old(const uint8_t *data, size_t length, size_t &consumed, sink &s) {
    auto t = std::make_unique<old_table>();
    for (unsigned c = 0; c < 256; c++) t->add(old_table::NONE, uint8_t(c));
    // Entries past the 256 bytes: the table's slots less those.
    unsigned room = old_table::SIZE - 256;
    uint64_t pos = 0;
    auto read = [&](unsigned &code) {
        if (pos + 12 > uint64_t(length) * 8) return false;
        size_t at = size_t(pos >> 3);
        uint32_t v = uint32_t(data[at]) << 8 | (at + 1 < length ? data[at + 1] : 0);
        code = (pos & 7) ? v & 0xFFF : v >> 4;
        pos += 12;
        return true;
    };
    std::vector<uint8_t> stack(old_table::SIZE + 1);
    unsigned code, old;
    bool ok = read(code) && t->used[code];
    if (ok) {
        old = code;
        uint8_t fin = t->suffix[code];
        s.put(fin);
        while (read(code)) {
            unsigned this_code = code;
            size_t depth = 0;
            if (!t->used[code]) {
                stack[depth++] = fin;
                code = old;
            }
            while (t->prefix[code] != old_table::NONE && depth < old_table::SIZE) {
                stack[depth++] = t->suffix[code];
                code = t->prefix[code];
            }
            if (t->prefix[code] != old_table::NONE) return -1;
            fin = t->suffix[code];
            s.put(fin);
            while (depth > 0) s.put(stack[--depth]);
            if (room > 0) {
                t->add(old, fin);
                room--;
            }
            old = this_code;
        }
    }
    consumed = size_t((pos + 7) / 8 < length ? (pos + 7) / 8 : length);
    return ok || length < 2 ? 0 : -1;
}

} // namespace

int lzw_decode(const uint8_t *data, size_t length, int max_width, bool rle, size_t output_length,
               unsigned options, lzw_result &result, uint64_t cap) {
    result = {};
    if (output_length > cap) return -1;
    if (max_width != 0 && (max_width < 9 || max_width > 16)) return -1;
    size_t start = (options & LZW_SKIP_FIRST) && length > 0 ? 1 : 0;
    if (max_width == 16 && start < length) {
        max_width = data[start++] & 31;
        if (max_width < 9 || max_width > 16) return -1;
    }
    result.bytes.reserve(output_length);
    sink s{result.bytes, output_length};
    s.rle = rle;
    size_t consumed;
    if (max_width == 0) {
        if (decode_old(data + start, length - start, consumed, s) != 0) return -1;
    } else {
        lsb_codes in{data + start, length - start, 0, 0, !(options & LZW_NO_RESYNC)};
        bool free_257 = options & LZW_FREE_257;
        adaptive p{max_width, true, bool(options & LZW_END_CODE), free_257 ? 258u : 257u,
                   free_257 ? 257u : 256u};
        fault f;
        if (decode_adaptive(in, p, s, f) != 0) return -1;
        consumed = in.consumed();
    }
    result.consumed = start + consumed;
    result.decoded = result.bytes.size();
    if (!(options & LZW_PARTIAL_INPUT) && result.consumed < length) return -1;
    result.dropped = s.dropped;
    result.bytes.resize(output_length, 0);
    return 0;
}

int lzw_decode_compress(const uint8_t *data, size_t length, int max_width, bool block_mode,
                        bounded_output &out) {
    if (max_width < 9 || max_width > 16) return -1;
    std::vector<uint8_t> piece;
    piece.reserve(PIECE);
    sink s{piece, SIZE_MAX, &out};
    lsb_codes in{data, length, 0, 0, true};
    adaptive p{max_width, block_mode, false, block_mode ? 257u : 256u, 256u};
    fault f;
    if (decode_adaptive(in, p, s, f) != 0) {
        // The compress utility's own diagnostics.
        if (f.kind == fault::first_code)
            fprintf(stderr, "oldcode:-1 code:%i\n", int(f.code));
        else
            fputs("uncompress: corrupt input\n", stderr);
        return -1;
    }
    s.flush();
    return s.failed ? -1 : 0;
}
