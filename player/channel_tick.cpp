// Placeholder body of the per-tick channel step: only runs out note delays.
#include "player/player.h"

void play_channel_tick(engine_context &ctx, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    if (ch.note_delay > 0 && --ch.note_delay == 0) read_event(ctx, ch.delayed_event, channel);
}
