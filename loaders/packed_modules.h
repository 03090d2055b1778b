// SPDX-License-Identifier: MIT
// The "packed_modules" registry entry and what the pipeline needs of it.
#pragma once

#include "loaders/registry.h"
#include "qel.h"

extern const loader_entry packed_modules_loader;

// Fills `info` with the packed module's title and the name of the converter
// that recognises the data at the start of `h`; -1 when none does.
int packed_modules_test_info(data_handle *h, qel_test_info *info);
