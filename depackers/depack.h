// SPDX-License-Identifier: MIT
// Depacking step of path-based loads: recognises compressed module files by
// their first bytes and unpacks them into a temporary file.
#pragma once

#include "loading/data_handle.h"

// 0: *slot holds the handle to read (possibly a new one on a temporary file,
// whose name is then in *temp_name and must be removed by the caller);
// -1: the file was recognised but could not be unpacked; DEPACK_NEEDS_PROGRAM:
// it needs an external program that is not installed, or `allow_programs`
// forbids starting one.
constexpr int DEPACK_NEEDS_PROGRAM = -2;
int depack_file(data_handle **slot, const char *path, char **temp_name, bool allow_programs = true);
