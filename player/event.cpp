// Placeholder body of event reading: records note and instrument only.
#include "player/player.h"

void read_event(engine_context &ctx, const note_event &event, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    ch.row_effects = 0;
    if (event.note >= 1 && event.note <= MAX_KEYS) ch.note = ch.key = event.note - 1;
    if (event.instrument) {
        ch.last_instrument = event.instrument;
        ch.instrument = event.instrument - 1;
    }
}
