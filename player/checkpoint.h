// SPDX-License-Identifier: MIT
// The seek's timeline and checkpoints. While the player plays a sequence
// from its start without interruption (no position move, no injected event,
// no change of a setting that alters playback, no loop back), the frames of
// its ticks are counted and a copy of the whole playing state (player,
// channels, voices, format extras, synthesizer chip) is kept every few
// seconds of song time. An exact seek resumes from the latest copy before
// its target, or from the current state when the target lies ahead, instead
// of replaying the sequence from its start.
#pragma once

#include <cstdint>

#include "core/context.h"

// Frame loop hooks: before a tick (a position move or an injected event
// ends the uninterrupted play) and after it (counts its frames, keeps a
// checkpoint when one is due).
void timeline_before_tick(engine_context &ctx);
void timeline_after_tick(engine_context &ctx);
// The sequence starts now (qel_start_player, the seek's replay): the frame
// count restarts at 0 and the play is uninterrupted; a position move the
// next tick performs is the start itself.
void timeline_restart(engine_context &ctx);
// Frees the checkpoints (qel_end_player).
void timeline_free(engine_context &ctx);

// Where a seek to frame `target` of the current sequence resumes: the frame
// count of the state it starts from and the length of the tick before it.
struct seek_start {
    int64_t frames;
    int last_tick_frames;
};
// Puts the player in the latest state from which a seek to `target` can
// replay at least `ticks_heard` ticks before it: the current state when it
// qualifies, else a checkpoint. False when there is none (the caller
// replays from the sequence start).
bool timeline_resume(engine_context &ctx, int64_t target, int ticks_heard, seek_start &from);
