// SPDX-License-Identifier: MIT
// The slides of a tick: volume, channel-volume and global-volume slides (on
// the ticks after the first, fine ones on the first), pitch slides and tone
// portamento with the period limits, pan slides, and the Protracker invert
// loop that flips sample bytes in place.
#include "player/channel_access.h"
#include "player/effects.h"
#include "player/pitch.h"
#include "player/tick_steps.h"
#include "player/voices.h"

namespace {
int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Outside a persistent slide the sum may leave the range, and volume_slide_step clamps it later. A
// persistent slide ends only past a limit: from 2, a slide of -4 gives -2, stored as 0 with the
// flag cleared, while from 4 it lands on 0 and the flag stays for another tick.
void persistent_volume_slide(channel_state &ch, int base) {
    ch.volume += ch.volume_slide;
    if (!(ch.persistent_effects & PERSIST_VOLUME_SLIDE)) return;
    if (ch.volume > base) {
        ch.volume = base;
        ch.persistent_effects &= ~PERSIST_VOLUME_SLIDE;
    } else if (ch.volume < 0) {
        ch.volume = 0;
        ch.persistent_effects &= ~PERSIST_VOLUME_SLIDE;
    }
}

// Added to a channel's accumulator each tick; a byte flips once the sum reaches 128. An entry of
// 16 flips every 8th tick, 128 every tick, and 0 adds nothing.
constexpr int invert_loop_speeds[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// The volume slides of the tick: coarse ones after the row's first tick (or
// on every tick), fine ones on the first.
void apply_volume_slides(player_state &pl, const loaded_module &m, channel_state &ch) {
    int r = pl.speed > 0 ? tick_in_row(pl.tick, pl.speed) : 0;
    // Under the quirk the first tick runs this block and the fine one below, so both amounts add
    // up.
    if (r != 0 || (m.quirks & QF_VOLSLIDE_EVERY_TICK)) {
        if (ch.row_effects & ROW_GLOBAL_VOLUME_SLIDE) pl.global_volume += ch.global_volume_slide;
        if ((ch.row_effects & ROW_VOLUME_SLIDE) || (ch.persistent_effects & PERSIST_VOLUME_SLIDE))
            persistent_volume_slide(ch, m.volume_base);
        if (ch.row_effects & ROW_SECOND_VOLUME_SLIDE) ch.volume += ch.second_volume_slide;
        if (ch.row_effects & ROW_CHANNEL_VOLUME_SLIDE) ch.channel_volume += ch.channel_volume_slide;
    }
    if (r == 0) {
        if (ch.row_effects & ROW_FINE_VOLUME_SLIDE) ch.volume += ch.fine_volume_slide;
        if (ch.row_effects & ROW_SECOND_FINE_VOLUME_SLIDE) ch.volume += ch.second_fine_volume_slide;
        if (ch.row_effects & ROW_FINE_CHANNEL_VOLUME_SLIDE)
            ch.channel_volume += ch.fine_channel_volume_slide;
        // The fine global slide shares its flag with the coarse one; the tick alone selects the
        // amount.
        if (ch.row_effects & ROW_GLOBAL_VOLUME_SLIDE)
            pl.global_volume += ch.fine_global_volume_slide;
    }
}
} // namespace

namespace {
// Must hold every row flag apply_volume_slides tests, or that slide is skipped whenever it is the
// channel's only one.
constexpr uint32_t volume_slides = ROW_GLOBAL_VOLUME_SLIDE | ROW_VOLUME_SLIDE |
                                   ROW_SECOND_VOLUME_SLIDE | ROW_CHANNEL_VOLUME_SLIDE |
                                   ROW_FINE_VOLUME_SLIDE | ROW_SECOND_FINE_VOLUME_SLIDE |
                                   ROW_FINE_CHANNEL_VOLUME_SLIDE;
bool slides_volume(const channel_state &ch) {
    return (ch.row_effects & volume_slides) || (ch.persistent_effects & PERSIST_VOLUME_SLIDE);
}
} // namespace

bool volume_slide_idle(const channel_state &ch) {
    return !slides_volume(ch) && !ch.split_group;
}

void volume_slide_step(engine_context &ctx, int channel) {
    player_state &pl = ctx.player;
    const loaded_module &m = ctx.module;
    channel_state &ch = pl.channel_states[channel];
    // Most channels slide nothing on most ticks: they only clamp.
    if (slides_volume(ch)) apply_volume_slides(pl, m, ch);
    // Clamping waits until the row's slides are summed: with a base of 64, 60 + 8 - 6 gives 62,
    // not 58.
    ch.volume = clamp(ch.volume, 0, m.volume_base);
    ch.channel_volume = clamp(ch.channel_volume, 0, m.volume_base);
    clamp_global_volume(ctx);
    if (ch.split_group && ch.split_partner < pl.channel_count)
        pl.channel_states[ch.split_partner].volume = ch.volume;
}

void pitch_slide_step(engine_context &ctx, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    const quirk_flags q = ctx.module.quirks;
    bool first = first_tick(ctx);
    if (!first || (q & QF_PITCHSLIDE_EVERY_TICK)) {
        if ((ch.row_effects & ROW_PITCH_SLIDE) || (ch.persistent_effects & PERSIST_PITCH_SLIDE)) {
            ch.period += ch.pitch_slide;
            // The target follows the slide, so a portamento running in the same tick finds itself
            // at its target and ends.
            if (q & QF_PROTRACKER_RULES) ch.porta_target = ch.period;
        }
        bool porta = (ch.row_effects & ROW_TONE_PORTAMENTO) ||
                     (ch.persistent_effects & PERSIST_TONE_PORTAMENTO);
        if (porta && ch.porta_target > 0) {
            bool arrived;
            // Direction 0 also counts as downward. From 400 towards 390 at speed 16 the period
            // reaches 384, has passed the target and is set to 390.
            if (ch.porta_direction < 1) {
                ch.period -= ch.porta_speed;
                arrived = ch.period <= ch.porta_target;
            } else {
                ch.period += ch.porta_speed;
                arrived = ch.period >= ch.porta_target;
            }
            if (arrived) {
                ch.period = ch.porta_target;
                ch.porta_direction = 0;
                ch.row_effects &= ~ROW_TONE_PORTAMENTO;
                ch.persistent_effects &= ~PERSIST_TONE_PORTAMENTO;
                // A target of -1 fails the test above, so portamento stays off until a new target
                // is set.
                if (q & QF_PROTRACKER_RULES) ch.porta_target = -1;
            }
        }
    }
    if (first) {
        if (ch.row_effects & ROW_FINE_PITCH_SLIDE) ch.period += ch.fine_pitch_slide;
        if (ch.row_effects & ROW_FINE_NOTE_SLIDE) {
            ch.note += ch.fine_note_slide;
            // The period is rebuilt from the note, which discards any fine pitch slide just added.
            // A finetune of 64 adds half a note.
            ch.period = channel_period_of_note(ctx, ch, ch.note + ch.finetune / 128.0);
        }
    }
    limit_period(ctx.module, ch);
    arpeggio_next(ch);
    // On a background channel a volume of 0 also frees the voice.
    if (ch.period < SILENT_PERIOD) vchan_set_volume(ctx, channel, 0);
}

void pan_slide_step(engine_context &ctx, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    if (!(ch.row_effects & ROW_PAN_SLIDE)) return;
    ch.pan += first_tick(ctx) ? ch.fine_pan_slide : ch.pan_slide;
    ch.pan = clamp(ch.pan, 0, 255);
}

void invert_loop_step(engine_context &ctx, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    // The sum grows even without a looped sample, so a flip may be due as soon as one plays.
    ch.invert_loop_accumulator += invert_loop_speeds[ch.invert_loop_speed & 15];
    if (ch.sample < 0 || ch.sample >= ctx.module.mod.num_samples) return;
    sample &s = ctx.module.mod.samples[ch.sample];
    if (!(s.flags & SAMPLE_LOOP) || ch.invert_loop_accumulator < 128) return;
    ch.invert_loop_accumulator = 0;
    int span = s.loop_end - s.loop_start;
    // The position moves before use, so a pass from 0 starts at the loop's second byte and wraps
    // to the first.
    if (++ch.invert_loop_position >= span) ch.invert_loop_position = 0;
    int at = s.loop_start + ch.invert_loop_position;
    if ((s.flags & SAMPLE_16BIT) || !s.data || at < 0 || at >= s.length) return;
    auto *bytes = static_cast<int8_t *>(s.data);
    // Inverting turns 5 into -6, and the next pass restores it. The write changes the module's own
    // sample data, not a copy for this channel.
    bytes[at] = static_cast<int8_t>(~bytes[at]);
}
