// SPDX-License-Identifier: MIT
// What the chunked loaders share beyond the chunk walk itself: they need a
// source of known size (a walk over an unbounded memory block would read
// past the caller's data), and they load sample data that lies inside a
// chunk through the chunk's own bounded reader.
#pragma once

#include "loading/cursor.h"
#include "loading/loader_helpers.h"

// A cursor over the whole source from `start`, or a failed one when the
// source's size is unknown (a memory block passed with size 0).
cursor chunked_source(data_handle *h, int start);

// Loads sample `s` (length, loop points and flags already set) from the
// bytes at the cursor, never past its end: a sample longer than the data
// left is cut to the frames that are there. The cursor moves past the
// stored bytes. 0 or -1.
int load_sample_in(loaded_module &m, cursor &c, int load_flags, sample &s);
