// SPDX-License-Identifier: MIT
// play_channel_tick: one channel's tick. Tempo slide, delayed events,
// retrigger and note cut, scheduled key-off, then the volume, frequency and
// pan steps and the slides, whose results go to the channel's voice.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "player/channel_access.h"
#include "player/effects.h"
#include "player/extras.h"
#include "player/flow_rules.h"
#include "player/player.h"
#include "player/tick_steps.h"
#include "player/voices.h"

namespace {
struct retrigger_entry {
    int add, multiply, divide;
};
constexpr retrigger_entry retrigger_table[17] = {
    {0, 1, 1}, {-1, 1, 1}, {-2, 1, 1}, {-4, 1, 1}, {-8, 1, 1}, {-16, 1, 1},
    {0, 2, 3}, {0, 1, 2},  {0, 1, 1},  {1, 1, 1},  {2, 1, 1},  {4, 1, 1},
    {8, 1, 1}, {16, 1, 1}, {0, 3, 2},  {0, 2, 1},  {0, 0, 1}};

void retrigger(engine_context &ctx, channel_state &ch, int channel) {
    int before = ch.retrigger_countdown--;
    bool fire = (ctx.module.quirks & QF_S3M_RETRIG) ? ch.retrigger_countdown <= 0 : before == 1;
    if (!fire) return;
    int kind = ch.retrigger_kind < 0 ? 0 : ch.retrigger_kind > 16 ? 16 : ch.retrigger_kind;
    if (kind > 15)
        ch.note_state |= NOTE_ENDED;
    else
        vchan_seek(ctx, channel, 0);
    const retrigger_entry &r = retrigger_table[kind];
    ch.volume = (ch.volume + r.add) * r.multiply / r.divide;
    ch.retrigger_countdown = ch.retrigger_param & 15;
}

// The instrument `index` names when it has sub-instruments to play, else null.
const instrument *playable_instrument(const engine_context &ctx, int index) {
    const instrument *ins = any_instrument(ctx, index);
    return ins && ins->num_subs > 0 && ins->subs ? ins : nullptr;
}

bool instrument_playable(const engine_context &ctx, int index) {
    return playable_instrument(ctx, index) != nullptr;
}

// How an envelope's position goes on over ticks on which nothing else
// changes: it only counts up with the value fixed (the envelope is off, or
// past its last point with no sustain or loop to come back to), it holds
// (a sustain point, or the position's ceiling), or it moves.
enum class envelope_motion { counts, holds, moves };

envelope_motion motion_of(const engine_context &ctx, const channel_state &ch, const envelope &e,
                          int tick) {
    if (!envelope_active(e)) return envelope_motion::counts;
    int next = tick;
    envelope_tick_update(ctx, ch, e, next, false, NNA_NONE);
    if (next == tick) return envelope_motion::holds;
    // Strictly past the last point: the volume step's end checks, made on
    // the position before the step, then give the same answer every tick.
    const int last = e.points[envelope_points(e) - 1].x;
    const bool released = ch.note_state & NOTE_RELEASED;
    const bool plain =
        (released || envelope_sustain_point(e) < 0) && envelope_loop_end_point(e) < 0;
    return plain && tick > last && next == tick + 1 ? envelope_motion::counts
                                                    : envelope_motion::moves;
}

// A released or fading note idles once its fade-out is over (the fade then
// keeps the level at 0).
bool fade_runs(const channel_state &ch) {
    return (ch.note_state & (NOTE_RELEASED | NOTE_FADING)) &&
           (ch.fade_level != 0 || ch.fade_rate < 0);
}

// Fills the stamp's envelope entries (the held position, -1 for one that
// counts); false when an envelope moves or the instrument cannot play.
bool steady_envelopes(const engine_context &ctx, const channel_state &ch, idle_stamp &stamp) {
    const instrument *ins = playable_instrument(ctx, ch.instrument);
    if (!ins) return false;
    const envelope *envs[3] = {&ins->volume_envelope, &ins->pitch_envelope, &ins->pan_envelope};
    const int ticks[3] = {ch.volume_envelope_tick, ch.pitch_envelope_tick, ch.pan_envelope_tick};
    for (int i = 0; i < 3; i++) {
        const envelope_motion m = motion_of(ctx, ch, *envs[i], ticks[i]);
        if (m == envelope_motion::moves) return false;
        stamp.envelope_hold[i] = m == envelope_motion::holds ? ticks[i] : -1;
    }
    return true;
}

// A track channel whose voice plays on with nothing running: no effect, no
// moving envelope, no fade under way (fade_runs), no pending delay, key-off or
// retrigger, no arpeggio offset, no instrument vibrato, no format extras, no
// loop inversion; on the row's first tick, an empty cell read. Its tick only
// counts the off or finished envelopes and the vibrato sweep down and sends
// the voice what it sent the tick before. On a rendered tick the voice must
// sound: the tick's one volume setting is then the voice's own volume again
// (which only clears the declick residual), where a silenced pitch would
// have set it twice. A fade under way is checked apart (fade_runs): with
// one, the channel may still be idle but for its volume.
bool idle_channel(const engine_context &ctx, const channel_state &ch, int voice) {
    const quirk_flags q = ctx.module.quirks;
    if (ctx.player.tick == 0 && !ch.empty_event) return false;
    if (!ctx.mixer.skip_audio && ctx.mixer.voices[voice].volume == 0) return false;
    if (ch.row_effects || ch.persistent_effects || ch.extras || ch.split_group) return false;
    if (ch.note_delay > 0 || ch.key_off_countdown > 0) return false;
    // A release due next tick is only waiting while the note is not released.
    if ((ch.note_state & (NOTE_RELEASE_NEXT_TICK | NOTE_RELEASED)) == NOTE_RELEASE_NEXT_TICK)
        return false;
    if (ch.instrument_vibrato.rate != 0) return false;
    // No arpeggio offset: every step zero, or (after an arpeggio row, whose
    // later steps stay) a one-step arpeggio at its zero step.
    uint64_t steps[2];
    std::memcpy(steps, ch.arpeggio_steps, sizeof steps);
    const bool one_zero_step =
        ch.arpeggio_length == 1 && ch.arpeggio_index == 0 && ch.arpeggio_steps[0] == 0;
    if ((steps[0] | steps[1]) && !one_zero_step) return false;
    // Above the top note, a zero step off the arpeggio's first one takes the
    // pitch down to the top note: only an arpeggio that stays at its first
    // step (one step long) leaves the pitch alone there.
    if ((q & QF_FT2_RULES) && ch.note > 107 && (arpeggio_span(ch) != 1 || ch.arpeggio_index != 0))
        return false;
    if ((q & QF_PROTRACKER_RULES) &&
        ((ch.invert_loop_speed & 15) || ch.invert_loop_accumulator >= 128))
        return false;
    if (ch.volume_envelope_tick < 0 || ch.pitch_envelope_tick < 0 || ch.pan_envelope_tick < 0)
        return false;
    if (ctx.mixer.voices[voice].mix_flags & VOICE_SYNTH) return false;
    return volume_slide_idle(ch);
}

idle_stamp stamp_of(const engine_context &ctx, const channel_state &ch, int channel, int voice) {
    const player_state &pl = ctx.player;
    const bool listed = channel < MAX_CHANNELS;
    return {voice,
            ch.instrument,
            ch.sample,
            ch.note,
            ch.volume,
            ch.channel_volume,
            ch.pan,
            ch.note_state,
            ch.period,
            pl.global_volume,
            pl.master_volume,
            pl.effects_volume,
            listed ? pl.channel_volume[channel] : 100,
            listed ? pl.channel_mute[channel] : 0,
            ctx.mixer.separation,
            ctx.mixer.format,
            {-1, -1, -1}};
}

// Whether the channel's stamp now is `s` but for the envelope entries:
// stamp_of compared in place, without building the record.
bool stamp_unchanged(const engine_context &ctx, const channel_state &ch, int channel, int voice,
                     const idle_stamp &s) {
    const player_state &pl = ctx.player;
    const bool listed = channel < MAX_CHANNELS;
    return s.voice == voice && s.instrument == ch.instrument && s.sample == ch.sample &&
           s.note == ch.note && s.volume == ch.volume && s.channel_volume == ch.channel_volume &&
           s.pan == ch.pan && s.note_state == ch.note_state && s.period == ch.period &&
           s.global_volume == pl.global_volume && s.master_volume == pl.master_volume &&
           s.effects_volume == pl.effects_volume &&
           s.percentage == (listed ? pl.channel_volume[channel] : 100) &&
           s.mute == (listed ? pl.channel_mute[channel] : 0) &&
           s.separation == ctx.mixer.separation && s.format == ctx.mixer.format;
}

// The tick of an idle channel after a full one with the same stamp: what a
// full tick would change besides the voice settings, which stay as they are.
void idle_tick(engine_context &ctx, channel_state &ch, int voice) {
    int *ticks[3] = {&ch.volume_envelope_tick, &ch.pitch_envelope_tick, &ch.pan_envelope_tick};
    for (int i = 0; i < 3; i++)
        if (ch.idle.envelope_hold[i] < 0 && *ticks[i] < 65535) ++*ticks[i];
    vibrato_sweep_step(ch);
    arpeggio_next(ch);
    clamp_global_volume(ctx);
    // The position shown for the channel is left alone while nothing is
    // heard: the ticks heard at a seek's end write it again.
    if (ctx.mixer.skip_audio) return;
    ch.final_position = mix_tell(ctx.mixer, voice);
    // The volume the full tick would send again: on a rendered tick that
    // settles the declick residual.
    mix_set_volume(ctx.mixer, voice, ctx.mixer.voices[voice].volume);
}
} // namespace

