// SPDX-License-Identifier: MIT
// The pan of a tick: pan envelope around the channel pan (narrowing towards
// the sides), panbrello, random pan, stereo separation and surround.
#include <cstdlib>

#include "player/channel_access.h"
#include "player/tick_steps.h"
#include "player/voices.h"

void pan_step(engine_context &ctx, int channel, int act) {
    channel_state &ch = ctx.player.channel_states[channel];
    const instrument *ins = any_instrument(ctx, ch.instrument);
    if (!ins) return;
    envelope_tick_update(ctx, ch, ins->pan_envelope, ch.pan_envelope_tick,
                         ch.persistent_effects & PAN_ENVELOPE_PAUSED, act);
    int e = envelope_value(ins->pan_envelope, ch.pan_envelope_tick, 32);
    int b = 0;
    if (ch.row_effects & ROW_PANBRELLO) {
        b = lfo_value(ctx, ch.panbrello, false) / 512;
        lfo_advance(ch.panbrello);
    }
    int q = ch.pan + ((e - 32) * (128 - std::abs(ch.pan - 128))) / 32 + b;
    if (ctx.module.read_event_style == READ_EVENT_IT) q += ch.random_pan * 4;
    if (q < 0) q = 0;
    if (q > 255) q = 255;
    int o = 0;
    if (!(ctx.mixer.format & FORMAT_MONO) && !ch.surround)
        o = (q - 128) * ctx.mixer.separation / 100;
    ch.final_pan = o + 128;
    vchan_set_pan(ctx, channel, ch.surround ? PAN_SURROUND : o);
}
