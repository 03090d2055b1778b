// SPDX-License-Identifier: MIT
// Our own bzip2 stream decoder (the bzip2 unpacker uses it where libbz2 is
// not linked, as in the Windows plug-in).
#pragma once

#include <cstddef>
#include <cstdint>

#include "depackers/bounded_output.h"

// Decodes the first bzip2 stream in `data` through `out`. 0, or -1 for
// corrupt or truncated data, a CRC that differs, or output past the cap.
int bzip2_decode(const uint8_t *data, size_t length, bounded_output &out);
