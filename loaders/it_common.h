// SPDX-License-Identifier: MIT
// The Impulse Tracker loader's two halves: the module reader (it.cpp) calls
// the instrument and sample reader (it_instruments.cpp).
#pragma once

#include <cstdint>

#include "core/model.h"
#include "loading/data_handle.h"

// IT pans run 0..64 (times 4 gives the model's range); larger stored values
// are damage and stay at the right.
inline int it_cap_pan(int pan) {
    return pan > 255 ? 255 : pan;
}

// Reads instrument k from its record at start + pointer (new_format: the
// record of compatible version 2.00 and up); -1 when it is missing or damaged.
int it_load_instrument(loaded_module &m, data_handle *h, int start, int k, uint32_t pointer,
                       bool new_format);
// Reads sample j's header at start + pointer and its data; in sample mode it
// also makes instrument j, which plays the sample alone.
int it_load_sample(loaded_module &m, data_handle *h, int start, int j, uint32_t pointer,
                   bool sample_mode);
