// SPDX-License-Identifier: MIT
// The one way to reach a cell of the pattern grid: pattern, row and channel
// checked against what the module really holds. Loaders fill cells through
// it and the player reads them through it.
#pragma once

#include "core/model.h"

inline note_event *cell(module_record &mod, int pattern_index, int row, int channel) {
    if (!mod.patterns || pattern_index < 0 || pattern_index >= mod.num_patterns) return nullptr;
    const pattern *p = mod.patterns[pattern_index];
    if (!p || channel < 0 || channel >= mod.num_channels || channel >= MAX_CHANNELS) return nullptr;
    int t = p->track_index[channel];
    if (!mod.tracks || t < 0 || t >= mod.num_tracks || !mod.tracks[t]) return nullptr;
    track *tr = mod.tracks[t];
    if (row < 0 || row >= tr->rows) return nullptr;
    return &tr->events[row];
}

inline const note_event *cell(const module_record &mod, int pattern_index, int row, int channel) {
    return cell(const_cast<module_record &>(mod), pattern_index, row, channel);
}
