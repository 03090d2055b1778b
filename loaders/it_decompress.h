// SPDX-License-Identifier: MIT
// Decoders for the compressed sample data of Impulse Tracker 2.14 and later:
// blocks of a variable-width bit stream of differences, integrated once, or
// twice for the double-delta form that Impulse Tracker 2.15 writes.
#pragma once

#include <cstdint>

#include "loading/data_handle.h"

// Frames per compressed block
constexpr int IT_BLOCK_FRAMES_8 = 0x8000;
constexpr int IT_BLOCK_FRAMES_16 = 0x4000;

// Decode `count` frames from the handle's current position into `buffer`,
// which the caller has zero-filled. Returns 0, or a negative value when the
// data ends early; the frames not reached stay zero either way.
int decode_it_sample_8(data_handle *h, int8_t *buffer, int count, bool double_delta);
int decode_it_sample_16(data_handle *h, int16_t *buffer, int count, bool double_delta);
