// SPDX-License-Identifier: MIT
// One input loaded three ways (from a path, from memory and from an open
// stream) and rendered for a short while, so that tests can check the three
// give one answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct load_outcome {
    int result = 0;
    int duration = 0;         // the first sequence's, ms
    std::vector<uint8_t> pcm; // the first second, 16-bit stereo at 44100 Hz
};

enum class load_way { path, memory, stream };

load_outcome load_outcome_of(const std::vector<uint8_t> &data, load_way way);

// Loads `data` the three ways and adds a test failure, naming `label`, for
// every way that disagrees with the memory load (a path load of fewer than
// 256 bytes is refused instead). Returns the memory load.
load_outcome expect_three_loads_agree(const std::string &label, const std::vector<uint8_t> &data);
