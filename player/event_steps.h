// SPDX-License-Identifier: MIT
// Steps shared by the event readers of every tracker family: taking over a
// sub-instrument's settings, setting the note period, restarting envelopes,
// and starting a note on the channel's voice.
#pragma once

#include "core/context.h"

// Which family's rule set reads the event, and whether a tone portamento
// code stands in the slots that family looks at.
bool event_is_porta(const note_event &ev, int style);

// Note handed to the voice for `key` on module instrument `index`: key plus
// the keyboard-map transpose plus the sub-instrument transpose.
int note_value_of(const engine_context &ctx, int index, int key, const sub_instrument &s);

void apply_sub_instrument(engine_context &ctx, channel_state &ch, const sub_instrument *s,
                          int note_value);
void set_note_period(engine_context &ctx, channel_state &ch, const sub_instrument *s,
                     int note_value, bool is_porta);
void set_note_period_ft2(engine_context &ctx, channel_state &ch, const sub_instrument *s,
                         int note_value, bool is_porta);
void restart_envelopes(engine_context &ctx, channel_state &ch);
void restart_envelopes_unless_carry(engine_context &ctx, channel_state &ch);

// Starts a note on the channel when the sub-instrument's sample is playable
// (`sample_base` is added to its sample number: the sound-effect samples
// follow the module's). Returns the voice layer's result, or `channel` when no
// voice was asked for.
int start_note(engine_context &ctx, channel_state &ch, int channel, int instrument,
               const sub_instrument &s, int note_value, int sample_base, bool with_actions);
// After the effects: the channel's note and the voice position.
void finish_note(engine_context &ctx, channel_state &ch, int channel, int note_value);

// Slot order and dispatch of the two effect pairs of an event.
void apply_effects(engine_context &ctx, channel_state &ch, int channel, const note_event &ev,
                   bool first_slot_first);
