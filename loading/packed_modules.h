// SPDX-License-Identifier: MIT
// What the rest of the library sees of the packed-module converters
// (converters/packed_modules.cpp): recognise a packed module, convert it into
// a four-channel Protracker module, and the converters' names. The loader
// registry's "packed_modules" entry (loaders/packed_modules.cpp) is built on
// these, so the converters know nothing of loaders.
#pragma once

#include <cstdio>

#include "loading/data_handle.h"

// Title bytes `converter_recognise` writes.
constexpr int CONVERTER_TITLE_SIZE = 64;

// Index of the first converter whose test accepts the data at the start of
// `h`, or -1; one without a built conversion is named but cannot convert.
// The converters see the first 64 KiB, more when one asks for it (a test asking
// for more than the file holds rejects it). `title` (CONVERTER_TITLE_SIZE
// bytes) receives the accepting test's title when not null.
int converter_recognise(data_handle *h, char *title);

// Writes the Protracker module converter `index` makes of `h` (read from
// its start) into `out`, capped at a size no real module reaches. 0 or -1.
// `dir_name` and `base_name` (the file's folder and name on a path load,
// else null) let a song find its sample data saved beside it.
int converter_convert(int index, data_handle *h, FILE *out, const char *dir_name = nullptr,
                      const char *base_name = nullptr);

// The name of converter `index` (a recognise result).
const char *converter_name(int index);

// The converters' names in table order (null-terminated, static storage):
// those that can load, or every one of them.
const char *const *converter_names(bool live_only);
