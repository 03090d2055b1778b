// SPDX-License-Identifier: MIT
// The ordered registry of format loaders. The pipeline tries each loader's
// test in this order and loads with the first that accepts.
#pragma once

#include "core/model.h"
#include "loading/data_handle.h"

struct loader_entry {
    const char *name;
    // 0 = accept; writes the title into `title` (64 bytes) when not null
    int (*test)(data_handle *h, char *title, int start);
    // 0 on success, negative on failure; never frees the partial module
    int (*load)(loaded_module &m, data_handle *h, int start);
};

// Null-terminated, in registry order. Entries whose format is not built yet
// have null routines: the pipeline skips them and the format list omits them.
extern const loader_entry *const loader_registry[];
constexpr int LOADER_COUNT = 61;
