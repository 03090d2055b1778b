// SPDX-License-Identifier: MIT
// Internal operations of the player: the frame loop and the steps it calls.
// Each step lives in its own file (frame loop, event reading, effects,
// per-tick processing, pitch, scan, format extras).
#pragma once

#include "core/context.h"

// Frame loop (player/frame.cpp)
void advance_row(engine_context &ctx);
void advance_order(engine_context &ctx);
void load_order_settings(engine_context &ctx, int order);
void count_end_visit(engine_context &ctx);
void read_row(engine_context &ctx, int pattern, int row);
bool check_note_delay(engine_context &ctx, const note_event &event, int channel);
void read_injected_events(engine_context &ctx);
void reset_channels(engine_context &ctx);
// Puts the song back where qel_start_player leaves it (first order, fresh
// channels, voices and random generator), keeping the listener's volume and
// mute settings.
void rewind_song(engine_context &ctx);

// Event reading by tracker family (player/event.cpp)
void read_event(engine_context &ctx, const note_event &event, int channel);
// What read_event does with an empty cell (no note, instrument, volume or
// effect), the most common cell by far, without the family's steps.
void read_empty_event(engine_context &ctx, int channel);

// Per-tick channel step (player/channel_tick.cpp)
void play_channel_tick(engine_context &ctx, int channel);

// Sequence scan (player/scan.cpp): finds the sequences, their durations and
// the per-order start settings; fills order_sequence and sequence_ends.
void scan_sequences(engine_context &ctx);
