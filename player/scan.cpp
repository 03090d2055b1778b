// Placeholder body of the sequence scan: one sequence from order 0 that plays
// every order at the initial speed and tempo and loops back to the restart.
#include "player/player.h"

void scan_sequences(engine_context &ctx) {
    loaded_module &m = ctx.module;
    module_record &mod = m.mod;
    player_state &p = ctx.player;
    for (int o = 0; o < MAX_ORDERS; o++) p.order_sequence[o] = o < mod.length ? 0 : 255;
    int tempo = mod.initial_bpm > 0 ? mod.initial_bpm : 125;
    double row_ms = mod.initial_speed * m.time_factor * static_cast<int>(m.reference_rate) / tempo;
    double time = 0;
    for (int o = 0; o < mod.length; o++) {
        m.order_info[o] = {mod.initial_speed,      tempo, mod.global_volume,
                           static_cast<int>(time), 0,     0};
        int pat = mod.orders[o];
        if (pat < mod.num_patterns && mod.patterns && mod.patterns[pat])
            time += mod.patterns[pat]->rows * row_ms;
    }
    int end = mod.restart > 0 && mod.restart < mod.length ? mod.restart : 0;
    while (end < mod.length && mod.orders[end] >= mod.num_patterns) end++;
    if (end >= mod.length) end = 0;
    m.num_sequences = 1;
    m.sequences[0] = {0, static_cast<int>(time)};
    p.sequence_ends[0] = {static_cast<int>(time), end, 0, 1};
}
