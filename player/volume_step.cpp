// SPDX-License-Identifier: MIT
// The volume of a tick: release and fade-out, the volume envelope, tremolo,
// and the product of envelope, channel, global, fade and note volumes, with
// the format's volume curve, instrument volume and tremor applied last.
#include <cstdint>

#include "player/channel_access.h"
#include "player/effects.h"
#include "player/extras.h"
#include "player/tick_steps.h"
#include "player/voices.h"

namespace {
// Works out one channel's volume for one tick and passes it to the mixer voice. volume_step runs
// the fade first and the envelope second; both write note_state, so the envelope can start a fade
// or end the note, and an ended note on a virtual channel is stopped before its volume is
// computed. The factors are then multiplied as integers on a scale where 1024 is full volume, and
// the volume table, instrument volumes, tremor and master or effects volume act on that product in
// turn.
int tremor_ft2(engine_context &ctx, channel_state &ch, int f) {
    if (!(ch.tremor_state & 0x80)) return f;
    // Tick 0 leaves the counter alone, but the muting below still applies. With tremor_on 2 and
    // tremor_off 1, state 0x80 goes to 0xC2, 0xC1, 0xC0 (sounding), then 0x81, 0x80 (silent), so
    // each phase lasts one tick more than its value.
    if ((ch.row_effects & ROW_TREMOR) && ctx.player.tick != 0) {
        ch.tremor_state &= ~0x20;
        if (ch.tremor_state == 0x80)
            ch.tremor_state = ch.tremor_on | 0xC0;
        else if (ch.tremor_state == 0xC0)
            ch.tremor_state = ch.tremor_off | 0x80;
        else
            ch.tremor_state--;
    }
    return ch.tremor_state >= 0x80 && ch.tremor_state <= 0x9F ? 0 : f;
}

// Bit 0x80 marks the sounding phase and the low bits count down. With tremor_on 2 and tremor_off
// 1, state 0 gives 0x81 and 0x80 (two sounding ticks), then 0 (one silent tick). On rows without
// tremor the state is kept as it is.
int tremor_other(channel_state &ch, int f) {
    if (!(ch.row_effects & ROW_TREMOR)) return f;
    if (ch.tremor_state == 0)
        ch.tremor_state = ch.tremor_on | 0x80;
    else if (ch.tremor_state == 0x80)
        ch.tremor_state = ch.tremor_off;
    ch.tremor_state--;
    return (ch.tremor_state & 0x80) ? f : 0;
}

void fade(channel_state &ch, const envelope &env, bool env_on, const quirk_flags q, int act) {
    bool released = ch.note_state & NOTE_RELEASED;
    bool runs;
    if (!(q & QF_KEYOFF_RULES_ALT)) {
        // Without an active envelope a release cuts the level at once, and the code below then
        // ends the note on this same tick.
        if (released && !env_on) ch.fade_level = 0;
        runs = released || act == NNA_OFF;
    } else {
        // Under the alternative rules a release does not fade while a non-looping envelope is
        // active, and nothing is cut at once.
        runs = (released || act == NNA_OFF) && (!env_on || (env.flags & ENV_LOOP));
    }
    // NOTE_FADING overrides both rule sets. volume_envelope sets it after this function has run,
    // so that fade starts on the next tick.
    if ((ch.note_state & NOTE_FADING) || act == NNA_FADE) runs = true;
    if (!runs) return;
    // A level of 1000 with rate 400 goes 600, 200, then 0 with the note ended. Equality also ends
    // the note, and a rate of 0 never lowers a level above 0.
    if (ch.fade_level > ch.fade_rate) {
        ch.fade_level -= ch.fade_rate;
    } else {
        ch.fade_level = 0;
        ch.note_state |= NOTE_ENDED;
    }
}

// Envelope value of the tick; marks the note ended or done at the end.
int volume_envelope(engine_context &ctx, channel_state &ch, const envelope &env, bool env_on,
                    int act) {
    // With the envelope off n is 0, so points[n - 1] may be read only behind a test of env_on.
    int n = env_on ? envelope_points(env) : 0;
    if (env_on && ch.volume_envelope_tick > env.points[n - 1].x) {
        if (env.points[n - 1].y == 0)
            ch.note_state |= NOTE_ENDED;
        else if (ctx.module.quirks & QF_FADE_AT_ENVELOPE_END)
            ch.note_state |= NOTE_FADING;
    }
    envelope_tick_update(ctx, ch, env, ch.volume_envelope_tick,
                         ch.persistent_effects & VOLUME_ENVELOPE_PAUSED, act);
    int e = envelope_value(env, ch.volume_envelope_tick, 64);
    // Tested after the tick update, so reaching the last point is enough here, while the test
    // above needs a position already past it. A single-point envelope is done at once.
    if (env_on && !(env.flags & ENV_LOOP) &&
        (ch.volume_envelope_tick >= env.points[n - 1].x || n == 1)) {
        if (e == 0) ch.note_state |= NOTE_ENDED;
        ch.note_state |= NOTE_ENVELOPE_DONE;
    }
    return e;
}

// The track channel a channel's note came from (itself for track channels).
int root_of(engine_context &ctx, int channel) {
    // A virtual channel without a voice in range gives -1, which later means 100 percent and the
    // effects volume.
    if (!is_virtual_channel(ctx, channel)) return channel;
    int v = vchan_lookup(ctx, channel);
    return v >= 0 && v < ctx.mixer.voice_count ? ctx.mixer.voices[v].root : -1;
}

int percentage_of(const engine_context &ctx, int track) {
    // The per-channel percentages cover the module channels only.
    return track >= 0 && track < MAX_CHANNELS ? ctx.player.channel_volume[track] : 100;
}

int apply_volume_table(const loaded_module &m, int f) {
    if (!m.volume_table || f < 0) return f < 0 ? 0 : f;
    // Full volume (1024) reaches one index past the curve's last entry; it
    // takes the last entry instead.
    if (m.volume_base == 255) {
        // With base 255, an f of 512 reads entry 128; with the other bases it reads entry 32. The
        // entry is scaled back by the same divisor.
        int i = f / 4;
        return m.volume_table[i > 255 ? 255 : i] * 4;
    }
    int i = f / 16;
    return m.volume_table[i > 64 ? 64 : i] * 16;
}
} // namespace

