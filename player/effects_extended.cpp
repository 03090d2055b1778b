// SPDX-License-Identifier: MIT
// Decoding of the extended effect (0x0E): its high digit picks a sub-command
// (fine slides, glissando, waveforms, finetune, pattern loop, retrigger, note
// cut, pattern delay, invert loop), its low digit is the value.
#include "core/effect_codes.h"
#include "player/effects.h"
#include "player/effects_detail.h"

namespace {
// Turns the extended sub-commands into channel fields and row bits or, for loops and delays, into
// player-wide state. decode_extended resolves memory before it splits the byte, so under the
// shared-memory rules a zero parameter repeats the earlier sub-command as well as its value. The
// loop helper keeps a start row and a counter per channel, and asks for a jump by storing channel
// + 1 in loop_channel, leaving the jump itself to other code.
void pattern_loop_command(engine_context &ctx, int channel, int d) {
    player_state &pl = ctx.player;
    if (!pl.pattern_loops || channel >= pl.channel_count) return;
    pattern_loop &loop = pl.pattern_loops[channel];
    if (d == 0) {
        loop.start_row = pl.row;
        if (ctx.module.quirks & QF_FT2_RULES) pl.break_row = pl.row;
        return;
    }
    // A zero counter means that no loop is running, so this pass arms it. With d = 2 the counter
    // goes 2, 1, 0: two jumps are asked for, and the third arrival passes on.
    if (loop.remaining == 0) {
        loop.remaining = d;
        pl.loop_channel = channel + 1;
        return;
    }
    if (--loop.remaining == 0) {
        // Moves the start past the finished loop, so a later loop command with no start of its own
        // does not return into it.
        if (ctx.module.quirks & QF_S3M_PATTERN_LOOP) loop.start_row = pl.row + 1;
    } else {
        pl.loop_channel = channel + 1;
    }
}

// A nonzero digit is stored in the effect's own memory in both modes. A zero digit reads that
// memory, or the low byte of the shared one under ST3 rules.
int fine_slide_value(channel_state &ch, int &memory, int d, bool st3) {
    if (d) {
        memory = d;
        return d;
    }
    return st3 ? ch.shared_memory & 0xFF : memory;
}
} // namespace

void decode_extended(engine_context &ctx, channel_state &ch, const note_event &ev,
                     const effect_args &a) {
    const quirk_flags q = ctx.module.quirks;
    int v = a.st3 ? remember(ch.shared_memory, a.param) : a.param;
    int d = v & 15;
    switch (v >> 4) {
    case 0x1: {
        int s = fine_slide_value(ch, ch.fine_slide_up_memory, d, a.st3);
        if (s) fine_pitch_slide(ch, -s);
        break;
    }
    case 0x2: {
        int s = fine_slide_value(ch, ch.fine_slide_down_memory, d, a.st3);
        if (s) fine_pitch_slide(ch, s);
        break;
    }
    case 0x3:
        if (d)
            ch.note_state |= NOTE_GLISSANDO;
        else
            ch.note_state &= ~NOTE_GLISSANDO;
        break;
    case 0x4: ch.vibrato.waveform = d & 3; break;
    case 0x5: {
        // FT2 rules ignore the finetune on a row without a note.
        if ((q & QF_FT2_RULES) && !ev.note) break;
        // Digit 8 gives 128 and so finetune 0; digit 0 gives -128. The ProTracker branch adds 128
        // with byte wrap, which moves the centre: digit 0 then gives 0 and digit 8 gives -128.
        uint8_t b = static_cast<uint8_t>(d * 16);
        if (q & QF_PROTRACKER_RULES) b = static_cast<uint8_t>(b + 128);
        ch.finetune = b - 128;
        ch.rate_bend = 0;
        break;
    }
    case 0x6: pattern_loop_command(ctx, a.channel, d); break;
    case 0x7: ch.tremolo.waveform = d & 3; break;
    case 0x9:
        ch.row_effects |= ROW_RETRIGGER;
        ch.retrigger_param = d;
        ch.retrigger_kind = 0;
        ch.retrigger_countdown = d + 1;
        break;
    case 0xA: {
        int s = remember(a.st3 ? ch.shared_memory : ch.fine_volume_memory, d);
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        ch.fine_volume_slide = s;
        break;
    }
    case 0xB: {
        int s = fine_slide_value(ch, ch.fine_volume_down_memory, d, a.st3);
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        ch.fine_volume_slide = -s;
        break;
    }
    case 0xC:
        ch.row_effects |= ROW_RETRIGGER;
        ch.note_state |= NOTE_CUT_PENDING;
        // The cut shares the retrigger countdown. Kind 16 lies outside the 0-15 that a
        // multi-retrigger can store, which keeps the two apart.
        ch.retrigger_kind = 16;
        ch.retrigger_param = ch.retrigger_countdown = d + 1;
        break;
    case 0xE: pattern_delay(ctx, d); break;
    case 0xF: ch.invert_loop_speed = d; break;
    default: break; // 0, 8 and D: nothing here
    }
}
