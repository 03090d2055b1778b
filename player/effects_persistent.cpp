// SPDX-License-Identifier: MIT
// Decoding of the persistent effects: slides, portamento and vibrato that go
// on over the following rows until cancelled.
#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/effects.h"
#include "player/effects_detail.h"

namespace {

void set_persistent(channel_state &ch, uint32_t bit, bool on) {
    if (on)
        ch.persistent_effects |= bit;
    else
        ch.persistent_effects &= ~bit;
}

} // namespace

bool decode_persistent(engine_context &ctx, channel_state &ch, const note_event &ev,
                       const effect_args &a) {
    const int p = a.param;
    switch (a.type) {
    case EFFECT_PERSISTENT_SLIDE_DOWN:
    case EFFECT_PERSISTENT_SLIDE_UP:
        // Parameter 0 ends this one effect: its bit goes, while the slide amount and the memory
        // keep their values.
        set_persistent(ch, PERSIST_PITCH_SLIDE, p != 0);
        if (p) {
            // Down is stored as positive and up as negative, as in decode_slides. The memory takes
            // the bare amount, so either direction can recall it: slide up 6 stores -6 with memory
            // 6.
            ch.pitch_slide = a.type == EFFECT_PERSISTENT_SLIDE_DOWN ? p : -p;
            ch.pitch_slide_memory = p;
        }
        break;
    case EFFECT_PERSISTENT_TONE_PORTAMENTO:
        // Without a valid instrument the row changes nothing, so parameter 0 does not end a
        // running portamento either. The effect still counts as handled.
        if (!instrument_valid(ctx, ch.instrument)) break;
        set_persistent(ch, PERSIST_TONE_PORTAMENTO, p != 0);
        if (p) {
            setup_portamento(ctx, ch, ev);
            ch.porta_speed = p;
        }
        break;
    case EFFECT_PERSISTENT_VIBRATO:
        // The depth nibble alone switches vibrato: 0x30 turns it off yet stores rate 3, and 0x34
        // gives rate 3 and depth 16.
        set_persistent(ch, PERSIST_VIBRATO, low_nibble(p) != 0);
        if (low_nibble(p)) ch.vibrato.depth = low_nibble(p) * 4;
        if (high_nibble(p)) ch.vibrato.rate = high_nibble(p);
        break;
    case EFFECT_PERSISTENT_VOLUME_SLIDE_UP:
    case EFFECT_PERSISTENT_VOLUME_SLIDE_DOWN:
        set_persistent(ch, PERSIST_VOLUME_SLIDE, p != 0);
        if (p) ch.volume_slide = a.type == EFFECT_PERSISTENT_VOLUME_SLIDE_UP ? p : -p;
        break;
    case EFFECT_CANCEL_PERSISTENT: ch.persistent_effects = 0; break;
    default: return false;
    }
    return true;
}