void volume_step(engine_context &ctx, int channel, int act) {
    player_state &pl = ctx.player;
    const loaded_module &m = ctx.module;
    channel_state &ch = pl.channel_states[channel];
    const instrument *ins = any_instrument(ctx, ch.instrument);
    // Without an instrument the voice and final_volume keep what they had.
    if (!ins) return;
    const envelope &env = ins->volume_envelope;
    const bool env_on = envelope_active(env);
    fade(ch, env, env_on, m.quirks, act);
    int e = volume_envelope(ctx, ch, env, env_on, act);
    if ((ch.note_state & NOTE_ENDED) && is_virtual_channel(ctx, channel)) {
        vchan_stop(ctx, channel);
        return;
    }
    // random_volume is a percentage taken off: 10 with a volume of 50 gives 45.
    int v = m.read_event_style == READ_EVENT_IT ? (100 - ch.random_volume) * ch.volume / 100
                                                : extras_volume(ctx, channel, ch.volume);
    if (ch.row_effects & ROW_TREMOLO) {
        // The tremolo value is used before the oscillator advances, and the clamp below keeps the
        // sum within 0 and volume_base.
        v += lfo_value(ctx, ch.tremolo, false) / 64;
        if (!first_tick(ctx) || (m.quirks & QF_VIBRATO_EVERY_TICK)) lfo_advance(ch.tremolo);
    }
    if (v < 0) v = 0;
    if (v > m.volume_base) v = m.volume_base;
    int g = (m.quirks & QF_ST3_RULES) ? 64 : pl.global_volume;
    int gbase = m.global_volume_base > 0 ? m.global_volume_base : 64;
    int vbase = m.volume_base > 0 ? m.volume_base : 64;
    // The usual base of 64 divides by a constant (the same quotient, without
    // a 64-bit division).
    const int64_t ga = static_cast<int64_t>(static_cast<uint16_t>(e)) * ch.channel_volume * g;
    int64_t a = gbase == 64 ? ga / 64 : ga / gbase;
    // Clearing the low six bits rounds the product down to a multiple of 64. That changes results
    // for other bases: 1023 becomes 960, and dividing by 255 gives 3 instead of 4.
    const int64_t fb = (static_cast<int64_t>(ch.fade_level) * v) & ~int64_t{63};
    int64_t b = vbase == 64 ? fb / 64 : vbase == 255 ? fb / 255 : fb / vbase;
    // With e, channel_volume and g at 64 and a global base of 64, a is 4096. A fade_level of 65536
    // with v and its base at 64 makes b 65536, and the product shifted by 18 is 1024.
    uint32_t ab = static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
    int root = root_of(ctx, channel);
    int f = static_cast<int>(static_cast<int64_t>(percentage_of(ctx, root)) * (ab >> 18) / 100);
    f = apply_volume_table(m, f);
    // Two volumes of 64 multiply to 4096, which the shift by 12 cancels; an instrument volume of
    // 32 halves f.
    if (m.quirks & QF_INSTRUMENT_VOLUME)
        f = static_cast<int>(static_cast<int64_t>(f) * ins->volume * ch.sample_global_volume >> 12);
    f = m.read_event_style == READ_EVENT_FT2 ? tremor_ft2(ctx, ch, f) : tremor_other(ch, f);
    bool module_channel = root >= 0 && root < m.mod.num_channels;
    f = f * (module_channel ? pl.master_volume : pl.effects_volume) / 100;
    // Once the sample has ended final_volume reads 0, though the voice is still given f.
    ch.final_volume = (ch.note_state & NOTE_SAMPLE_ENDED) ? 0 : f;
    vchan_set_volume(ctx, channel, f);
    if (ch.split_group && ch.split_partner < pl.channel_count)
        vchan_set_volume(ctx, ch.split_partner, f);
}
