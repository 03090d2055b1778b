// SPDX-License-Identifier: MIT
// Decoding of the shared effect codes: parameters, memories (one per effect,
// or one shared memory for most effects under Scream Tracker 3 rules), the
// fine-slide parameter forms and the row-effect bits the per-tick step reads.
#include "player/effects.h"

#include "core/effect_codes.h"
#include "mixer/mixer.h"
#include "player/channel_access.h"
#include "player/effects_detail.h"
#include "player/extras.h"
#include "player/flow_rules.h"
#include "player/pitch.h"
#include "player/tick_length.h"

// Routes one effect pair of an event to the family decoders and holds the tempo, speed and
// portamento setup they share. apply_effect packs type, parameter, slot and quirk rules into
// effect_args, tries the families in turn and passes a code that none claims to extras_effect. The
// row test here reduces the tick modulo the speed for the ST3 and IT styles, so at speed 6 tick 12
// starts a row too; other styles accept tick 0 alone.
bool first_tick(const engine_context &ctx) {
    const player_state &p = ctx.player;
    int style = ctx.module.read_event_style;
    if ((style == READ_EVENT_ST3 || style == READ_EVENT_IT) && p.speed > 0)
        return tick_in_row(p.tick, p.speed) == 0;
    return p.tick == 0;
}

void setup_portamento(engine_context &ctx, channel_state &ch, const note_event &ev) {
    const module_record &mod = ctx.module.mod;
    // Without a note in 1..128 and an instrument in range the earlier target stays, and just the
    // direction is worked out again.
    if (ev.note >= 1 && ev.note <= 128 && ch.instrument >= 0 &&
        ch.instrument < mod.num_instruments) {
        const instrument &ins = mod.instruments[ch.instrument];
        int transpose = key_transpose(ctx, ch.instrument, ch.porta_key);
        if (ins.num_subs > 0 && ins.subs) {
            // A key outside the map yields 255, and an index at or past num_subs falls back to
            // entry 0, which keeps the read inside subs.
            int sub = ch.key >= 0 && ch.key < MAX_KEYS ? ins.key_map[ch.key].sub : 255;
            transpose += ins.subs[sub < ins.num_subs ? sub : 0].transpose;
        }
        // Event notes count from 1, hence the - 1. Finetune is in 1/128 of a note, so 64 adds half
        // a note.
        ch.porta_target =
            channel_period_of_note(ctx, ch, ev.note - 1 + transpose + ch.finetune / 128.0);
    }
    ch.porta_direction = ch.porta_target > ch.period ? 1 : -1;
}

void recompute_tick_time(engine_context &ctx) {
    if (ctx.player.tempo > 0)
        ctx.player.tick_time =
            tick_duration(ctx.module.time_factor, ctx.module.reference_rate, ctx.player.tempo);
}

void set_tempo(engine_context &ctx, int param) {
    ctx.player.tempo = clamped_tempo(ctx.module.time_factor, param);
    recompute_tick_time(ctx);
}

void set_speed(engine_context &ctx, int value) {
    // Parameter 0 changes nothing; another value also ends an alternating speed.
    if (value == 0) return;
    ctx.player.speed = value;
    ctx.player.alternating_speed = 0;
}

namespace {

// False when no family decodes the code.
bool decode(engine_context &ctx, channel_state &ch, const note_event &ev, const effect_args &a) {
    if (a.type == EFFECT_EXTENDED) {
        decode_extended(ctx, ch, ev, a);
        return true;
    }
    // The chain stops at the first family that claims the code, so the later ones never see it.
    return decode_slides(ctx, ch, ev, a) || decode_flow(ctx, a) ||
           decode_persistent(ctx, ch, ev, a) || decode_notes(ctx, ch, ev, a) ||
           decode_channel(ctx, ch, ev, a);
}

} // namespace

void apply_effect(engine_context &ctx, channel_state &ch, int channel, const note_event &ev,
                  int slot) {
    // Must come before decoding, because setup_portamento transposes by porta_key.
    if (ctx.module.read_event_style != READ_EVENT_IT) ch.porta_key = ch.key;
    effect_args a;
    a.type = slot ? ev.fx2_type : ev.fx_type;
    a.param = slot ? ev.fx2_param : ev.fx_param;
    a.slot = slot;
    a.channel = channel;
    const quirk_flags q = ctx.module.quirks;
    a.st3 = (q & QF_ST3_RULES) != 0;
    a.fine = (q & QF_FINE_SLIDE_PARAMS) && (slot == 0 || !(q & QF_NO_FINE_IN_VOLCOL));
    if (a.type <= EFFECT_SECOND_FINE_VOLUME_SLIDE_DOWN && decode(ctx, ch, ev, a)) return;
    extras_effect(ctx, channel, a.type, a.param);
}
