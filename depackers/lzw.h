// SPDX-License-Identifier: MIT
// The LZW decoder of the ARC family (ARC, Spark, ArcFS, the compress
// utility and the Digital Symphony tracker), shared by the unpackers and by
// loaders whose files hold LZW-packed blocks. Plain data in, plain data
// out: no handles, no writer, so a loader can call it on bytes it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "depackers/bounded_output.h"

// Option bits of lzw_decode.
enum : unsigned {
    LZW_END_CODE = 0x01,      // code 257 ends the data
    LZW_PARTIAL_INPUT = 0x02, // the data need not be consumed exactly
    LZW_NO_RESYNC = 0x04,     // no skip to a multiple of 8 codes after a width change or clear
    LZW_FREE_257 = 0x08,      // after a clear the first free code is 257 (else 256)
    LZW_ALIGN_4 = 0x10,       // no effect here: the caller aligns its input position itself
    LZW_SKIP_FIRST = 0x20,    // the first input byte is skipped
};

struct lzw_result {
    std::vector<uint8_t> bytes; // `output length` bytes, zero-filled past what was decoded
    size_t decoded = 0;         // bytes really decoded (at most the output length)
    size_t consumed = 0;        // input bytes read
    bool dropped = false;       // the data decoded to more than the output length
};

// Decodes `length` bytes of LZW codes into `output_length` bytes.
// max_width: 0 for the old fixed 12-bit mode, else 9..16 (16: the first
// data byte gives the real maximum). `rle`: the decoded bytes go through the
// 0x90 run-length stage. Output past `output_length` is dropped. 0, or -1
// for corrupt data, a width out of range, an output length above `cap`, or
// input left over without LZW_PARTIAL_INPUT.
int lzw_decode(const uint8_t *data, size_t length, int max_width, bool rle, size_t output_length,
               unsigned options, lzw_result &result, uint64_t cap = DEPACK_OUTPUT_LIMIT);

// The compress utility's variant: `max_width` 9..16, code 256 clears only in
// block mode. The output streams through `out`. 0, or -1 for corrupt data
// (after the utility's diagnostic line on the standard error stream) or at
// the writer's cap.
int lzw_decode_compress(const uint8_t *data, size_t length, int max_width, bool block_mode,
                        bounded_output &out);
