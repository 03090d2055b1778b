// SPDX-License-Identifier: MIT
// Stored names cleaned with blanks rather than dots, as Digitrakker and the
// Epic MegaGames MASI files want them: the name ends at its first zero byte,
// any other byte that is not printable ASCII becomes a blank, and trailing
// blanks go.
#pragma once

#include <cstdint>
#include <cstring>

// Writes at most `length` characters (clamped to 0..`room` - 1) of `src`
// into dst, which holds `room` bytes.
inline void copy_blank_cleaned_name(char *dst, int room, const uint8_t *src, int length) {
    if (room <= 0) return;
    int n = length < 0 ? 0 : length > room - 1 ? room - 1 : length;
    std::memset(dst, 0, static_cast<size_t>(room));
    int end = 0;
    while (end < n && src[end]) end++;
    for (int i = 0; i < end; i++) dst[i] = src[i] >= 0x20 && src[i] < 0x7F ? char(src[i]) : ' ';
    while (end > 0 && dst[end - 1] == ' ') dst[--end] = 0;
}