namespace {
void finish_tick(engine_context &ctx, channel_state &ch, int channel, int act);

// The whole tick of a channel that is not parked.
void full_tick(engine_context &ctx, channel_state &ch, int channel) {
    player_state &pl = ctx.player;
    ch.final_volume = 0;
    if ((ch.row_effects & ROW_TEMPO_SLIDE) && !first_tick(ctx)) {
        pl.tempo = slid_tempo(pl.tempo, ch.tempo_slide);
    }
    if (ch.note_delay > 0 && ch.note_delay-- == 1) read_event(ctx, ch.delayed_event, channel);
    const int voice = vchan_lookup(ctx, channel);
    if (voice < 0) {
        volume_slide_step(ctx, channel);
        ch.final_position = -1;
        // A background channel left with nothing running repeats this tick
        // unchanged (its record is written only when a voice comes to it):
        // later ticks are skipped.
        if (!(ch.row_effects & ROW_TEMPO_SLIDE) && ch.note_delay <= 0 && volume_slide_idle(ch))
            vchan_park(ctx, channel);
        return;
    }
    bool virt = is_virtual_channel(ctx, channel);
    int act = virt ? vchan_action_of(ctx, channel) : NNA_NONE;
    const bool playable = instrument_playable(ctx, ch.instrument);
    if (pl.tick == 0 && virt && (!playable || act == NNA_CUT)) {
        vchan_stop(ctx, channel);
        return;
    }
    if (!playable) return;
    if (virt) {
        // A duplicate check's action adds to the new-note action.
        const int dup = vchan_duplicate_action_of(ctx, channel);
        if (dup == NNA_OFF) ch.note_state |= NOTE_RELEASED;
        if (dup == NNA_FADE) ch.note_state |= NOTE_FADING;
    }
    extras_play(ctx, channel);
    if (ch.row_effects & ROW_RETRIGGER) retrigger(ctx, ch, channel);
    if (ch.key_off_countdown > 0 && ch.key_off_countdown-- == 1) ch.note_state |= NOTE_RELEASED;
    volume_step(ctx, channel, act);
    finish_tick(ctx, ch, channel, act);
}

// What a full tick does after the volume step.
void finish_tick(engine_context &ctx, channel_state &ch, int channel, int act) {
    frequency_step(ctx, channel, act);
    pan_step(ctx, channel, act);
    volume_slide_step(ctx, channel);
    pitch_slide_step(ctx, channel);
    pan_slide_step(ctx, channel);
    if ((ctx.module.quirks & QF_PROTRACKER_RULES) && ch.instrument < ctx.module.mod.num_instruments)
        invert_loop_step(ctx, channel);
    if (ch.note_state & NOTE_RELEASE_NEXT_TICK) ch.note_state |= NOTE_RELEASED;
    // A skipped tick leaves the shown position to the ticks heard at the
    // seek's end (a channel left without a voice shows none).
    const bool voiced = vchan_lookup(ctx, channel) >= 0;
    if (!voiced || !ctx.mixer.skip_audio)
        ch.final_position = voiced ? vchan_tell(ctx, channel) : -1;
}
} // namespace

