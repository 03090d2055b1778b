// SPDX-License-Identifier: MIT
// The unpackers behind the depacking step and the record the registry lists
// them with. Each reads the whole packed file from the byte view `in` and
// writes the unpacked file through the capped writer `out` (a memory writer
// in the depacking step); 0 or more on success, negative on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "depackers/bounded_output.h"
#include "loading/byte_view.h"
#include "loading/data_handle.h"
#include "loading/external_command.h"

struct unpacker_entry {
    const char *name;
    // Non-zero when the first `length` bytes (100..1024) belong to the format.
    int (*test)(const uint8_t *header, size_t length);
    // Null while the format's unpacker is not built: the entry is skipped.
    int (*unpack)(byte_view in, bounded_output &out);
};

int unpack_zip(byte_view in, bounded_output &out);
int unpack_gzip(byte_view in, bounded_output &out);
int unpack_muse(byte_view in, bounded_output &out);
int unpack_bzip2(byte_view in, bounded_output &out);
int unpack_xz(byte_view in, bounded_output &out);
int unpack_compress(byte_view in, bounded_output &out);
int unpack_lha(byte_view in, bounded_output &out);
int unpack_arcfs(byte_view in, bounded_output &out);
int unpack_arc(byte_view in, bounded_output &out);
int unpack_s404(byte_view in, bounded_output &out);
int unpack_lzx(byte_view in, bounded_output &out);
int unpack_oxm(byte_view in, bounded_output &out);
// 0 when the file is a FastTracker II module with Ogg Vorbis samples.
int oxm_test(byte_view in);
int unpack_mmcmp(byte_view in, bounded_output &out);
int unpack_powerpacker(byte_view in, bounded_output &out);
int unpack_xpk_sqsh(byte_view in, bounded_output &out);

// True when an archive member of this name is never chosen (read-me and
// text files, DOS programs). Matches shell wildcards as fnmatch does with no
// flags: `*` is any run of characters and the pattern covers the whole name.
bool member_excluded(const char *name);
bool wildcard_match(const char *pattern, const char *name);

// What the depacking step made of a file: the unpacked bytes that the new
// memory handle reads, or the temporary files of an external program (its
// output, and for memory and stream loads the packed bytes it was given).
// Outlives the handle it backs; removes its files when it goes.
struct depacked_file {
    std::vector<uint8_t> bytes;
    char *output_name = nullptr;
    char *input_name = nullptr;
    depacked_file() = default;
    depacked_file(const depacked_file &) = delete;
    depacked_file &operator=(const depacked_file &) = delete;
    ~depacked_file();
};

// The depacking step with explicit limits for external programs and output
// size (depack_handle uses DEFAULT_COMMAND_LIMITS).
int depack_limited(data_handle **slot, const char *path, depacked_file &result,
                   const command_limits &limits);
