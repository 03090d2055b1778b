// SPDX-License-Identifier: MIT
// The shared module-building steps of loading/builders.h.
#include "loading/builders.h"

#include "loading/cursor.h"

// Markers are compared as ints against byte values 0..255, so NO_MARKER (-1) never matches. With
// end 255 and skip 254, stored 3, 254, 1, 255 becomes orders 3, 1 and length 2. A null `stored`
// gives length 0.
int set_orders(module_record &mod, const uint8_t *stored, int count, int end_marker,
               int skip_marker) {
    int length = 0;
    if (count > MAX_ORDERS) count = MAX_ORDERS;
    for (int i = 0; stored && i < count; i++) {
        int v = stored[i];
        if (v == end_marker) break;
        if (v == skip_marker) continue;
        mod.orders[length++] = static_cast<uint8_t>(v);
    }
    mod.length = length;
    return length;
}

int patterns_named(const module_record &mod, int limit) {
    int n = 0;
    for (int i = 0; i < mod.length && i < MAX_ORDERS; i++)
        if (mod.orders[i] < limit && mod.orders[i] + 1 > n) n = mod.orders[i] + 1;
    return n;
}

int alloc_pattern_grid(module_record &mod, int rows) {
    if (mod.num_channels <= 0 || mod.num_channels > MAX_CHANNELS) return -1;
    if (mod.num_patterns < 0 || mod.num_patterns > MAX_PATTERNS) return -1;
    // Set before the arrays are allocated, because alloc_track checks each track index against
    // num_tracks.
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        if (alloc_pattern_with_tracks(mod, p, rows) < 0) return -1;
    return 0;
}

sub_instrument *add_sample_instrument(module_record &mod, int index, int sample_index) {
    // Fails when the instrument already has subs, so a second call for one index returns null.
    if (alloc_subs(mod, index, 1) < 0) return nullptr;
    sub_instrument &sub = mod.instruments[index].subs[0];
    sub.volume = 64;
    sub.global_volume = 64;
    sub.pan = 128;
    sub.sample = sample_index;
    return &sub;
}

int load_samples_in_order(loaded_module &m, cursor &c, int load_flags) {
    module_record &mod = m.mod;
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        const int64_t stored = int64_t{s.length} * (s.flags & SAMPLE_16BIT ? 2 : 1);
        if (stored > 0) {
            // A cursor over a view has no handle, so there any non-empty sample fails the load.
            data_handle *h = c.handle_here();
            if (!h || load_sample(&m, h, load_flags, s, nullptr) < 0) return -1;
        }
        // load_sample moves the handle but not the cursor, so the cursor is advanced here. The
        // clamp keeps a cut sample from latching `failed`: 1000 stored with 600 left skips 600.
        c.skip(stored < c.left() ? stored : c.left());
    }
    return 0;
}