namespace {
// A skipped tick (nothing heard) of a track channel idle but for its volume
// and pan: volume or pan envelopes that move, a fade under way. After a full
// tick that began so with the same stamp, the pitch step would send the voice
// what it sent then (the pitch sounded), and so would the pan step unless
// its envelope moves, so only the volume step (and that pan step) runs, with
// the counting of the envelopes that do not move, the vibrato sweep and the
// arpeggio; a volume step that changes the note's state (ended, faded,
// envelope done) is followed by the rest of the full tick. False when the
// tick is to be played in full; a full tick it plays itself records the
// stamp. The channel passed idle_channel.
bool volume_only_tick(engine_context &ctx, channel_state &ch, int channel, int voice) {
    idle_stamp stamp = stamp_of(ctx, ch, channel, voice);
    const instrument *ins = playable_instrument(ctx, ch.instrument);
    if (!ins) return false;
    const envelope_motion pitch = motion_of(ctx, ch, ins->pitch_envelope, ch.pitch_envelope_tick);
    if (pitch == envelope_motion::moves) return false;
    // The pan envelope's motion is part of the stamp: while it does not
    // move, the pan step would send the voice the pan it sent last.
    const envelope_motion pan = motion_of(ctx, ch, ins->pan_envelope, ch.pan_envelope_tick);
    stamp.envelope_hold[0] = -2;
    stamp.envelope_hold[1] = pitch == envelope_motion::holds ? ch.pitch_envelope_tick : -1;
    stamp.envelope_hold[2] = pan == envelope_motion::moves   ? -3
                             : pan == envelope_motion::holds ? ch.pan_envelope_tick
                                                             : -1;
    ch.idle_streak = 0;
    if (!ch.volume_only_ready || !(stamp == ch.volume_only)) {
        full_tick(ctx, ch, channel);
        ch.volume_only = stamp;
        ch.volume_only_ready = !ch.pitch_silenced;
        return true;
    }
    ch.final_volume = 0;
    const uint32_t state = ch.note_state;
    volume_step(ctx, channel, NNA_NONE);
    if (ch.note_state != state) {
        finish_tick(ctx, ch, channel, NNA_NONE);
        ch.volume_only_ready = false;
        return true;
    }
    if (pitch == envelope_motion::counts && ch.pitch_envelope_tick < 65535)
        ++ch.pitch_envelope_tick;
    vibrato_sweep_step(ch);
    if (pan == envelope_motion::moves)
        pan_step(ctx, channel, NNA_NONE);
    else if (pan == envelope_motion::counts && ch.pan_envelope_tick < 65535)
        ++ch.pan_envelope_tick;
    arpeggio_next(ch);
    clamp_global_volume(ctx); // (the shown position waits for the ticks heard)
    return true;
}
} // namespace

