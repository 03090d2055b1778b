// SPDX-License-Identifier: MIT
// Allocation of the module's instrument, sample, pattern and track records.
// Everything is zeroed (calloc), so a half-built module is always safe to
// release; counts are checked against the model's limits before anything is
// allocated, so no file field can ask for an absurd amount of memory.
#include <cstdlib>

#include "loading/loader_helpers.h"

namespace {

// A track pool may hold one track per pattern and channel, or be shared.
constexpr int MAX_TRACKS = MAX_PATTERNS * MAX_CHANNELS * 4;

template <typename T> T *zeroed(int count) {
    return static_cast<T *>(calloc(static_cast<size_t>(count), sizeof(T)));
}

} // namespace

int alloc_instruments_and_samples(module_record &mod) {
    if (mod.num_instruments < 0 || mod.num_instruments > MAX_INSTRUMENTS) return -1;
    if (mod.num_samples < 0 || mod.num_samples > MAX_SAMPLES) return -1;
    if (mod.instruments || mod.samples) return -1;
    if (mod.num_instruments > 0) {
        mod.instruments = zeroed<instrument>(mod.num_instruments);
        if (!mod.instruments) return -1;
    }
    if (mod.num_samples > 0) {
        mod.samples = zeroed<sample>(mod.num_samples);
        if (!mod.samples) return -1;
    }
    return 0;
}

int alloc_subs(module_record &mod, int index, int count) {
    if (!mod.instruments || index < 0 || index >= mod.num_instruments) return -1;
    if (count < 0 || count > MAX_SAMPLES) return -1;
    if (count == 0) return 0;
    instrument &ins = mod.instruments[index];
    if (ins.subs) return -1;
    ins.subs = zeroed<sub_instrument>(count);
    if (!ins.subs) return -1;
    ins.num_subs = count;
    return 0;
}

int alloc_pattern_and_track_arrays(module_record &mod) {
    if (mod.num_patterns < 0 || mod.num_patterns > MAX_PATTERNS) return -1;
    if (mod.num_tracks < 0 || mod.num_tracks > MAX_TRACKS) return -1;
    if (mod.patterns || mod.tracks) return -1;
    // At least one entry each, so "no patterns" and "not allocated" differ.
    mod.tracks = zeroed<track *>(mod.num_tracks > 0 ? mod.num_tracks : 1);
    mod.patterns = zeroed<pattern *>(mod.num_patterns > 0 ? mod.num_patterns : 1);
    return mod.tracks && mod.patterns ? 0 : -1;
}

int alloc_pattern(module_record &mod, int index) {
    if (!mod.patterns || index < 0 || index >= mod.num_patterns || mod.patterns[index]) return -1;
    // Room for every channel the model allows, whatever the channel count is
    // now, so a loader that settles its channel count later stays in bounds.
    void *p = calloc(1, sizeof(pattern) + MAX_CHANNELS * sizeof(int));
    if (!p) return -1;
    mod.patterns[index] = static_cast<pattern *>(p);
    return 0;
}

int alloc_track(module_record &mod, int index, int rows) {
    if (!mod.tracks || index < 0 || index >= mod.num_tracks || mod.tracks[index]) return -1;
    if (rows <= 0 || rows > MAX_ROWS) return -1;
    void *t = calloc(1, sizeof(track) + static_cast<size_t>(rows) * sizeof(note_event));
    if (!t) return -1;
    mod.tracks[index] = static_cast<track *>(t);
    mod.tracks[index]->rows = rows;
    return 0;
}

int alloc_pattern_tracks(module_record &mod, int index) {
    if (!mod.patterns || index < 0 || index >= mod.num_patterns || !mod.patterns[index]) return -1;
    if (mod.num_channels < 0 || mod.num_channels > MAX_CHANNELS) return -1;
    pattern *p = mod.patterns[index];
    for (int c = 0; c < mod.num_channels; c++) {
        int t = index * mod.num_channels + c;
        if (alloc_track(mod, t, p->rows) < 0) return -1;
        p->track_index[c] = t;
    }
    return 0;
}

int alloc_pattern_with_tracks(module_record &mod, int index, int rows) {
    if (rows > MAX_ROWS) return -1;
    if (alloc_pattern(mod, index) < 0) return -1;
    mod.patterns[index]->rows = rows;
    return alloc_pattern_tracks(mod, index);
}
