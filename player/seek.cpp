// SPDX-License-Identifier: MIT
// Exact seeking: the song is played on from the latest state known to be
// that of a play from the start of its sequence (the current state when the
// target lies ahead, else a checkpoint, else the sequence start itself)
// with the mixer only moving the voices on (no audio written), so that
// every event, effect memory, envelope, random draw and sample position is
// what it would be after playing there. The last few ticks before the
// target are mixed for real, which also brings the declick residuals and
// the filter histories to the values a full render has.
#include "player/checkpoint.h"
#include "player/player.h"
#include "player/tick_length.h"

namespace {

// A guard against modules that never report their end: about six hours at
// the usual 50 ticks a second.
constexpr long MAX_SEEK_TICKS = 1L << 20;
// Ticks mixed for real before the target. A tick more than this many times
// longer than the one before it can hold the target unheard: the seek then
// plays there once more, hearing the ticks before that tick.
constexpr int TICKS_HEARD = 3;

int entry_of(const engine_context &ctx, int seq) {
    const loaded_module &m = ctx.module;
    if (seq < 0 || seq >= m.num_sequences) return 0;
    int entry = m.sequences[seq].entry_order;
    return entry >= 0 && entry < m.mod.length ? entry : 0;
}

// The tick in the mixer's buffer becomes the one playback reads from, from
// frame `first` on.
void hand_over_tick(engine_context &ctx, int first) {
    player_state &p = ctx.player;
    const mixer_state &mix = ctx.mixer;
    const int frame_bytes = ((mix.format & FORMAT_MONO) ? 1 : 2) * output_entry_bytes(mix.format);
    p.buffer_data = mix.out_buffer;
    p.buffer_filled = mix.out_buffer ? mix.tick_frames * frame_bytes : 0;
    p.buffer_used = first * frame_bytes;
}

// Puts the player where a play towards frame `target` of the sequence can
// start: the latest state that leaves `ticks_heard` ticks before it.
seek_start resume_before(engine_context &ctx, int64_t target) {
    seek_start from{0, 0};
    if (timeline_resume(ctx, target, TICKS_HEARD, from)) return from;
    player_state &p = ctx.player;
    const int seq = p.sequence_index;
    rewind_song(ctx);
    if (seq > 0) qel_set_position(&ctx, entry_of(ctx, seq));
    timeline_restart(ctx);
    return seek_start{0, tick_to_render(ctx).frames};
}

// Whether the tick starting at frame `done` is mixed for real on the way to
// `target`: one of the last few before it.
bool heard_before(int64_t target, int64_t done, int64_t last) {
    return target - done < TICKS_HEARD * (last > 0 ? last : 1) + 1;
}

// Plays on from `from` to the tick that holds frame `target`, mixing the
// ticks near it (near `hear_from` too) for real. The frame of the target in
// that tick, or -ERR_END: also on a first play (`hear_from` is the target)
// that skipped the tick holding the target, with `missed` set to its start.
int play_to(engine_context &ctx, int64_t target, int64_t hear_from, seek_start from,
            int64_t &missed) {
    player_state &p = ctx.player;
    mixer_state &mix = ctx.mixer;
    int64_t done = from.frames; // frames played since the start of the sequence
    int64_t last = from.last_tick_frames;
    for (long ticks = 0; ticks < MAX_SEEK_TICKS; ticks++) {
        const bool heard = heard_before(target, done, last) || heard_before(hear_from, done, last);
        mix.skip_audio = !heard;
        const int result = qel_play_frame(&ctx);
        mix.skip_audio = false;
        // The sequence ended first: nothing of this tick is played.
        if (result < 0 || p.loops_completed > 0) return -ERR_END;
        const int frames = mix.tick_frames;
        if (done + frames > target) {
            if (!heard && hear_from == target) {
                missed = done;
                return -ERR_END;
            }
            // (Never unheard on the second play; if it were, the tick's end.)
            const int first = heard ? static_cast<int>(target - done) : frames;
            hand_over_tick(ctx, first);
            return first;
        }
        done += frames;
        if (frames > 0) last = frames;
    }
    return -ERR_END;
}

} // namespace

int qel_seek_time_precise(qel_context ctx, int time_ms) {
    if (!ctx || ctx->state < STATE_PLAYING) return -ERR_STATE;
    if (time_ms < 0) return -ERR_INVALID;
    player_state &p = ctx->player;
    const int64_t target = int64_t(time_ms) * ctx->mixer.rate / 1000;
    p.buffer_used = p.buffer_filled = 0;
    int64_t missed = -1;
    int result = play_to(*ctx, target, target, resume_before(*ctx, target), missed);
    if (result < 0 && missed >= 0) {
        // Once more, hearing the ticks before the one that holds the target.
        p.buffer_used = p.buffer_filled = 0;
        result = play_to(*ctx, target, missed, resume_before(*ctx, missed), missed);
    }
    if (result >= 0) return result;
    p.buffer_used = p.buffer_filled = 0;
    return -ERR_END;
}

int64_t qel_get_frame_position(qel_context ctx) {
    if (!ctx || ctx->state < STATE_PLAYING) return -ERR_STATE;
    return ctx->player.timeline.frames;
}
