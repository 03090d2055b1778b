// SPDX-License-Identifier: MIT
// Building blocks most loaders assemble a module from: the order list from a
// stored array, the count of patterns it uses, the pattern grid with one
// track per pattern and channel, cell access, and the one-sample instrument.
#pragma once

#include <cstdint>

#include "core/cells.h"
#include "loading/loader_helpers.h"

struct cursor;

constexpr int NO_MARKER = -1;

// Copies up to `count` stored order entries (at most 256) into the order
// list: an entry equal to `end_marker` ends the list, entries equal to
// `skip_marker` are left out (either may be NO_MARKER). Sets and returns the
// song length.
int set_orders(module_record &mod, const uint8_t *stored, int count, int end_marker,
               int skip_marker);

// One more than the highest order entry below `limit` (entries at or above
// it are markers), so the number of patterns the order list names; 0 for an
// empty list.
int patterns_named(const module_record &mod, int limit);

// Allocates the pattern and track arrays and every pattern with `rows` rows
// and one track per channel (track index = pattern * channels + channel).
// num_patterns and num_channels must be set. 0 or -1.
int alloc_pattern_grid(module_record &mod, int rows);

// Instrument `index` with one sub-instrument that plays sample `sample_index`
// at full volume, centre pan (128): the shape of every format whose
// instruments are plain samples. Returns the sub-instrument, or null.
sub_instrument *add_sample_instrument(module_record &mod, int index, int sample_index);

// Loads the module's samples from their data stored one after another at
// the cursor, each as long as its header says (16-bit samples two bytes a
// frame); a sample cut by the end of the data keeps the frames that are
// there, and the cursor moves past each one's stored bytes. 0 or -1.
int load_samples_in_order(loaded_module &m, cursor &c, int load_flags);
