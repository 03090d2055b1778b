// SPDX-License-Identifier: MIT
// The unpackers behind the depacking step and the record the registry lists
// them with. Each reads the whole packed file from `in` (positioned at its
// start) and writes the unpacked file through the capped writer `out`;
// 0 or more on success, negative on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "depackers/bounded_output.h"
#include "loading/data_handle.h"
#include "loading/external_command.h"

struct unpacker_entry {
    const char *name;
    // Non-zero when the first `length` bytes (100..1024) belong to the format.
    int (*test)(const uint8_t *header, size_t length);
    // Null while the format's unpacker is not built: the entry is skipped.
    int (*unpack)(FILE *in, bounded_output &out);
};

int unpack_mmcmp(FILE *in, bounded_output &out);
int unpack_powerpacker(FILE *in, bounded_output &out);
int unpack_xpk_sqsh(FILE *in, bounded_output &out);

// The depacking step with explicit limits for external programs and output
// size (depack_file uses DEFAULT_COMMAND_LIMITS).
int depack_file_limited(data_handle **slot, const char *path, char **temp_name,
                        const command_limits &limits);
