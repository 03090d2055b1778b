// SPDX-License-Identifier: MIT
// The tick handed to the mixer: its frame count from the output rate and the
// tempo, and the song time it spans.
#include "player/tick_length.h"

mix_tick tick_to_render(const engine_context &ctx) {
    const double frames = ctx.mixer.rate * ctx.module.time_factor * ctx.module.reference_rate /
                          ctx.player.tempo / 1000.0;
    mix_tick t{};
    // Tempos of 20 and above fit the buffers; anything else (a tempo of 0
    // from a damaged module) must not run past them.
    if (!(frames > 0))
        t.frames = 0;
    else if (frames >= MIX_MAX_TICK_FRAMES)
        t.frames = MIX_MAX_TICK_FRAMES;
    else
        t.frames = static_cast<int>(frames);
    t.end_time = ctx.player.current_time;
    t.start_time = t.end_time - ctx.player.tick_time;
    return t;
}
