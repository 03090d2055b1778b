// SPDX-License-Identifier: MIT
// What the Acorn Archimedes trackers (Coconizer, Archimedes Tracker,
// Digital Symphony) share: volumes 0..255 heard through one logarithmic
// table, and channels panned right, left, left, right as the machine's
// stereo positions place them.
#pragma once

#include "core/model.h"

// Points the module at the shared 256-entry volume table and sets the
// volume base it indexes with (255).
void use_acorn_volumes(loaded_module &m);
// Channel c pans right when ((c + 3) / 2) is odd, else left, scaled by the
// context's pan width.
void set_acorn_pans(loaded_module &m);
// The shared table, for tests.
extern const int *const acorn_volume_table;
