// SPDX-License-Identifier: MIT
// Plays a module image through the public API until it ends or comes back to
// its start, and reports the scanned duration beside the rendered one, so a
// loader test can check that both agree within one tick.
#pragma once

#include <cstdint>
#include <vector>

#include "qel.h"

struct played_module {
    int load = -1;          // result of qel_load_module_from_memory
    int scanned_ms = -1;    // the first sequence's duration from the scan
    double rendered_ms = 0; // ticks rendered before the end or the first loop
    double longest_tick_ms = 0;
    long ticks = 0;
    bool ended = false; // the end was reached (end of song or loop count)
    char type[64] = {};
};

inline played_module play_through(const std::vector<uint8_t> &file, long max_ticks = 200000) {
    played_module out;
    qel_context ctx = qel_create_context();
    if (!ctx) return out;
    out.load = qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size()));
    if (out.load == 0) {
        qel_module_info_record mi{};
        qel_get_module_info(ctx, &mi);
        if (mi.num_sequences > 0) out.scanned_ms = mi.sequences[0].duration;
        for (int i = 0; i < 63 && mi.mod->type[i]; i++) out.type[i] = mi.mod->type[i];
        if (qel_start_player(ctx, 44100, 0) == 0) {
            qel_frame_info_record fi{};
            while (out.ticks < max_ticks) {
                int r = qel_play_frame(ctx);
                qel_get_frame_info(ctx, &fi);
                if (r != 0 || fi.loop_count > 0) {
                    out.ended = true;
                    break;
                }
                double ms = fi.frame_time / 1000.0;
                out.rendered_ms += ms;
                if (ms > out.longest_tick_ms) out.longest_tick_ms = ms;
                out.ticks++;
            }
            qel_end_player(ctx);
        }
    }
    qel_free_context(ctx);
    return out;
}
