// SPDX-License-Identifier: MIT
// Decoding of the song-flow effects: order jumps and pattern breaks, speed
// and tempo, the global volume, row and pattern delays.
#include "core/effect_codes.h"
#include "player/effects.h"
#include "player/effects_detail.h"
#include "player/flow_rules.h"

// Records song-flow requests in player_state; a jump or break sets break_pending and a target for
// other code to carry out. pattern_delay also serves the extended effect, and in the ST3 style a
// nonzero delay already set wins over later ones. Speed and tempo changes go through the shared
// setters, except in the combined tempo-or-slide code.
void pattern_delay(engine_context &ctx, int value) {
    if (ctx.module.read_event_style == READ_EVENT_ST3 && ctx.player.pattern_delay) return;
    ctx.player.pattern_delay = value;
}

bool decode_flow(engine_context &ctx, const effect_args &a) {
    player_state &pl = ctx.player;
    const int p = a.param;
    switch (a.type) {
    case EFFECT_ORDER_JUMP:
        pl.break_pending = 1;
        pl.jump_order = p;
        // A jump resets the row, so a break decoded after it can still choose one, while a break
        // decoded before it loses its row.
        pl.break_row = 0;
        break;
    case EFFECT_PATTERN_BREAK:
        pl.break_pending = 1;
        pl.break_row = decimal_break_row(p);
        break;
    case EFFECT_PATTERN_BREAK_HEX:
        pl.break_pending = 1;
        pl.break_row = p;
        break;
    case EFFECT_SET_SPEED_OR_TEMPO:
        // With PF_VBLANK set, values from 0x20 up are speeds too.
        if (p >= 0x20 && !(pl.active_flags & PF_VBLANK))
            set_tempo(ctx, p);
        else
            set_speed(ctx, p);
        break;
    case EFFECT_SET_SPEED: {
        int v = p;
        if (a.st3) v = remember(pl.channel_states[a.channel].shared_memory, p);
        set_speed(ctx, v);
        break;
    }
    case EFFECT_SET_TEMPO: set_tempo(ctx, p); break;
    case EFFECT_SET_TEMPO_OR_SLIDE: {
        channel_state &ch = pl.channel_states[a.channel];
        // High digit 0 slides down and 1 slides up: 0x03 gives -3 and 0x13 gives 3. Larger values
        // are tempos.
        if (high_nibble(p) == 0 || high_nibble(p) == 1) {
            ch.row_effects |= ROW_TEMPO_SLIDE;
            ch.tempo_slide = high_nibble(p) ? low_nibble(p) : -low_nibble(p);
        } else {
            pl.tempo = p;
        }
        recompute_tick_time(ctx);
        break;
    }
    case EFFECT_ALTERNATING_SPEED:
        // Two speeds are packed as high * 256 + low: 0x63 gives 1539. With a low digit of 0 the
        // high digit stands alone, so 0x60 gives 6.
        if (p)
            pl.alternating_speed =
                low_nibble(p) ? high_nibble(p) * 256 + low_nibble(p) : high_nibble(p);
        break;
    case EFFECT_SET_GLOBAL_VOLUME:
        pl.global_volume = p < ctx.module.global_volume_base ? p : ctx.module.global_volume_base;
        break;
    case EFFECT_ROW_DELAY:
        // The first row delay holds until row_delay_started is cleared.
        if (!pl.row_delay_started) {
            pl.row_delay = p;
            pl.row_delay_started = 1;
        }
        break;
    case EFFECT_PATTERN_DELAY: pattern_delay(ctx, p); break;
    case EFFECT_SET_SPEED_CANCEL_PERSISTENT:
        // Parameter 0 leaves the speed as it is but still clears the persistent effects.
        set_speed(ctx, p);
        pl.channel_states[a.channel].persistent_effects = 0;
        break;
    default: return false;
    }
    return true;
}