void play_channel_tick(engine_context &ctx, int channel) {
    player_state &pl = ctx.player;
    if (!pl.channel_states || channel < 0 || channel >= pl.channel_count) return;
    if (vchan_parked(ctx, channel)) {
        // All the tick would do: the global volume's clamp of volume_slide_step.
        clamp_global_volume(ctx);
        return;
    }
    channel_state &ch = pl.channel_states[channel];
    // A track channel idle on this tick and on the full tick before it, with
    // the same stamp, would repeat that tick: the skipped tick keeps only its
    // counting.
    const int voice = channel < pl.track_channels ? vchan_lookup(ctx, channel) : -1;
    if (voice >= 0 && ch.idle_skipped && (pl.tick != 0 || ch.empty_event) &&
        (ctx.mixer.skip_audio || ctx.mixer.voices[voice].volume != 0)) {
        // A skipped tick changed none of what idle_channel and
        // steady_envelopes look at, and nothing but an event (an empty one
        // changes none of it either) or a full tick does: the same stamp
        // says the channel is still idle.
        if (stamp_unchanged(ctx, ch, channel, voice, ch.idle)) {
            idle_tick(ctx, ch, voice);
            return;
        }
    }
    ch.idle_skipped = false;
    idle_stamp stamp{};
    const bool calm = voice >= 0 && idle_channel(ctx, ch, voice);
    bool idle = calm && !fade_runs(ch);
    if (idle) {
        stamp = stamp_of(ctx, ch, channel, voice);
        idle = steady_envelopes(ctx, ch, stamp);
        if (idle && ch.idle_streak >= 1 && stamp == ch.idle) {
            ch.idle_skipped = true;
            idle_tick(ctx, ch, voice);
            return;
        }
    }
    if (!idle && calm && ctx.mixer.skip_audio && volume_only_tick(ctx, ch, channel, voice)) return;
    full_tick(ctx, ch, channel);
    ch.volume_only_ready = false;
    ch.idle_streak = idle && (ch.idle_streak == 0 || stamp == ch.idle) ? ch.idle_streak + 1 : 0;
    if (idle) ch.idle = stamp;
}
