// SPDX-License-Identifier: MIT
// Depacking step of every load and test: recognises compressed module files
// by their first bytes and unpacks them into memory.
#pragma once

#include "loading/data_handle.h"

struct depacked_file;

// 0: *slot holds the handle to read (possibly a new one on the unpacked
// data, which `result` holds and must outlive the handle); -1: the data was
// recognised but could not be unpacked; DEPACK_NEEDS_PROGRAM: it needs an
// external program that is not installed, or `allow_programs` forbids
// starting one. `path` is the file a path load opened, or null for memory
// and stream loads.
constexpr int DEPACK_NEEDS_PROGRAM = -2;
int depack_handle(data_handle **slot, const char *path, depacked_file &result,
                  bool allow_programs = true);
