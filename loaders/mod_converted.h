// SPDX-License-Identifier: MIT
// The reduced Protracker reading used for modules the packed-module
// converters wrote: a plain four-channel "M.K." module, no tracker guessing.
#pragma once

#include "core/model.h"
#include "loading/data_handle.h"

// Reads the module from offset 0 of `h`; `type` becomes the module's type.
// 0 or -1 (a tag other than "M.K." fails).
int mod_load_converted(loaded_module &m, data_handle *h, const char *type);
