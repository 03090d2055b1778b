// SPDX-License-Identifier: MIT
// The per-family event readers behind read_event.
#pragma once

#include "core/context.h"

// Protracker, Scream Tracker 3 and MED styles (`style` picks the variant).
int read_event_protracker(engine_context &ctx, const note_event &ev, int channel, int style);
int read_event_ft2(engine_context &ctx, const note_event &ev, int channel);
int read_event_it(engine_context &ctx, const note_event &ev, int channel);
// Sound-effect channels, whatever the module's style.
int read_event_smix(engine_context &ctx, const note_event &ev, int channel);
