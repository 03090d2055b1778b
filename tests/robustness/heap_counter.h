// SPDX-License-Identifier: MIT
// Counts the heap bytes in use in this process and their peak, through the
// sanitizer allocator hooks in sanitizer builds and by wrapping the C
// allocator otherwise. Every allocation of the library and the C++ runtime
// passes through it.
#pragma once

#include <cstdint>

// Bytes in use now.
int64_t heap_in_use();
// Starts a new peak measurement at the bytes now in use.
void heap_reset_peak();
// Highest bytes in use since the last reset.
int64_t heap_peak();
// False when this build cannot count (the tests then skip the heap check).
bool heap_counting();
